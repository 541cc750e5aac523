#pragma once

// Face vectors and the grouping of unnamed faces. computeMissingEmbeddings() gives every face
// of an item outside the trash a vector of the current feature revision; clusters() links
// unnamed faces that are among each other's ten most similar above a threshold, takes the
// connected sets as groups and suggests for each the named person whose mean vector lies
// closest, leaving out persons a member was marked as not being.
//
// Serialised: the public operations take the service's lock, so they run one at a time; they
// block the calling thread (call them off the main thread) and never throw. The pictures of a
// batch are decoded and their faces computed on the service's own threads; the database writes
// and the progress callback run on the calling thread.

#include "models/FaceRecord.hpp"
#include "support/WorkerShutdown.hpp"

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace orvalis {

class DatabaseService;
class FaceFeatureExtractor;

class FaceClusteringService {
public:
    struct Cluster {
        QString id;                     // member face ids as text, sorted as text, joined with "-"
        std::vector<FaceRecord> faces;  // highest quality first (no quality counts as 0)
        float cohesion = 0;
        std::optional<QString> suggestedName;
        std::optional<float> suggestionScore;
    };
    // Faces handled so far and faces to handle.
    using Progress = std::function<void(int64_t, int64_t)>;
    using Cancelled = std::function<bool()>;

    // Our own number for the extractor's vectors: raise it whenever the extractor changes, so
    // that every face receives a new vector.
    static constexpr int featureRevision = 1;
    static constexpr int batchSize = 200;
    static constexpr int minimumCutOutSide = 24;
    static constexpr int maxPixelSize = 2048;
    static constexpr int neighborCount = 10;

    explicit FaceClusteringService(std::shared_ptr<FaceFeatureExtractor> extractor);
    ~FaceClusteringService();
    static FaceClusteringService &shared();

    // Nothing when the extractor is ready for the library at dataRoot, else a German text
    // saying what is missing and how to install it.
    std::optional<QString> modelUnavailableReason(const QString &dataRoot);

    // Returns how many faces received a non-empty vector (a batch whose store failed is not
    // counted). Faces that a passing failure kept from a vector (missing record, unreadable
    // picture) are left for the next run; an empty vector is stored only for a cut-out under
    // 24 pixels, a video, or a cut-out in which the extractor finds nothing. Does nothing
    // without the face model. `cancelled` is asked after the first report and after each batch.
    int computeMissingEmbeddings(DatabaseService &database, const QString &dataRoot, const Progress &onProgress,
                                 const Cancelled &cancelled = {});

    // Groups largest first, then by cohesion. maxFaces must not be negative.
    std::vector<Cluster> clusters(DatabaseService &database, float threshold, int minClusterSize, int maxFaces);

    // The unit-length vector of one face of an upright picture, or nothing.
    std::optional<std::vector<float>> featureVector(const FaceRecord &face, const QImage &picture) const;
    // The pixels cut out around a face: a square of 1.5 times the face's longer side around
    // its centre, clipped to the picture and widened to whole pixels; nothing when it misses
    // the picture or is under 24 pixels on a side.
    static std::optional<QRect> cutOutRect(const FaceRecord &face, QSize picture);

    static std::optional<std::vector<float>> normalized(std::span<const float> vector);

    // Partitions the indices into connected sets of mutual neighbours (each among the other's
    // `neighbors` most similar at or above the threshold). `similarity` maps each dot product
    // before it is compared; none leaves it as it is.
    static std::vector<std::vector<int>> mutualNeighborComponents(const std::vector<std::vector<float>> &vectors,
                                                                  int dimension, float threshold, int neighbors,
                                                                  const std::function<float(float)> &similarity = {});

private:
    float similarity(float cosine) const;

    std::shared_ptr<FaceFeatureExtractor> extractor_;
    std::unique_ptr<QThreadPool> pool_;
    WorkerShutdown::Registration poolStop_ = WorkerShutdown::shared().add(*pool_);
    std::mutex mutex_;
};

}  // namespace orvalis
