#pragma once

// In-memory index of image vectors that every vector search runs against: one contiguous
// row-major float matrix of L2-normalised rows, one row per indexed item.
//
// Thread safety: every member function may be called from any thread; calls run one at a time
// under the engine's lock, each to its end, so each sees and leaves a consistent index. They
// block for the length of the computation (a long similarPairs run delays every other call).
// Nothing throws; unusable input gives an empty result or no change. The static functions touch
// no state.

#include "models/Calibration.hpp"
#include "models/EmbeddingRecord.hpp"
#include "support/MatrixAllocator.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvalis {

class VectorSearchEngine {
public:
    // The distribution of one query's scores over all rows.
    struct QueryStatistics {
        float mean = 0;
        float standardDeviation = 1;
    };

    struct Hit {
        int64_t imageId = 0;
        float score = 0;
        friend bool operator==(const Hit &, const Hit &) = default;
    };

    struct SimilarPair {
        int64_t a = 0;
        int64_t b = 0;
        float score = 0;
        friend bool operator==(const SimilarPair &, const SimilarPair &) = default;
    };

    // Receives the fraction of work done, in (0, 1]; called on the thread running similarPairs.
    using Progress = std::function<void(float)>;

    // Feeds rows to loadEmbeddingBlobs: the item id and the stored bytes of its vector.
    using BlobSink = std::function<void(int64_t imageId, std::span<const std::byte> littleEndianFloats)>;
    using BlobSource = std::function<void(const BlobSink &)>;

    VectorSearchEngine() = default;
    VectorSearchEngine(const VectorSearchEngine &) = delete;
    VectorSearchEngine &operator=(const VectorSearchEngine &) = delete;

    bool isLoaded() const;
    // The rows as the last finished change left them: it does not wait for a load that runs.
    int count() const;

    // Replaces the whole index with the records' vectors: the most frequent length becomes the
    // dimension (ties go to the longer length); records of another length and vectors without a
    // normal form are left out; rows keep the records' order.
    void loadEmbeddings(const std::vector<EmbeddingRecord> &records);

    // Same result as loadEmbeddings over the records that `source` would give, without a list
    // of records in between: `dimension` is the most frequent vector length among them (0 when
    // there is none) and `expectedRows` how many have it; `source` is called once and hands each
    // row's blob to the sink, which decodes rows of exactly `dimension` values straight into the
    // reserved matrix and skips the others. When `source` throws, the index is left empty,
    // isLoaded as it was before the call, and the exception is passed on.
    void loadEmbeddingBlobs(size_t dimension, size_t expectedRows, const BlobSource &source);
    // The same with the most frequent length found while loading, so that the blobs are read
    // once: the first pass decodes rows of `likelyDimension` and counts every length; only when
    // another length is more frequent (ties go to the longer) is `source` called again for it.
    // `expectedRows` is about how many rows `source` gives.
    void loadEmbeddingBlobsOfMostFrequentLength(size_t likelyDimension, size_t expectedRows, const BlobSource &source);

    // Hits with cosine score >= threshold, best first; equal scores keep row order.
    std::vector<Hit> search(std::span<const float> queryVector, float threshold, int limit,
                            std::optional<int64_t> excludingImageId = std::nullopt) const;
    // Hits whose score is the relevance (see relevance()), best first. Meant for text queries.
    std::vector<Hit> searchAdaptive(std::span<const float> queryVector, float threshold, int limit,
                                    const Calibration &calibration) const;
    // The hits of search for the stored vector of one item, leaving that item out; empty when
    // the id is not indexed.
    std::vector<Hit> findSimilar(int64_t imageId, float threshold, int limit) const;

    // Pairs of items with cosine score >= threshold where either item has the other among its
    // maxNeighbors best partners; each unordered pair once, `a` the item of the earlier row,
    // ordered by the row where the pair was first met, then by descending score. Computed in
    // blocks of 256 rows over the upper triangle; progress is called after every block.
    std::vector<SimilarPair> similarPairs(float threshold, int maxNeighbors, const Progress &progress = {}) const;

    // The cosine score of the stored vector of `imageId` with that of each id of `others`, in
    // their order; none for an id (or all, when `imageId` is not indexed) without a row.
    std::vector<std::optional<float>> scoresAgainst(int64_t imageId, std::span<const int64_t> others) const;

    // Removes the rows of these ids; the other rows keep their order.
    void remove(const std::unordered_set<int64_t> &imageIds);
    // Inserts or replaces (in place) the vector of one item. A vector without a normal form or
    // of another length than the index's is ignored.
    void update(int64_t imageId, std::span<const float> vector);

    // Normalised positive − |negativeWeight| × negative; `positive` unchanged when the lengths
    // differ, it is empty, or the difference has no normal form.
    static std::vector<float> combineVectors(std::span<const float> positive, std::span<const float> negative,
                                             float negativeWeight);
    // Normalised blend image × w + text × (1 − w) with w limited to [0.1, 0.9] (NaN gives
    // 0.9); `imageVector` unchanged when the lengths differ, it is empty, or the blend has no
    // normal form.
    static std::vector<float> interpolateVectors(std::span<const float> imageVector, std::span<const float> textVector,
                                                 float imageWeight);
    // max(a × g, c) clamped to [0, 1]: a rises with the score's distance above the query's
    // mean, g gates scores at 0.06 … 0.11, c is the calibrated probability. 0 for a score that
    // is not finite.
    static float relevance(float dot, const QueryStatistics &statistics, const Calibration &calibration);

    size_t dimensionForTesting() const;

private:
    static std::optional<std::vector<float>> normalized(std::span<const float> vector);
    static bool normalizeInPlace(std::span<float> vector);
    static QueryStatistics statistics(std::span<const float> scores);
    // Scores of every row against the normalised query; false when there are none.
    bool allSimilarities(std::span<const float> queryVector, std::vector<float> &scores) const;
    std::vector<Hit> searchLocked(std::span<const float> queryVector, float threshold, int limit,
                                  std::optional<int64_t> excludingImageId) const;
    // Empties the index and reserves room for the rows; true when the matrix got a new block.
    bool resetRowsLocked(size_t dimension, size_t expectedRows);
    // Vector length and how many blobs have it.
    using LengthCounts = std::vector<std::pair<size_t, size_t>>;
    // Loads rows of `dimension` values; counts the length of every blob into `lengths` if given.
    void loadBlobsLocked(size_t dimension, size_t expectedRows, const BlobSource &source, bool wasLoaded,
                         LengthCounts *lengths);
    // Row of the first occurrence of each id; built on first need and kept beside the matrix.
    const std::unordered_map<int64_t, size_t> &rowIndexLocked() const;
    std::optional<size_t> rowOfLocked(int64_t imageId) const;

    // Publishes the row count for count() as a change under the lock ends, by an exception too.
    class CountPublisher {
    public:
        explicit CountPublisher(VectorSearchEngine &engine) : engine_(engine) {}
        ~CountPublisher() { engine_.count_.store(int(engine_.imageIds_.size()), std::memory_order_relaxed); }
        CountPublisher(const CountPublisher &) = delete;
        CountPublisher &operator=(const CountPublisher &) = delete;

    private:
        VectorSearchEngine &engine_;
    };

    mutable std::mutex mutex_;
    std::atomic<int> count_{0};
    std::vector<float, MatrixAllocator<float>> matrix_;
    std::vector<int64_t> imageIds_;
    size_t dimension_ = 0;
    bool isLoaded_ = false;
    mutable std::unordered_map<int64_t, size_t> rowOfId_;
    mutable bool rowOfIdValid_ = false;
};

}  // namespace orvalis
