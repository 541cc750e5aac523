#include "services/embedding/VectorSearchEngine.hpp"

#include <cblas.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace orvalis {

namespace {

constexpr size_t kPairBlockRows = 256;
constexpr float kMinimumNorm = 1e-6f;

// Relevance constants, as 32-bit floats.
constexpr float kAdaptiveCentre = 2.6f;
constexpr float kAdaptiveWidth = 0.55f;
constexpr float kGateStart = 0.06f;
constexpr float kGateWidth = 0.05f;

constexpr size_t kLanes = 8;

// The clones' resolver runs while the program is being loaded; under ThreadSanitizer it would
// call the sanitizer before it has started, so those builds take the plain version.
#ifdef __SANITIZE_THREAD__
#define ORVALIS_VECTOR_CLONES
#else
#define ORVALIS_VECTOR_CLONES [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#endif

// Sum of squares in double over eight independent lanes, so that the loop vectorises; the lanes
// and the order they are added in are fixed, so every instruction set gives the same sum.
ORVALIS_VECTOR_CLONES double sumOfSquares(const float *values, size_t count)
{
    double lanes[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (size_t j = 0; j < kLanes; ++j)
            lanes[j] += double(values[i + j]) * double(values[i + j]);
    double sum = 0;
    for (double lane : lanes)
        sum += lane;
    for (; i < count; ++i)
        sum += double(values[i]) * double(values[i]);
    return sum;
}

ORVALIS_VECTOR_CLONES void divideAll(float *values, size_t count, float divisor)
{
    for (size_t i = 0; i < count; ++i)
        values[i] /= divisor;
}

float normOf(std::span<const float> vector) { return float(std::sqrt(sumOfSquares(vector.data(), vector.size()))); }

bool normalizeRow(std::span<float> vector)
{
    if (vector.empty())
        return false;
    const float norm = normOf(vector);
    if (!(norm > kMinimumNorm))
        return false;
    divideAll(vector.data(), vector.size(), norm);
    return true;
}

ORVALIS_VECTOR_CLONES void divideInto(const float *from, float *to, size_t count, float divisor)
{
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i] / divisor;
}

#if defined(__x86_64__)
// Stores that go around the cache: a fresh matrix is written once and not read back while it
// loads, so its lines need not be fetched first.
[[gnu::target("avx")]] void divideIntoStreaming(const float *from, float *to, size_t count, float divisor)
{
    const __m256 d = _mm256_set1_ps(divisor);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_stream_ps(to + i, _mm256_div_ps(_mm256_loadu_ps(from + i), d));
    for (; i < count; ++i)
        to[i] = from[i] / divisor;
    _mm_sfence();
}

bool streamsRows()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

// A stored vector into `row`, divided by its norm on the way: the blob is read where it lies,
// and the row written once. The same values as decoding and then normalising in place; false
// for a vector without a norm.
bool decodeNormalizedRow(std::span<const std::byte> blob, std::span<float> row)
{
    if (std::endian::native != std::endian::little || reinterpret_cast<uintptr_t>(blob.data()) % alignof(float) != 0) {
        decodeVectorBlob(blob.data(), row.size(), row.data());
        return normalizeRow(row);
    }
    const std::span values(reinterpret_cast<const float *>(blob.data()), row.size());
    const float norm = normOf(values);
    if (!(norm > kMinimumNorm))
        return false;
#if defined(__x86_64__)
    if (streamsRows() && reinterpret_cast<uintptr_t>(row.data()) % 32 == 0) {
        divideIntoStreaming(values.data(), row.data(), row.size(), norm);
        return true;
    }
#endif
    divideInto(values.data(), row.data(), row.size(), norm);
    return true;
}

// The best `limit` hits offered so far, offered in ascending row order: a heap whose front is
// the worst one kept. A later row with the same score as the worst kept one ranks below it, so
// only a strictly higher score enters a full heap; the scores are never sorted as a whole. Each
// hit keeps the cosine score it was ranked from.
class TopHits {
public:
    explicit TopHits(size_t limit, size_t rows) : limit_(limit) { kept_.reserve(std::min(limit, rows)); }

