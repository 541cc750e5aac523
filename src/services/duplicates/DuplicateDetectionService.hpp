#pragma once

// Groups of near-identical images from the vector index's similar pairs, and the plan of a
// cleanup that keeps the best image of each group.
//
// Thread safety: findDuplicates may be called from any thread; calls run one at a time under the
// service's lock and block for the length of the search (pair query and record reads). The
// static functions touch no shared state. Nothing throws: read errors only leave records out.

#include "models/ImageRecord.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvalis {

class DatabaseService;

class DuplicateDetectionService {
public:
    // An unordered pair of image ids, the smaller first.
    struct PairKey {
        int64_t low = 0;
        int64_t high = 0;
        static PairKey of(int64_t a, int64_t b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }
        friend bool operator==(const PairKey &, const PairKey &) = default;
    };
    struct PairKeyHash {
        size_t operator()(const PairKey &key) const noexcept
        {
            return std::hash<int64_t>()(key.low) * 1'000'003u ^ std::hash<int64_t>()(key.high);
        }
    };
    using PairScores = std::unordered_map<PairKey, float, PairKeyHash>;

    struct DuplicateGroup {
        QUuid id;
        // The records in the order the search reached them; the screen removes records from it.
        QList<ImageRecord> images;
        // Mean of the reported pair scores inside the group.
        float similarity = 0;
        // The threshold of the scan that found the group: an image is deleted in its favour only
        // when its score to the kept image reaches it.
        float threshold = 0;
        // Scores between members: the pairs the index reported, and each member's score to the
        // best image as the scan found it.
        PairScores scores;

        // Largest pixel count (a missing or negative side counts as 0); ties go to the smaller id.
        std::optional<ImageRecord> highestResolutionImage() const;
        std::optional<int64_t> highestResolutionImageId() const;
        // Every record but the best one, in group order.
        QList<ImageRecord> inferiorImages() const;
        std::optional<float> scoreBetween(int64_t a, int64_t b) const;
        // The inferior images whose score to the best image reaches the threshold.
        QList<ImageRecord> removableImages() const;
    };

    struct DuplicateCleanupPlan {
        int totalGroups = 0;
        QList<ImageRecord> keptImages;
        QList<ImageRecord> imagesToDelete;
        // Bytes of the media files that leave the library.
        int64_t freedBytes = 0;
        // Inferior images that stay because they are not similar enough to their group's best.
        int keptAsDissimilar = 0;

        QString formattedFreedSpace() const { return formatByteCount(freedBytes); }
    };

    static DuplicateDetectionService &shared();

    // Groups of two or more live (not trashed) records, best similarity first. An unloaded index
    // gives none and no progress. `progress` is called on this thread (the index's blocks and a
    // final 1.0).
    std::vector<DuplicateGroup> findDuplicates(const VectorSearchEngine &vectorEngine, DatabaseService &database,
                                               float threshold, const VectorSearchEngine::Progress &progress = {});

    // The connected components (two or more ids) of the pairs, each in breadth-first order.
    static std::vector<std::vector<int64_t>> components(const std::vector<VectorSearchEngine::SimilarPair> &pairs,
                                                        PairScores *scores = nullptr);
    // Steps after the pair query: components, record reads, scores, sorting. `vectorEngine`, when
    // given, adds each member's exact score to the group's best image.
    static std::vector<DuplicateGroup> groupsFromPairs(const std::vector<VectorSearchEngine::SimilarPair> &pairs,
                                                       float threshold, DatabaseService &database,
                                                       const VectorSearchEngine *vectorEngine = nullptr);

    // The best image of each group stays; its removable images go. With `dataRoot` the freed bytes
    // are the sizes of the media files (through the library's path checks; a missing or refused
    // file frees nothing), without it an estimate of 0.4 bytes per pixel. When the files stay in
    // the library (`filesLeaveLibrary` false) nothing is freed.
    static DuplicateCleanupPlan computeCleanupPlan(const QList<DuplicateGroup> &groups,
                                                   const std::optional<QString> &dataRoot,
                                                   bool filesLeaveLibrary = true);

    // Sizes as a file manager shows them: "999 Byte", "12 KB", "4,8 MB", "1,25 GB" (decimal
    // units, German digits).
    static QString formatByteCount(int64_t bytes);

private:
    std::mutex mutex_;
};

}  // namespace orvalis
