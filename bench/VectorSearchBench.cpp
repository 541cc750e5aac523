// Vector search against the bare products it is built on, over the same matrix:
// - search over 100,000 × 1,152 unit vectors against one cblas_sgemv at every threshold and hit
//   limit the search panel offers, and the text search's relevance ranking (limit 1.3);
// - update of ids already indexed against copying the same rows;
// - similarPairs over 20,000 rows (threshold 0.9, 10 neighbours) against the block products of
//   the upper triangle alone (limit 1.3), with the peak memory it adds.

#include "BenchSupport.hpp"

#include "services/embedding/VectorSearchEngine.hpp"
#include "support/OpenBlas.hpp"

#include <cblas.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace orvalis;

namespace {

std::vector<EmbeddingRecord> randomUnitRecords(size_t rows, size_t dim, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist;
    std::vector<EmbeddingRecord> records(rows);
    for (size_t r = 0; r < rows; ++r) {
        auto &v = records[r].vector;
        v.resize(dim);
        double sum = 0;
        for (float &x : v) {
            x = dist(rng);
            sum += double(x) * x;
        }
        const float n = float(std::sqrt(sum));
        for (float &x : v)
            x /= n;
        records[r].imageId = int64_t(r + 1);
    }
    return records;
}

std::vector<float> matrixOf(const std::vector<EmbeddingRecord> &records)
{
    std::vector<float> matrix;
    matrix.reserve(records.size() * records.front().vector.size());
    for (const auto &r : records)
        matrix.insert(matrix.end(), r.vector.begin(), r.vector.end());
    return matrix;
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main()
{
    std::printf("OpenBLAS kernel: %s (OpenMP build: %s)\n", openblas::coreName().c_str(),
                openblas::isOpenMPBuild() ? "yes" : "no");
    constexpr size_t dim = EmbeddingRecord::standardDimension;
    volatile float sink = 0;

    {
        constexpr size_t rows = 100000;
        std::vector<EmbeddingRecord> records = randomUnitRecords(rows, dim, 7);
        const std::vector<float> matrix = matrixOf(records);
        VectorSearchEngine engine;
        engine.loadEmbeddings(records);
        records.clear();
        records.shrink_to_fit();
        const std::vector<float> query = randomUnitRecords(1, dim, 8).front().vector;

        std::vector<float> scores(rows);
        const auto sgemv = [&] {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, blasint(rows), blasint(dim), 1.0f, matrix.data(), blasint(dim),
                        query.data(), 1, 0.0f, scores.data(), 1);
            sink = sink + scores[rows / 2];
        };
        // The search panel's strictness (0.7 by default, 0.5 from its retry button, 0 for every
        // score) and its hit limits; the text search's relevance at 0.
        for (const float threshold : {0.0f, 0.5f, 0.7f}) {
            for (const int limit : {50, 100, 200, 500}) {
                const bench::PairedSeconds t = bench::interleavedMedians(
                    [&] {
                        const auto hits = engine.search(query, threshold, limit);
                        sink = sink + (hits.empty() ? 0 : hits.front().score);
                    },
                    sgemv, 15);
                char name[96];
                std::snprintf(name, sizeof name, "search 100000 x 1152, threshold %.1f, limit %d vs bare cblas_sgemv",
                              double(threshold), limit);
                bench::printRatio(name, t.work, t.baseline, 1.3);
            }
        }
        const bench::PairedSeconds adaptive = bench::interleavedMedians(
            [&] {
                const auto hits = engine.searchAdaptive(query, 0.0f, 500, Calibration::siglip2SO400M);
                sink = sink + (hits.empty() ? 0 : hits.front().score);
            },
            sgemv, 15);
        bench::printRatio("searchAdaptive 100000 x 1152, threshold 0, limit 500 vs bare cblas_sgemv", adaptive.work,
                          adaptive.baseline, 1.3);

        // Replacing the vectors of indexed items finds their rows through the id map, not by a
        // scan of all ids: against copying the same rows into a plain matrix.
        constexpr size_t updates = 2000;
        std::vector<float> copy(matrix.begin(), matrix.end());
        const double copied = bench::medianSeconds([&] {
            for (size_t k = 0; k < updates; ++k) {
                const size_t row = (k * 7919) % rows;
                std::copy_n(query.begin(), dim, copy.begin() + std::ptrdiff_t(row * dim));
            }
            sink = sink + copy[dim];
        });
        engine.update(1, query);  // builds the id map once
        const double updated = bench::medianSeconds([&] {
            for (size_t k = 0; k < updates; ++k)
                engine.update(int64_t((k * 7919) % rows + 1), query);
        });
        bench::printRatio("2000 updates of indexed ids vs copying the rows", updated, copied);
    }

    {
        constexpr size_t rows = 20000;
        constexpr size_t block = 256;
        std::vector<EmbeddingRecord> records = randomUnitRecords(rows, dim, 9);
        const std::vector<float> matrix = matrixOf(records);
        VectorSearchEngine engine;
        engine.loadEmbeddings(records);
        records.clear();
        records.shrink_to_fit();

        std::vector<float> buffer(block * rows);
        const auto blockProducts = [&] {
            for (size_t first = 0; first < rows; first += block) {
                const size_t l = std::min(block, rows - first);
                const float *a = matrix.data() + first * dim;
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasint(l), blasint(rows - first), blasint(dim),
                            1.0f, a, blasint(dim), a, blasint(dim), 0.0f, buffer.data(), blasint(rows - first));
                sink = sink + buffer[0];
            }
        };
        blockProducts();  // warm-up: threads started, buffer touched
        const double baseline = bench::medianSeconds(blockProducts, 3);
        buffer = {};

        malloc_trim(0);
        const size_t before = heapInUse();
        size_t peak = before;
        const double paired = bench::medianSeconds(
            [&] {
                const auto pairs = engine.similarPairs(0.9f, 10, [&](float) { peak = std::max(peak, heapInUse()); });
                sink = sink + float(pairs.size());
            },
            3);
        bench::printRatio("similarPairs 20000 x 1152 vs bare upper-triangle block products", paired, baseline, 1.3);
        const double extra = double(peak - before) / (double(block * rows) * sizeof(float));
        std::printf("similarPairs extra memory: %.1f MB = %.2f x (256 x count floats)\n", double(peak - before) / 1e6,
                    extra);
    }
    return 0;
}