    bool admits(float score) const { return kept_.size() < limit_ || score > kept_.front().score; }

    // For a score that rises with the cosine score: whether a row of this cosine score cannot
    // rank above the worst hit of a full heap.
    bool excludesCosine(float cosine) const
    {
        return kept_.size() == limit_ && std::isfinite(kept_.front().cosine) && cosine <= kept_.front().cosine;
    }

    // Call only for a score that admits() lets in.
    void add(uint32_t row, float score, float cosine)
    {
        if (kept_.size() == limit_) {
            std::pop_heap(kept_.begin(), kept_.end(), better);
            kept_.back() = {score, cosine, row};
        } else {
            kept_.push_back({score, cosine, row});
        }
        std::push_heap(kept_.begin(), kept_.end(), better);
    }

    // Best first, equal scores in row order.
    std::vector<VectorSearchEngine::Hit> ranked(const std::vector<int64_t> &imageIds)
    {
        std::sort_heap(kept_.begin(), kept_.end(), better);
        std::vector<VectorSearchEngine::Hit> hits;
        hits.reserve(kept_.size());
        for (const Entry &entry : kept_)
            hits.push_back({imageIds[entry.row], entry.score});
        return hits;
    }

private:
    struct Entry {
        float score;
        float cosine;
        uint32_t row;
    };
    static bool better(const Entry &x, const Entry &y)
    {
        if (x.score != y.score)
            return x.score > y.score;
        return x.row < y.row;
    }

    size_t limit_;
    std::vector<Entry> kept_;
};

}  // namespace

