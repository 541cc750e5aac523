/*
 * Checks the rules that decide whether a filter counts as active and which records a selection
 * stands for. A selection is a set of ids, resolved first from the visible page and then from a
 * cache of records seen earlier. The cache tests cover how that store is kept to one record per id
 * when newer copies arrive.
 */
#include "app/SelectionRules.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace orvalis;

namespace {
// The filename follows from the id, so two records of one id differ only in their rating.
ImageRecord rec(int64_t id, int rating = 0)
{
    ImageRecord r;
    r.id = id;
    r.filename = QStringLiteral("f%1.jpg").arg(id);
    r.rating = rating;
    return r;
}
}  // namespace

TEST(SelectionRules, FilterActivity)
{
    // Values that restrict nothing: a query of white space only, or a minimum size of 0.
    const std::pair<const char *, std::function<void(SearchFilter &)>> cases[] = {
        {"empty", [](SearchFilter &) {}},
        {"sort only", [](SearchFilter &f) { f.sortOption = SearchFilter::SortOption::filenameAsc; }},
        {"blank query", [](SearchFilter &f) { f.query = " \n "; }},
        {"minWidth 0", [](SearchFilter &f) { f.minWidth = 0; }},
        {"minPixelCount 0", [](SearchFilter &f) { f.minPixelCount = 0; }},
        {"empty person", [](SearchFilter &f) { f.personName = QString(); }},
    };
    for (const auto &[name, change] : cases) {
        SearchFilter f;
        change(f);
        EXPECT_FALSE(isFilterActive(f)) << name;
    }
    // For these fields being set is enough, even to 0, false or an empty string. A minimum rating
    // of 0 is active where a minimum width of 0 is not, and a person's name of one space is not
    // trimmed away.
    const std::pair<const char *, std::function<void(SearchFilter &)>> active[] = {
        {"query", [](SearchFilter &f) { f.query = " a "; }},
        {"minRating 0", [](SearchFilter &f) { f.minRating = 0; }},
        {"person of one space", [](SearchFilter &f) { f.personName = QString(" "); }},
        {"empty colour label", [](SearchFilter &f) { f.colorLabel = QString(); }},
        {"pick flag 0", [](SearchFilter &f) { f.pickFlag = 0; }},
        {"onlyColored false", [](SearchFilter &f) { f.onlyColored = false; }},
        {"trash view alone", [](SearchFilter &f) { f.isTrashView = true; }},
        {"collection", [](SearchFilter &f) { f.collectionId = 1; }},
        {"orientation", [](SearchFilter &f) { f.orientation = SearchFilter::OrientationFilter::square; }},
        {"end date", [](SearchFilter &f) { f.endDate = Timestamp{0}; }},
    };
    for (const auto &[name, change] : active) {
        SearchFilter f;
        change(f);
        EXPECT_TRUE(isFilterActive(f)) << name;
    }
}

TEST(SelectionRules, SelectedImagesPreferThePage)
{
    const QList<ImageRecord> page{rec(1), rec(2), rec(3)};
    // The cache alone never selects anything; without ids the result is empty.
    EXPECT_TRUE(resolveSelectedImages(page, {}, {rec(1)}).isEmpty());

    const auto both = resolveSelectedImages(page, {3, 1}, {});
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].id, 1) << "page order";
    EXPECT_EQ(both[1].id, 3);

    // 1 on the page (the cache has an older copy), 4 only in the cache, 9 nowhere.
    const QList<ImageRecord> cache{rec(1, 5), rec(4)};
    const auto merged = resolveSelectedImages(page, {1, 4, 9}, cache);
    ASSERT_EQ(merged.size(), 2);
    // Looked up by id, so the test does not fix where cached records stand in relation to the
    // page's.
    for (const ImageRecord &r : merged) {
        if (r.id == 1) {
            EXPECT_EQ(r.rating, 0) << "the page's copy wins";
        } else {
            EXPECT_EQ(r.id, 4);
        }
    }
    EXPECT_EQ(resolveSelectedImages({}, {4}, cache).size(), 1);
}

TEST(SelectionRules, CacheUpdates)
{
    QList<ImageRecord> cache;
    putFocusedRecordIntoCache(cache, rec(1));
    putFocusedRecordIntoCache(cache, rec(2));
    // The second copy of id 1 replaces the first in its old place, so the cache still has two
    // entries in the same order.
    putFocusedRecordIntoCache(cache, rec(1, 4));
    ASSERT_EQ(cache.size(), 2);
    EXPECT_EQ(cache[0], rec(1, 4));
    EXPECT_EQ(cache[1], rec(2));

    // Ids 1 and 2 meet 3, 3 and 2, which leaves three records.
    const auto merged = mergedSelectionCache(cache, {rec(3, 1), rec(3, 2), rec(2, 5)});
    ASSERT_EQ(merged.size(), 3);
    for (const ImageRecord &r : merged) {
        if (r.id == 3) {
            EXPECT_EQ(r.rating, 2) << "last of one id wins";
        }
        if (r.id == 2) {
            EXPECT_EQ(r.rating, 5);
        }
    }
}
