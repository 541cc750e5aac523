/*
 * Checks how pairs of similar images become duplicate groups, and how groups become a cleanup
 * plan. Pairs are joined into connected components, components are matched with the stored
 * records, and the image with the most pixels in a group is the one to keep. Another image is
 * deleted only if its own score to that best image is known and high enough for the group's
 * threshold, so a chain of neighbours does not drag in distant ones. The fixture gives its tests a
 * fresh library folder and database; pure calculations run without it.
 */
#include "services/duplicates/DuplicateDetectionService.hpp"

#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "models/PixelCount.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>

using namespace orvalis;
using Service = DuplicateDetectionService;
using Group = Service::DuplicateGroup;
using Pair = VectorSearchEngine::SimilarPair;

namespace {

class DuplicateDetectionTest : public ::testing::Test {
protected:
    DuplicateDetectionTest() { db.open(lib.file("orvalis.db")); }

    // Inserts records with the given ids (by inserting and deleting fillers in between).
    ImageRecord add(int64_t id, std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt,
                    bool trashed = false)
    {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/%1.jpg").arg(id);
        r.width = width;
        r.height = height;
        int64_t made = db.insertImage(r);
        // Relies on the database not handing out a deleted id again: each filler moves the next id
        // up by one, so add(4) on an empty library inserts and deletes 1 to 3 first. Records must
        // be added in ascending order of id, or the check below fails.
        while (made < id) {
            db.deleteImages({made});
            made = db.insertImage(r);
        }
        EXPECT_EQ(made, id);
        if (trashed)
            db.trashImage(id);
        return *db.fetchImage(id);
    }

    static QList<int64_t> idsOf(const QList<ImageRecord> &records)
    {
        QList<int64_t> ids;
        for (const auto &r : records)
            ids.append(r.id);
        return ids;
    }