bool VectorSearchEngine::isLoaded() const
{
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

int VectorSearchEngine::count() const { return count_.load(std::memory_order_relaxed); }

size_t VectorSearchEngine::dimensionForTesting() const
{
    std::lock_guard lock(mutex_);
    return dimension_;
}

std::optional<std::vector<float>> VectorSearchEngine::normalized(std::span<const float> vector)
{
    if (vector.empty())
        return std::nullopt;
    std::vector<float> result(vector.begin(), vector.end());
    if (!normalizeInPlace(result))
        return std::nullopt;
    return result;
}

bool VectorSearchEngine::normalizeInPlace(std::span<float> vector) { return normalizeRow(vector); }

bool VectorSearchEngine::resetRowsLocked(size_t dimension, size_t expectedRows)
{
    // A reload of about the same size reuses the matrix (its pages are already mapped); a much
    // smaller index gives the old memory back.
    const size_t values = dimension * expectedRows;
    if (matrix_.capacity() < values || matrix_.capacity() / 2 > values)
        decltype(matrix_)().swap(matrix_);
    if (imageIds_.capacity() < expectedRows || imageIds_.capacity() / 2 > expectedRows)
        std::vector<int64_t>().swap(imageIds_);
    const bool newBlock = matrix_.capacity() == 0 && values > 0;
    matrix_.clear();
    imageIds_.clear();
    dimension_ = dimension;
    matrix_.reserve(dimension * expectedRows);
    imageIds_.reserve(expectedRows);
    rowOfId_.clear();
    rowOfIdValid_ = false;
    return newBlock;
}

void VectorSearchEngine::loadEmbeddings(const std::vector<EmbeddingRecord> &records)
{
    std::map<size_t, size_t> lengths;
    for (const EmbeddingRecord &record : records)
        if (!record.vector.empty())
            ++lengths[record.vector.size()];
    size_t dimension = 0;
    size_t expected = 0;
    for (const auto &[length, number] : lengths)
        if (number >= expected) {
            dimension = length;
            expected = number;
        }

    std::lock_guard lock(mutex_);
    const CountPublisher publisher(*this);
    resetRowsLocked(dimension, expected);
    isLoaded_ = true;
    if (dimension == 0)
        return;
    for (const EmbeddingRecord &record : records) {
        if (record.vector.size() != dimension)
            continue;
        const size_t start = matrix_.size();
        matrix_.insert(matrix_.end(), record.vector.begin(), record.vector.end());
        if (!normalizeInPlace(std::span(matrix_).subspan(start))) {
            matrix_.resize(start);
            continue;
        }
        imageIds_.push_back(record.imageId);
    }
}

void VectorSearchEngine::loadEmbeddingBlobs(size_t dimension, size_t expectedRows, const BlobSource &source)
{
    std::lock_guard lock(mutex_);
    const CountPublisher publisher(*this);
    const bool wasLoaded = isLoaded_;
    loadBlobsLocked(dimension, expectedRows, source, wasLoaded, nullptr);
}

void VectorSearchEngine::loadEmbeddingBlobsOfMostFrequentLength(size_t likelyDimension, size_t expectedRows,
                                                                const BlobSource &source)
{
    std::lock_guard lock(mutex_);
    const CountPublisher publisher(*this);
    const bool wasLoaded = isLoaded_;
    LengthCounts lengths;
    loadBlobsLocked(likelyDimension, expectedRows, source, wasLoaded, &lengths);
    size_t dimension = 0;
    size_t rows = 0;
    for (const auto &[length, number] : lengths)
        if (number > rows || (number == rows && length > dimension)) {
            dimension = length;
            rows = number;
        }
    if (dimension != likelyDimension)
        loadBlobsLocked(dimension, rows, dimension ? source : BlobSource{}, wasLoaded, nullptr);
}

void VectorSearchEngine::loadBlobsLocked(size_t dimension, size_t expectedRows, const BlobSource &source,
                                         bool wasLoaded, LengthCounts *lengths)
{
    bool newBlock = false;
    {
        // A new block is mapped in below, while the rows are written into it.
        const DeferredMatrixMapping deferred;
        newBlock = resetRowsLocked(dimension, expectedRows);
    }
    isLoaded_ = true;
    if ((dimension == 0 && !lengths) || !source)
        return;
    // Helper threads map the new block's pages in ahead of the rows being read and decoded into
    // it; the reader waits for, or maps itself, the stretch it is about to write.
    using Allocator = MatrixAllocator<float>;
    std::optional<MatrixMapping> mapping;
    if (newBlock && Allocator::isLarge(matrix_.capacity()))
        mapping.emplace(matrix_.data(), Allocator::blockBytes(matrix_.capacity()), MatrixMapping::defaultHelpers(),
                        MatrixMapping::firstFramesPause);
    // Before the block is given back (more rows than expected, or a failure).
    const auto finishMapping = [&] {
        if (mapping)
            mapping->finish();
        mapping.reset();
    };
    const size_t rowBytes = dimension * 4;
    // Lengths come in long runs of one, so the last one found is tried first.
    std::pair<size_t, size_t> *lastLength = nullptr;
    const auto count = [&](size_t bytes) {
        if (bytes == 0 || bytes % 4 != 0)
            return;
        const size_t length = bytes / 4;
        if (!lastLength || lastLength->first != length) {
            const auto found = std::find_if(lengths->begin(), lengths->end(),
                                            [&](const auto &entry) { return entry.first == length; });
            lastLength = found != lengths->end() ? &*found : &lengths->emplace_back(length, 0);
        }
        ++lastLength->second;
    };
    const auto append = [&](int64_t imageId, std::span<const std::byte> bytes) {
        if (lengths)
            count(bytes.size());
        if (bytes.size() != rowBytes || dimension == 0)
            return;
        const size_t start = matrix_.size();
        if (start + dimension > matrix_.capacity())
            finishMapping();
        else if (mapping)
            mapping->reach((start + dimension) * sizeof(float));
        matrix_.resize(start + dimension);
        if (!decodeNormalizedRow(bytes, std::span(matrix_).subspan(start))) {
            matrix_.resize(start);
            return;
        }
        imageIds_.push_back(imageId);
    };
    try {
        source(append);
    } catch (...) {
        finishMapping();
        // No index with rows silently missing: empty, and loaded only if it was before.
        resetRowsLocked(0, 0);
        isLoaded_ = wasLoaded;
        throw;
    }
    finishMapping();
    // The rows expected may have been a bound: what was mapped in for rows that did not come
    // goes back.
    if (Allocator::isLarge(matrix_.capacity()))
        releaseMatrixPages(matrix_.data() + matrix_.size(),
                           reinterpret_cast<char *>(matrix_.data()) + Allocator::blockBytes(matrix_.capacity()));
}

bool VectorSearchEngine::allSimilarities(std::span<const float> queryVector, std::vector<float> &scores) const
{
    const size_t rows = imageIds_.size();
    if (!isLoaded_ || rows == 0 || dimension_ == 0 || queryVector.size() != dimension_)
        return false;
    const auto query = normalized(queryVector);
    if (!query)
        return false;
    scores.resize(rows);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, blasint(rows), blasint(dimension_), 1.0f, matrix_.data(),
                blasint(dimension_), query->data(), 1, 0.0f, scores.data(), 1);
    return true;
}

