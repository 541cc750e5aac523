// Duplicate search against the pair query it is built on, over the same index:
// - findDuplicates over 20,000 × 1,152 unit vectors with 2 % near copies (threshold 0.92) against
//   the bare similarPairs (limit 1.3), with the memory the pair-score map and components keep.

#include "BenchSupport.hpp"

#include "database/DatabaseService.hpp"
#include "services/duplicates/DuplicateDetectionService.hpp"
#include "support/OpenBlas.hpp"

#include <QTemporaryDir>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace orvalis;

namespace {

// Scales v in place to length 1. The squares are summed in double to keep rounding small over many
// elements; v must not be all zeros, since its length is the divisor.
void normalize(std::vector<float> &v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    const float n = float(std::sqrt(sum));
    for (float &x : v)
        x /= n;
}

// Random unit vectors; every 50th row is a slightly disturbed copy of the row before it.
std::vector<EmbeddingRecord> libraryWithNearCopies(size_t rows, size_t dim)
{
    // The fixed seed gives the same vectors on every run.
    std::mt19937 rng(11);
    std::normal_distribution<float> dist;
    std::vector<EmbeddingRecord> records(rows);
    for (size_t r = 0; r < rows; ++r) {
        auto &v = records[r].vector;
        // Rows 49, 99, 149 and so on are copies, 400 in 20,000 rows. The row before a copy is
        // never a copy itself, so near copies come in pairs and not in chains.
        if (r % 50 == 49) {
            // Noise of 0.005 on each of 1,152 elements has a length of about 0.17, which leaves a
            // cosine of about 0.99 to the source row, well above the threshold of 0.92.
            v = records[r - 1].vector;
            for (float &x : v)
                x += 0.005f * dist(rng);
        } else {
            v.resize(dim);
            for (float &x : v)
                x = dist(rng);
        }
        normalize(v);
        records[r].imageId = int64_t(r + 1);
        records[r].kind = EmbeddingRecord::standardKind();
    }
    return records;
}

// glibc counts large blocks that it maps directly apart from those in its arenas, so both figures
// are added.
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
    constexpr size_t rows = 20000;
    constexpr size_t dim = EmbeddingRecord::standardDimension;
    constexpr float threshold = 0.92f;

    QTemporaryDir folder;
    DatabaseService database;
    database.open(folder.filePath("orvalis.db"));
    for (size_t r = 0; r < rows; ++r) {
        ImageRecord record;
        record.filename = QStringLiteral("data/imported/%1.jpg").arg(r + 1);
        record.width = 4000 - int(r % 3);
        record.height = 3000;
        database.insertImage(record);
    }

    VectorSearchEngine engine;
    engine.loadEmbeddings(libraryWithNearCopies(rows, dim));

    size_t groups = 0;
    const double baseline = bench::medianSeconds([&] { (void)engine.similarPairs(threshold, 10); }, 3);
    const double search = bench::medianSeconds(
        [&] { groups = DuplicateDetectionService::shared().findDuplicates(engine, database, threshold).size(); }, 3);
    bench::printRatio("findDuplicates 20000 x 1152 (2 % near copies) vs bare similarPairs", search, baseline, 1.3);
    std::printf("groups found: %zu\n", groups);

    // The pairs are fetched before the first heap reading, so their own memory stays out of the
    // difference.
    const auto pairs = engine.similarPairs(threshold, 10);
    const size_t before = heapInUse();
    // The scores and the components are both still alive at the second reading; the difference is
    // what they keep, without temporaries already freed.
    DuplicateDetectionService::PairScores scores;
    const auto components = DuplicateDetectionService::components(pairs, &scores);
    const size_t after = heapInUse();
    std::printf("pairs %zu, components %zu, pair-score map and components kept: %.1f KB (%.1f bytes per pair)\n",
                pairs.size(), components.size(), double(after - before) / 1024.0,
                pairs.empty() ? 0.0 : double(after - before) / double(pairs.size()));
    return 0;
}
