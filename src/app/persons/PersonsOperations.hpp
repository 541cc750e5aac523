#pragma once

// What the persons screen does to the library: the reads of its lists, the face scan, the
// regrouping with its members' records, naming and renaming, and the vector reads of the
// narrowing. Lives on the main thread beside the one AppState and outlives every screen;
// services and the store run on worker threads. Each operation gives its value with an
// OperationResult that carries the German description of a failure.
//
// The scan is one for the whole program: it runs to its end when the screen that started it
// goes, and every screen shows its progress while it runs.
//
// The last grouping is kept: a regrouping whose inputs (the stored face vectors with their
// faces' qualities and names, the rejections and the threshold) equal those of the last one
// gives its groups again without grouping.

#include "app/OperationResult.hpp"
#include "models/FaceRecord.hpp"
#include "models/ImageRecord.hpp"
#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class AppState;
class DatabaseService;

class PersonsOperations : public QObject {
    Q_OBJECT

public:
    using Cluster = FaceClusteringService::Cluster;
    using ScanResult = FaceDetectionService::ScanResult;

    // A read's value (empty when it failed) and its outcome.
    template <typename T> struct Read {
        T value{};
        OperationResult result;
    };

    static constexpr int kMinClusterSize = 2;
    static constexpr int kMaxClusterFaces = 6000;

    // The services must outlive this object.
    PersonsOperations(AppState &state, FaceDetectionService &detection, FaceClusteringService &clustering,
                      QObject *parent = nullptr);
    ~PersonsOperations() override;

    // Reads of the screen's lists. The store gives empty values when it is closed.
    QCoro::Task<Read<std::vector<PersonSummary>>> namedPersons();
    QCoro::Task<Read<std::vector<FaceOnImage>>> unnamedFaces(int limit);
    QCoro::Task<Read<int>> totalFaceCount();

    // The scan
    bool isScanning() const { return scanning_; }
    float scanProgress() const { return scanProgress_; }
    const QString &scanStatusText() const { return scanStatusText_; }
    // Scans every item not scanned yet and writes the summary into the status line. When a
    // scan already runs (started here or on the service by someone else) it says so in the
    // status line and gives none. The progress is "Starte Gesichtserkennung..." at 0 until the
    // service reports.
    QCoro::Task<std::optional<ScanResult>> scan();

    // The regrouping. `status` receives each progress text on the main thread; `threshold` is
    // read on the main thread after the vectors are computed; `cancelled` is asked between
    // batches of the vector computation. Records are read for the members' items not in
    // `knownImages`.
    struct Grouping {
        std::vector<Cluster> clusters;
        std::vector<ImageRecord> images;
        // True when the groups of the last grouping were given again.
        bool reused = false;
    };
    using StatusText = std::function<void(const QString &)>;
    QCoro::Task<Grouping> regroup(bool computeMissing, QSet<int64_t> knownImages, StatusText status,
                                  std::function<float()> threshold, FaceClusteringService::Cancelled cancelled);

    // The groups of the last grouping when it was made at that strictness; none before the
    // first grouping or at another strictness. They may be out of date: only a regrouping
    // compares what they were made of with the library.
    const std::vector<Cluster> *lastClusters(float threshold) const
    {
        return lastGrouping_ && lastGrouping_->threshold == threshold ? &lastGrouping_->clusters : nullptr;
    }

    // Naming: the name trimmed, into each face's row (nothing for no faces); every face of the
    // exact old name takes the trimmed new one.
    QCoro::Task<OperationResult> nameFaces(std::vector<int64_t> faceIds, QString name);
    QCoro::Task<OperationResult> renamePerson(QString from, QString to);

    // The narrowing: the unit-length mean of the stored image vectors of the person's items
    // (the sample item's when the person has none; the sample picture through the image model
    // when no vector is stored); none when there is no vector. Read errors count as missing
    // vectors, as do the fallback's file and model errors.
    QCoro::Task<std::optional<std::vector<float>>> personCentroid(QString name, ImageRecord sampleImage);
    struct ImageScore {
        int64_t imageId = 0;
        float score = 0;
    };
    // The items whose vector scores at least `threshold` against the query, best first;
    // nothing when the index cannot answer.
    QCoro::Task<std::vector<ImageScore>> similarImages(std::vector<float> query, float threshold, int limit);

    // The grouping's inputs as one digest: equal digests, equal groups.
    static QByteArray groupingInputs(DatabaseService &database);

signals:
    void scanningChanged();
    void scanProgressChanged();
    // After a scan's summary, whichever screen started it.
    void scanFinished();

private:
    // Runs fn on the main thread while this object exists; callable from any thread.
    static void postToMain(QPointer<PersonsOperations> self, std::function<void()> fn);
    void setScanProgress(float progress, const QString &text);

    AppState &state_;
    FaceDetectionService &detection_;
    FaceClusteringService &clustering_;

    bool scanning_ = false;
    float scanProgress_ = 0;
    QString scanStatusText_;

    struct LastGrouping {
        QByteArray inputs;
        float threshold = 0;
        std::vector<Cluster> clusters;
    };
    std::shared_ptr<const LastGrouping> lastGrouping_;
};

}  // namespace orvalis