std::vector<VectorSearchEngine::Hit> VectorSearchEngine::search(std::span<const float> queryVector, float threshold,
                                                                int limit,
                                                                std::optional<int64_t> excludingImageId) const
{
    std::lock_guard lock(mutex_);
    return searchLocked(queryVector, threshold, limit, excludingImageId);
}

std::vector<VectorSearchEngine::Hit> VectorSearchEngine::searchLocked(std::span<const float> queryVector,
                                                                      float threshold, int limit,
                                                                      std::optional<int64_t> excludingImageId) const
{
    if (limit < 1)
        return {};
    std::vector<float> scores;
    if (!allSimilarities(queryVector, scores))
        return {};
    TopHits top(size_t(limit), scores.size());
    for (size_t r = 0; r < scores.size(); ++r) {
        const float score = scores[r];
        if (!(score >= threshold) || !std::isfinite(score) || !top.admits(score))
            continue;
        if (excludingImageId && imageIds_[r] == *excludingImageId)
            continue;
        top.add(uint32_t(r), score, score);
    }
    return top.ranked(imageIds_);
}

VectorSearchEngine::QueryStatistics VectorSearchEngine::statistics(std::span<const float> scores)
{
    double sum = 0;
    double sumOfSquares = 0;
    for (float s : scores) {
        sum += s;
        sumOfSquares += double(s) * double(s);
    }
    const float n = float(scores.size());
    const float mean = float(sum) / n;
    const float meanOfSquares = float(sumOfSquares) / n;
    float variance = meanOfSquares - mean * mean;
    if (!(variance >= 0))
        variance = 0;
    float deviation = std::sqrt(variance);
    if (!(deviation > kMinimumNorm))
        deviation = kMinimumNorm;
    return {mean, deviation};
}

float VectorSearchEngine::relevance(float dot, const QueryStatistics &statistics, const Calibration &calibration)
{
    if (!std::isfinite(dot))
        return 0;
    const float z = (dot - statistics.mean) / statistics.standardDeviation;
    const float adaptive = 1.0f / (1.0f + std::exp((z + (-kAdaptiveCentre)) / (-kAdaptiveWidth)));
    const float gate = std::clamp((dot - kGateStart) / kGateWidth, 0.0f, 1.0f);
    const float calibrated = 1.0f / (1.0f + std::exp(-(dot * calibration.logitScale + calibration.logitBias)));
    float best = adaptive * gate;
    if (std::isnan(best) || calibrated > best)
        best = calibrated;
    if (std::isnan(best))
        return 0;
    return std::clamp(best, 0.0f, 1.0f);
}

std::vector<VectorSearchEngine::Hit> VectorSearchEngine::searchAdaptive(std::span<const float> queryVector,
                                                                        float threshold, int limit,
                                                                        const Calibration &calibration) const
{
    if (limit < 1)
        return {};
    std::lock_guard lock(mutex_);
    std::vector<float> scores;
    if (!allSimilarities(queryVector, scores))
        return {};
    const QueryStatistics stats = statistics(scores);
    // Every step of the relevance keeps the order of the cosine scores when the calibration's
    // scale is not negative: then a row scoring no higher than the worst hit of a full heap
    // cannot rank above it, and most rows need no relevance at all.
    const bool rising = calibration.logitScale >= 0;
    TopHits top(size_t(limit), scores.size());
    for (size_t r = 0; r < scores.size(); ++r) {
        const float cosine = scores[r];
        if (rising && top.excludesCosine(cosine))
            continue;
        const float value = relevance(cosine, stats, calibration);
        if (value >= threshold && top.admits(value))
            top.add(uint32_t(r), value, cosine);
    }
    return top.ranked(imageIds_);
}