    void writeFile(const ImageRecord &r, qsizetype bytes)
    {
        const QString path = lib.file(r.filename);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    // Declared before db, so that the folder exists when the database is opened in it and outlives
    // the database at the end.
    test::TempLibrary lib;
    DatabaseService db;
};

Group group(QList<ImageRecord> images, float threshold, Service::PairScores scores)
{
    Group g;
    g.id = QUuid::createUuid();
    g.images = std::move(images);
    g.threshold = threshold;
    g.scores = std::move(scores);
    return g;
}

ImageRecord sized(int64_t id, std::optional<int> width, std::optional<int> height)
{
    ImageRecord r;
    r.id = id;
    r.filename = QStringLiteral("data/imported/%1.jpg").arg(id);
    r.width = width;
    r.height = height;
    return r;
}

}  // namespace

TEST(PixelCount, SaturatesAndCountsNonsenseAsZero)
{
    constexpr int intMax = std::numeric_limits<int>::max();
    EXPECT_EQ(pixelCount(4000, 3000), 12'000'000);
    // Two int sides fit into 64 bits even at their largest, about 4.6e18, so clamping shows only
    // in saturatedProduct below with its 64-bit factor.
    EXPECT_EQ(pixelCount(intMax, intMax), int64_t(intMax) * intMax);
    // Multiplied plainly, two negative sides would give +12,000,000; a negative side makes the
    // count 0 instead.
    EXPECT_EQ(pixelCount(-4000, -3000), 0);
    EXPECT_EQ(pixelCount(-1, 3000), 0);
    EXPECT_EQ(pixelCount(std::nullopt, 3000), 0);
    EXPECT_EQ(saturatedProduct(std::numeric_limits<int64_t>::max(), 2), std::numeric_limits<int64_t>::max());
}

TEST_F(DuplicateDetectionTest, PairsBecomeGroupsWithMeanScores)
{
    // Records 1 to 12 exist, number 11 in the trash; id 99 in the pairs below has no record.
    for (int64_t id = 1; id <= 12; ++id)
        add(id, 100, 100, id == 11);
    struct Case {
        const char *name;
        std::vector<Pair> pairs;
        // Expected groups, best similarity first: ids (as a set) and similarity.
        std::vector<std::pair<std::set<int64_t>, float>> groups;
    };
    // A group's similarity is the mean over the reported pairs of its component: (0.95 + 0.93) / 2
    // = 0.94 for 1-2-3, with 1-3 unreported. Scores to missing or trashed members stay in the
    // mean, so 0.95 and 0.99 give 0.97 though 11 is left out. Fewer than two remaining records
    // give no group.
    const Case cases[] = {
        {"the worked example: an unreported pair does not count", {{1, 2, 0.95f}, {2, 3, 0.93f}}, {{{1, 2, 3}, 0.94f}}},
        {"a pair reported twice keeps the larger score", {{1, 2, 0.93f}, {1, 2, 0.97f}}, {{{1, 2}, 0.97f}}},
        {"a missing record in a component of three still counts in the score",
         {{1, 2, 0.95f}, {2, 99, 0.93f}},
         {{{1, 2}, 0.94f}}},
        {"a missing record in a component of two gives no group", {{1, 99, 0.95f}}, {}},
        {"a trashed member stays out of its group", {{1, 2, 0.95f}, {2, 11, 0.99f}}, {{{1, 2}, 0.97f}}},
        {"a trashed partner leaves a pair without a group", {{4, 11, 0.99f}}, {}},
        {"groups sorted by similarity",
         {{1, 2, 0.93f}, {3, 4, 0.99f}, {5, 6, 0.95f}},
         {{{3, 4}, 0.99f}, {{5, 6}, 0.95f}, {{1, 2}, 0.93f}}},
        {"equal similarity keeps the order found", {{7, 8, 0.95f}, {5, 6, 0.95f}}, {{{7, 8}, 0.95f}, {{5, 6}, 0.95f}}},
        {"a chain is one group", {{1, 2, 0.95f}, {2, 3, 0.95f}, {3, 4, 0.95f}}, {{{1, 2, 3, 4}, 0.95f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = Service::groupsFromPairs(c.pairs, 0.92f, db);
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            const auto ids = idsOf(groups[i].images);
            EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), c.groups[i].first);
            EXPECT_NEAR(groups[i].similarity, c.groups[i].second, 1e-6);
            EXPECT_FLOAT_EQ(groups[i].threshold, 0.92f);
            EXPECT_FALSE(groups[i].id.isNull());
        }
    }
    // Breadth-first order from the first id met.
    const auto chain = Service::components({{1, 2, 0.95f}, {3, 4, 0.95f}, {2, 3, 0.95f}, {5, 1, 0.9f}});
    // From 1 the direct neighbours 2 and 5 come first, then 3 through 2 and 4 through 3. Depth
    // first would give 1, 2, 3, 4, 5.
    EXPECT_EQ(chain, (std::vector<std::vector<int64_t>>{{1, 2, 5, 3, 4}}));
}

TEST_F(DuplicateDetectionTest, AFailingStoreLeavesEveryRecordOut)
{
    add(1);
    add(2);
    // Both records were stored, but a closed database returns neither, so the pair ends without
    // members and without a group.
    db.close();
    EXPECT_TRUE(Service::groupsFromPairs({{1, 2, 0.95f}}, 0.92f, db).empty());
}

TEST_F(DuplicateDetectionTest, SearchOverTheIndex)
{
    VectorSearchEngine engine;
    std::atomic<int> calls = 0;
    float last = 0;
    const auto progress = [&](float fraction) {
        ++calls;
        last = fraction;
    };
    // Not loaded: nothing, no progress.
    EXPECT_TRUE(Service::shared().findDuplicates(engine, db, 0.92f, progress).empty());
    EXPECT_EQ(calls, 0);

    add(1, 4000, 3000);
    add(2, 2000, 1500);
    add(3, 800, 600);
    // A single vector has no partner, yet the search runs and reports its end once, with the
    // fraction 1.
    engine.loadEmbeddings({{1, {1, 0, 0}, EmbeddingRecord::standardKind(), std::nullopt}});
    EXPECT_TRUE(Service::shared().findDuplicates(engine, db, 0.92f, progress).empty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, 1.0f);

    // 1 ~ 2 ~ 3, with 1 and 3 below the threshold: the exact score to the best image decides.
    const float t = 0.2f;
    engine.loadEmbeddings({{1, {1, 0, 0}, EmbeddingRecord::standardKind(), std::nullopt},
                           {2, {std::cos(t), std::sin(t), 0}, EmbeddingRecord::standardKind(), std::nullopt},
                           {3, {std::cos(2 * t), std::sin(2 * t), 0}, EmbeddingRecord::standardKind(), std::nullopt}});
    // Unit vectors at the angles 0, 0.2 and 0.4: neighbours score cos 0.2 = 0.980, the outer two
    // cos 0.4 = 0.921. The threshold cos 0.3 = 0.955 lies between, so 1-2 and 2-3 are pairs and
    // 1-3 is not.
    const float threshold = std::cos(1.5f * t);
    const auto groups = Service::shared().findDuplicates(engine, db, threshold, progress);
    ASSERT_EQ(groups.size(), 1u);
    const Group &g = groups.front();
    EXPECT_EQ(g.highestResolutionImageId(), 1);
    EXPECT_NEAR(*g.scoreBetween(1, 3), std::cos(2 * t), 1e-5);
    EXPECT_EQ(idsOf(g.removableImages()), QList<int64_t>{2});
    const auto plan = Service::computeCleanupPlan({g}, std::nullopt);
    EXPECT_EQ(idsOf(plan.imagesToDelete), QList<int64_t>{2});
    // Image 3 is in the group only through 2 and scores too low against image 1, so it is kept and
    // counted here.
    EXPECT_EQ(plan.keptAsDissimilar, 1);
}

TEST(DuplicateGroup, BestImage)
{
    struct Case {
        const char *name;
        QList<ImageRecord> images;
        std::optional<int64_t> best;
    };
    // A missing side makes the pixel count 0, so 3 with a height alone ties with 7 and 4, and the
    // smallest id wins. Plainly multiplied, -5000 x -5000 would be 25 million and beat 10 x 10.
    const Case cases[] = {
        {"largest pixel count", {sized(5, 2000, 1500), sized(9, 4000, 3000)}, 9},
        {"no sizes: the smallest id", {sized(7, {}, {}), sized(3, {}, 100), sized(4, {}, {})}, 3},
        {"equal counts: the smaller id", {sized(8, 100, 100), sized(2, 100, 100)}, 2},
        {"an overflowing size saturates instead of wrapping",
         {sized(1, 4000, 3000), sized(2, std::numeric_limits<int>::max(), std::numeric_limits<int>::max())},
         2},
        {"negative sizes count as 0", {sized(1, -5000, -5000), sized(2, 10, 10)}, 2},
        {"empty group", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        g.images = c.images;
        EXPECT_EQ(g.highestResolutionImageId(), c.best);
        EXPECT_EQ(g.inferiorImages().size(), c.best ? c.images.size() - 1 : 0);
    }
}

TEST_F(DuplicateDetectionTest, CleanupPlans)
{
    const ImageRecord big = add(1, 4000, 3000);
    const ImageRecord small = add(2, 2000, 1500);
    const ImageRecord missing = add(3, 1000, 1000);
    const ImageRecord otherBig = add(4, 300, 300);
    const ImageRecord otherSmall = add(5, 100, 100);
    writeFile(big, 5000);
    writeFile(small, 1234);
    writeFile(otherSmall, 10);
    using K = Service::PairKey;
    // The best image stands second in the first group, so it has to be found by its size. Scores
    // to that image, 1, are enough: none is given for 2-3.
    const QList<Group> groups = {
        group({small, big, missing}, 0.9f, {{K::of(1, 2), 0.95f}, {K::of(1, 3), 0.91f}}),
        group({}, 0.9f, {}),
        group({otherBig, otherSmall}, 0.9f, {{K::of(4, 5), 0.99f}}),
    };

    const auto withFiles = Service::computeCleanupPlan(groups, lib.path());
    // The empty group counts in the total but adds neither a kept nor a deleted image.
    EXPECT_EQ(withFiles.totalGroups, 3);
    EXPECT_EQ(idsOf(withFiles.keptImages), (QList<int64_t>{1, 4}));
    EXPECT_EQ(idsOf(withFiles.imagesToDelete), (QList<int64_t>{2, 3, 5}));
    // A missing file frees nothing.
    EXPECT_EQ(withFiles.freedBytes, 1234 + 10);
    EXPECT_EQ(withFiles.formattedFreedSpace(), "1 KB");

    const auto estimated = Service::computeCleanupPlan(groups, std::nullopt);
    // Without a library path the plan estimates 0.4 bytes per pixel: 2000 x 1500 gives 1,200,000,
    // 1000 x 1000 gives 400,000 and 100 x 100 gives 4,000.
    EXPECT_EQ(estimated.freedBytes, 1'200'000 + 400'000 + 4'000);

    // Files that stay in the library free nothing.
    const auto kept = Service::computeCleanupPlan(groups, lib.path(), false);
    EXPECT_EQ(idsOf(kept.imagesToDelete), (QList<int64_t>{2, 3, 5}));
    EXPECT_EQ(kept.freedBytes, 0);

    // A stored name that leaves the library is never looked at.
    QFile outside(lib.file("outside.jpg"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(QByteArray(777, 'x'));
    outside.close();
    // The copy keeps id 2, so the score to image 1 still applies. Its name climbs out of
    // data/imported to the 777-byte file, which a plain path join would count.
    ImageRecord escaping = small;
    escaping.filename = QStringLiteral("data/imported/../../outside.jpg");
    const auto refused =
        Service::computeCleanupPlan({group({big, escaping}, 0.9f, {{K::of(1, 2), 0.95f}})}, lib.path());
    EXPECT_EQ(refused.freedBytes, 0);

    // An inferior image without a known score to the best one stays.
    const auto unknown = Service::computeCleanupPlan({group({big, small}, 0.9f, {})}, std::nullopt);
    EXPECT_TRUE(unknown.imagesToDelete.isEmpty());
    EXPECT_EQ(unknown.keptAsDissimilar, 1);
}

TEST(DuplicateCleanupPlan, ByteCounts)
{
    // Units step by 1000, with a decimal comma and no trailing zeros. Rounding can carry into the
    // next unit: 999,499 rounds to 999 KB, while 999,500 would be 1000 KB and so becomes 1 MB.
    const std::map<int64_t, QString> cases = {
        {0, "0 Byte"},
        {999, "999 Byte"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {4'800'000, "4,8 MB"},
        {2'000'000, "2 MB"},
        {1'250'000'000, "1,25 GB"},
        {std::numeric_limits<int64_t>::max(), "9223,37 PB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(Service::formatByteCount(bytes), text) << bytes;
}
