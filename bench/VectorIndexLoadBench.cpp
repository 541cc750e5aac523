// Loading 100,000 stored 1,152-value vectors from the library database into the vector index
// through the streaming path, against reading the same blobs without decoding them (in turns,
// medians), also on a machine whose page cache holds nearly all memory; with the cost of mapping in a fresh matrix and the peak memory next to the size of
// the matrix itself. The list path (fetchAllEmbeddings, then
// loadEmbeddings) is printed for comparison.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"
#include "PageCacheFill.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/VectorIndexLoader.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/OpenBlas.hpp"

#include <QTemporaryDir>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace orvalis;

namespace {

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Peak heap use while fn runs, sampled from the calls of `sample`.
struct PeakMeter {
    size_t start = heapInUse();
    size_t peak = start;
    void sample() { peak = std::max(peak, heapInUse()); }
    double megabytes() const { return double(peak - start) / 1e6; }
};

}  // namespace

int main()
{
    std::printf("OpenBLAS kernel: %s\n", openblas::coreName().c_str());
    constexpr size_t rows = 100000;
    constexpr size_t dim = EmbeddingRecord::standardDimension;
    const QString kind = EmbeddingRecord::standardKind();

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("orvalis.db"));
    DatabaseService db;
    db.open(path);
    {
        db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                   ") INSERT INTO images (filename) SELECT 'data/' || i || '.jpg' FROM n;");
        bench::writeRandomVectors(path, rows, 11);
    }

    volatile size_t sink = 0;
    const auto readBlobs = [&] {
        db.forEachEmbeddingBlob(kind, [&](int64_t id, std::span<const std::byte> blob) {
            sink = sink + size_t(id) + blob.size() + size_t(blob[blob.size() / 2]);
        });
    };
    readBlobs();  // warm the page cache

    // First loads into a fresh index, in turns with the bare read; each index is released
    // outside the timing.
    std::vector<double> firsts;
    std::vector<double> bares;
    for (int i = 0; i < 5; ++i) {
        auto fresh = std::make_unique<VectorSearchEngine>();
        firsts.push_back(bench::medianSeconds([&] { loadVectorIndex(db, *fresh, kind); }, 1));
        sink = sink + size_t(fresh->count());
        fresh.reset();
        bares.push_back(bench::medianSeconds(readBlobs, 1));
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(bares.begin(), bares.end());
    bench::printRatio("first load 100000 x 1152 into the index vs reading the blobs", firsts[2], bares[2], 2.0);

    // The same with the page cache filled before each turn: the matrix's memory is reclaimed from
    // the cache, on plain pages.
    {
        bench::PageCacheFill fill(folder.filePath(QStringLiteral("fill")),
                                  std::max(2 * freeMemoryBytes(), size_t(8) << 30));
        constexpr size_t lowFreeMemory = size_t(512) << 20;
        std::vector<double> loads;
        std::vector<double> reads;
        std::vector<double> freeAtStart;
        for (int i = 0; i < 5; ++i) {
            freeAtStart.push_back(double(fill.topUp(lowFreeMemory)) / 1e6);
            auto fresh = std::make_unique<VectorSearchEngine>();
            loads.push_back(bench::medianSeconds([&] { loadVectorIndex(db, *fresh, kind); }, 1));
            fresh.reset();
            fill.topUp(lowFreeMemory);
            reads.push_back(bench::medianSeconds(readBlobs, 1));
        }
        std::printf("page cache full: free memory %.0f MB at the start of a load (median)\n",
                    bench::median(freeAtStart));
        bench::printRatio("first load, page cache full, vs reading the blobs", bench::median(loads),
                          bench::median(reads), 1.5);
    }

    VectorSearchEngine engine;
    loadVectorIndex(db, engine, kind);
    const bench::PairedSeconds reload =
        bench::interleavedMedians([&] { loadVectorIndex(db, engine, kind); }, readBlobs);
    bench::printRatio("reload 100000 x 1152 into the index vs reading the blobs", reload.work, reload.baseline, 2.0);

    // What a fresh matrix of that size costs before anything is written to it, by the way its
    // pages are mapped in.
    {
        constexpr size_t hugePage = size_t(2) << 20;
        const size_t bytes = (rows * dim * sizeof(float) + hugePage - 1) / hugePage * hugePage;
        const auto firstTouch = [&](int advice, bool populate) {
            return bench::medianSeconds(
                [&] {
                    auto *p = static_cast<char *>(std::aligned_alloc(hugePage, bytes));
                    madvise(p, bytes, advice);
                    if (populate)
                        madvise(p, bytes, MADV_POPULATE_WRITE);
                    else
                        for (size_t at = 0; at < bytes; at += 4096)
                            p[at] = 1;
                    sink = sink + size_t(p[bytes / 2]);
                    std::free(p);
                },
                3);
        };
        std::printf("mapping in %.0f MB: plain pages %.1f ms, huge pages %.1f ms by writing; "
                    "plain %.1f ms, huge %.1f ms populated at once (the index's way)  %s\n",
                    double(bytes) / 1e6, firstTouch(MADV_NOHUGEPAGE, false) * 1e3,
                    firstTouch(MADV_HUGEPAGE, false) * 1e3, firstTouch(MADV_NOHUGEPAGE, true) * 1e3,
                    firstTouch(MADV_HUGEPAGE, true) * 1e3, bench::loadNote().c_str());
    }

    const double matrixMB = double(rows * dim * sizeof(float)) / 1e6;
    {
        VectorSearchEngine fresh;
        malloc_trim(0);
        PeakMeter meter;
        size_t seen = 0;
        fresh.loadEmbeddingBlobsOfMostFrequentLength(
            dim, size_t(db.countEmbeddingRows()), [&](const VectorSearchEngine::BlobSink &sink) {
                db.forEachEmbeddingBlob(kind, [&](int64_t id, std::span<const std::byte> blob) {
                    sink(id, blob);
                    if (++seen % 1000 == 0)
                        meter.sample();
                });
            });
        meter.sample();
        std::printf("streaming load peak memory: %.1f MB for a %.1f MB matrix (%.2f x)\n", meter.megabytes(), matrixMB,
                    meter.megabytes() / matrixMB);
    }
    {
        VectorSearchEngine fresh;
        malloc_trim(0);
        PeakMeter meter;
        const double listed = bench::medianSeconds(
            [&] {
                auto records = db.fetchAllEmbeddings(kind);
                meter.sample();
                fresh.loadEmbeddings(records);
                meter.sample();
            },
            1);
        bench::printRatio("list path (fetchAllEmbeddings + loadEmbeddings) vs reading the blobs", listed, bares[2]);
        std::printf("list path peak memory: %.1f MB (%.2f x the matrix)\n", meter.megabytes(),
                    meter.megabytes() / matrixMB);
    }
    std::printf("rows loaded: %d\n", engine.count());
    return 0;
}