const std::unordered_map<int64_t, size_t> &VectorSearchEngine::rowIndexLocked() const
{
    if (!rowOfIdValid_) {
        rowOfId_.clear();
        rowOfId_.reserve(imageIds_.size());
        for (size_t r = 0; r < imageIds_.size(); ++r)
            rowOfId_.emplace(imageIds_[r], r);  // keeps the first row of a repeated id
        rowOfIdValid_ = true;
    }
    return rowOfId_;
}

std::optional<size_t> VectorSearchEngine::rowOfLocked(int64_t imageId) const
{
    const auto &index = rowIndexLocked();
    const auto found = index.find(imageId);
    if (found == index.end())
        return std::nullopt;
    return found->second;
}

std::vector<VectorSearchEngine::Hit> VectorSearchEngine::findSimilar(int64_t imageId, float threshold, int limit) const
{
    std::lock_guard lock(mutex_);
    if (dimension_ == 0)
        return {};
    const auto row = rowOfLocked(imageId);
    if (!row)
        return {};
    const std::vector<float> stored(matrix_.begin() + std::ptrdiff_t(*row * dimension_),
                                    matrix_.begin() + std::ptrdiff_t((*row + 1) * dimension_));
    return searchLocked(stored, threshold, limit, imageId);
}

std::vector<std::optional<float>> VectorSearchEngine::scoresAgainst(int64_t imageId,
                                                                    std::span<const int64_t> others) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::optional<float>> scores(others.size());
    if (dimension_ == 0 || matrix_.size() != imageIds_.size() * dimension_)
        return scores;
    const auto row = rowOfLocked(imageId);
    if (!row)
        return scores;
    const float *anchor = matrix_.data() + *row * dimension_;
    for (size_t k = 0; k < others.size(); ++k) {
        if (const auto other = rowOfLocked(others[k]))
            scores[k] = cblas_sdot(blasint(dimension_), anchor, 1, matrix_.data() + *other * dimension_, 1);
    }
    return scores;
}

std::vector<VectorSearchEngine::SimilarPair> VectorSearchEngine::similarPairs(float threshold, int maxNeighbors,
                                                                              const Progress &progress) const
{
    std::lock_guard lock(mutex_);
    const size_t rows = imageIds_.size();
    const size_t dim = dimension_;
    if (!isLoaded_ || rows < 2 || dim == 0 || matrix_.size() != rows * dim)
        return {};

    struct Neighbour {
        uint32_t row;
        float score;
    };
    std::vector<std::vector<Neighbour>> neighbours(rows);
    // Only columns from the block's first row on are computed: the rest lies below the diagonal.
    std::vector<float> block(std::min(kPairBlockRows, rows) * rows);
    std::vector<std::vector<Neighbour>> found(std::min(kPairBlockRows, rows));
    for (size_t first = 0; first < rows; first += kPairBlockRows) {
        const size_t blockRows = std::min(kPairBlockRows, rows - first);
        const size_t columns = rows - first;
        const float *blockMatrix = matrix_.data() + first * dim;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasint(blockRows), blasint(columns), blasint(dim), 1.0f,
                    blockMatrix, blasint(dim), blockMatrix, blasint(dim), 0.0f, block.data(), blasint(columns));
        // Rows of the block are scanned in parallel into their own lists, then merged in row
        // order, so the neighbour lists come out as a plain row-by-row scan would leave them.
#pragma omp parallel for schedule(dynamic, 8)
        for (size_t i = 0; i < blockRows; ++i) {
            auto &hits = found[i];
            hits.clear();
            const float *line = block.data() + i * columns;
            for (size_t c = i + 1; c < columns; ++c) {
                const float w = line[c];
                if (w >= threshold && std::isfinite(w))
                    hits.push_back({uint32_t(first + c), w});
            }
        }
        for (size_t i = 0; i < blockRows; ++i) {
            const uint32_t t = uint32_t(first + i);
            for (const Neighbour &hit : found[i]) {
                neighbours[t].push_back(hit);
                neighbours[hit.row].push_back({t, hit.score});
            }
        }
        if (progress)
            progress(float(first + blockRows) / float(rows));
    }

    std::vector<SimilarPair> result;
    if (maxNeighbors <= 0)
        return result;
    std::unordered_set<uint64_t> seen;
    for (size_t i = 0; i < rows; ++i) {
        auto &list = neighbours[i];
        if (list.empty())
            continue;
        // Partners were appended in ascending row order, so equal scores favour the lower row.
        std::stable_sort(list.begin(), list.end(),
                         [](const Neighbour &x, const Neighbour &y) { return x.score > y.score; });
        const size_t take = std::min(list.size(), size_t(maxNeighbors));
        for (size_t k = 0; k < take; ++k) {
            const size_t lo = std::min<size_t>(i, list[k].row);
            const size_t hi = std::max<size_t>(i, list[k].row);
            if (!seen.insert(uint64_t(lo) * rows + hi).second)
                continue;
            result.push_back({imageIds_[lo], imageIds_[hi], list[k].score});
        }
    }
    return result;
}

