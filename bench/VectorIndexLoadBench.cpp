// Loading 100,000 stored 1,152-value vectors from the library database into the vector index
// through the streaming path, against reading the same blobs without decoding them; with the
// peak memory next to the size of the matrix itself. The list path (fetchAllEmbeddings, then
// loadEmbeddings) is printed for comparison.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/VectorIndexLoader.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/OpenBlas.hpp"

#include <QTemporaryDir>

#include <malloc.h>

#include <cmath>
#include <cstdio>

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
    const double baseline = bench::medianSeconds(readBlobs, 3);

    VectorSearchEngine engine;
    const double first = bench::medianSeconds([&] { loadVectorIndex(db, engine, kind); }, 1);
    bench::printRatio("first load 100000 x 1152 into the index vs reading the blobs", first, baseline);
    const double reload = bench::medianSeconds([&] { loadVectorIndex(db, engine, kind); }, 3);
    bench::printRatio("reload 100000 x 1152 into the index vs reading the blobs", reload, baseline);

    const double matrixMB = double(rows * dim * sizeof(float)) / 1e6;
    {
        VectorSearchEngine fresh;
        malloc_trim(0);
        PeakMeter meter;
        size_t seen = 0;
        const auto length = db.mostFrequentEmbeddingLength(kind);
        fresh.loadEmbeddingBlobs(length->values, length->rows, [&](const VectorSearchEngine::BlobSink &sink) {
            db.forEachEmbeddingBlob(kind, [&](int64_t id, std::span<const std::byte> blob) {
                sink(id, blob);
                if (++seen % 1000 == 0)
                    meter.sample();
            });
        });
        meter.sample();
        std::printf("streaming load peak memory: %.1f MB for a %.1f MB matrix (%.2f x)\n", meter.megabytes(),
                    matrixMB, meter.megabytes() / matrixMB);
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
        bench::printRatio("list path (fetchAllEmbeddings + loadEmbeddings) vs reading the blobs", listed, baseline);
        std::printf("list path peak memory: %.1f MB (%.2f x the matrix)\n", meter.megabytes(),
                    meter.megabytes() / matrixMB);
    }
    std::printf("rows loaded: %d\n", engine.count());
    return 0;
}