void VectorSearchEngine::remove(const std::unordered_set<int64_t> &imageIds)
{
    std::lock_guard lock(mutex_);
    const CountPublisher publisher(*this);
    if (imageIds.empty() || dimension_ == 0)
        return;
    // One pass, compacting in place; the kept rows keep their order.
    size_t kept = 0;
    for (size_t r = 0; r < imageIds_.size(); ++r) {
        if (imageIds.contains(imageIds_[r]))
            continue;
        if (kept != r) {
            imageIds_[kept] = imageIds_[r];
            std::copy_n(matrix_.begin() + std::ptrdiff_t(r * dimension_), dimension_,
                        matrix_.begin() + std::ptrdiff_t(kept * dimension_));
        }
        ++kept;
    }
    if (kept == imageIds_.size())
        return;
    imageIds_.resize(kept);
    matrix_.resize(kept * dimension_);
    rowOfId_.clear();
    rowOfIdValid_ = false;
}

void VectorSearchEngine::update(int64_t imageId, std::span<const float> vector)
{
    auto normal = normalized(vector);
    if (!normal)
        return;
    std::lock_guard lock(mutex_);
    const CountPublisher publisher(*this);
    if (dimension_ == 0)
        dimension_ = normal->size();
    else if (normal->size() != dimension_)
        return;
    if (const auto row = rowOfLocked(imageId)) {
        std::copy(normal->begin(), normal->end(), matrix_.begin() + std::ptrdiff_t(*row * dimension_));
        isLoaded_ = true;
        return;
    }
    matrix_.insert(matrix_.end(), normal->begin(), normal->end());
    imageIds_.push_back(imageId);
    rowOfId_.emplace(imageId, imageIds_.size() - 1);
    isLoaded_ = true;
}

std::vector<float> VectorSearchEngine::combineVectors(std::span<const float> positive, std::span<const float> negative,
                                                      float negativeWeight)
{
    const std::vector<float> unchanged(positive.begin(), positive.end());
    if (positive.empty() || positive.size() != negative.size())
        return unchanged;
    const float weight = std::fabs(negativeWeight);
    std::vector<float> difference(positive.size());
    for (size_t k = 0; k < positive.size(); ++k)
        difference[k] = positive[k] - weight * negative[k];
    if (!normalizeInPlace(difference))
        return unchanged;
    return difference;
}

std::vector<float> VectorSearchEngine::interpolateVectors(std::span<const float> imageVector,
                                                          std::span<const float> textVector, float imageWeight)
{
    const std::vector<float> unchanged(imageVector.begin(), imageVector.end());
    if (imageVector.empty() || imageVector.size() != textVector.size())
        return unchanged;
    float w = std::isnan(imageWeight) ? 0.9f : std::min(imageWeight, 0.9f);
    w = std::max(w, 0.1f);
    std::vector<float> blend(imageVector.size());
    for (size_t k = 0; k < imageVector.size(); ++k)
        blend[k] = imageVector[k] * w + textVector[k] * (1.0f - w);
    if (!normalizeInPlace(blend))
        return unchanged;
    return blend;
}

}  // namespace orvalis
