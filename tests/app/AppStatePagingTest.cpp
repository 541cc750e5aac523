/*
 * Reads a library page by page through AppState and checks which records end up in the list, what
 * the status says and whether more pages are expected. The first tests cover the pure rules for
 * month keys and page windows; the others fill a database with dated records and load the first
 * page, further pages or a jump to a month. Reads started while the library is held busy show what
 * happens when the list changes before a page arrives. The last test covers the starting values
 * and change signals of the state's fields.
 */
#include "app/AppState.hpp"
#include "app/PagingRules.hpp"

#include "testing/DatabaseTestSupport.hpp"
#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class PagingTest : public ::testing::Test {
protected:
    void openWith(int count)
    {
        // Opens the store directly and sets the open flag and the total by hand, so no app start
        // and no first page load are involved.
        state.database()->open(lib.file("orvalis.db"));
        for (int i = 1; i <= count; ++i) {
            ImageRecord r;
            r.filename = QStringLiteral("data/imported/2024/01/01/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            // Ten records a month, newest last.
            r.date = QStringLiteral("20%1-%2-01 10:00:00")
                         .arg(10 + (i - 1) / 120)
                         .arg(((i - 1) / 10) % 12 + 1, 2, 10, QLatin1Char('0'));
            // Every second record is a favourite, so 30 records contain 15.
            r.isFavorite = i % 2 == 0;
            state.database()->insertImage(r);
        }
        state.setIsDatabaseOpen(true);
        state.setTotalImageCount(count);
    }

    // Declared before state, so the state is destroyed while its folder still exists.
    test::TempLibrary lib;
    AppState state;
};

}  // namespace

TEST(PagingRules, MonthKeys)
{
    struct Case {
        std::optional<QString> date, createdAt;
        const char *key;
    };
    // date decides as soon as it is present, even when empty; createdAt counts only without it.
    // The key is the first seven characters, given a month from 1 to 12. "2024-3-15" is cut to
    // "2024-3-", which still yields year and month, so the cut text itself becomes the key.
    const Case cases[] = {
        {QString("2024-03-15 10:00:00"), std::nullopt, "2024-03"},
        {std::nullopt, QString("2023-12-01 08:00:00"), "2023-12"},
        {QString("2024-13-01"), std::nullopt, "unknown"},
        {QString("2024-00-01"), std::nullopt, "unknown"},
        {QString(""), QString("2023-12-01 08:00:00"), "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
        {QString("2024-3-15"), std::nullopt, "2024-3-"},  // two pieces once the empty one is dropped
        {QString("abcd-05"), std::nullopt, "unknown"},
    };
    for (const auto &c : cases) {
        ImageRecord r;
        r.date = c.date;
        r.createdAt = c.createdAt;
        EXPECT_EQ(monthKey(r), c.key) << c.date.value_or("-").toStdString();
    }
    // A month that occurs twice is added up: 2 + 3 = 5.
    const auto map = monthCountMap({{"2024-01", 2}, {"unknown", 1}, {"2024-01", 3}});
    EXPECT_EQ(map.value("2024-01"), 5);
    EXPECT_EQ(map.value("unknown"), 1);
    EXPECT_EQ(furtherPageWindow(0, 200).limit, 200);
    // A further page starts 50 records before the end of the list: 200 shown gives offset 150 and
    // limit 250, which ends at 400, one full page on. The records read twice must not be appended
    // again.
    EXPECT_EQ(furtherPageWindow(200, 200).offset, 150);
    EXPECT_EQ(furtherPageWindow(200, 200).limit, 250);
}

TEST_F(PagingTest, NothingHappensWhileClosed)
{
    // The database was never opened, so none of the three calls may start a query, and the
    // generation stays at 0.
    runTask(state.reloadFirstPage());
    runTask(state.loadMoreImages());
    runTask(state.refreshTimelineMonthCounts());
    EXPECT_EQ(state.imagesQueryGeneration(), 0);
    EXPECT_EQ(state.statusMessage(), "Bereit");
}

TEST_F(PagingTest, ExactlyOnePageHasNoMore)
{
    openWith(200);
    runTask(state.reloadFirstPage());
    EXPECT_EQ(state.images().size(), 200);
    // A full page is not taken as a sign of more: with 200 of 200 records loaded there is nothing
    // left.
    EXPECT_FALSE(state.hasMoreImages());
    EXPECT_EQ(state.statusMessage(), "200 Bilder im Archiv (200 angezeigt)");
    EXPECT_EQ(state.timelineMonthCounts().value("2010-01"), 10);
}

TEST_F(PagingTest, FurtherPageAppendsOnlyNewRecords)
{
    openWith(201);
    runTask(state.reloadFirstPage());
    EXPECT_TRUE(state.hasMoreImages());
    QSignalSpy inserted(state.imagesModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(state.imagesModel(), &QAbstractItemModel::modelReset);
    // The window starts at 150 and returns 51 records. 50 of them are already shown, so a single
    // row is inserted.
    runTask(state.loadMoreImages());
    EXPECT_EQ(state.images().size(), 201);
    EXPECT_FALSE(state.hasMoreImages());
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0) << "pages are appended, not reset";
    EXPECT_EQ(state.statusMessage(), "201 von 201 Bildern geladen");
    EXPECT_FALSE(state.isLoadingMore());

    // Nothing new: no more pages and no status text.
    state.setHasMoreImages(true);
    state.setStatusMessage("x");
    runTask(state.loadMoreImages());
    EXPECT_FALSE(state.hasMoreImages());
    EXPECT_EQ(state.statusMessage(), "x");
}

TEST_F(PagingTest, FilteredTextsAndPersonAndReset)
{
    openWith(30);
    SearchFilter favourites;
    favourites.onlyFavorites = true;
    state.setSearchFilter(favourites);
    runTask(state.reloadFirstPage());
    EXPECT_EQ(state.statusMessage(), "15 von 15 Bildern gefunden (gefiltert)");
    EXPECT_EQ(state.filteredTotalCount(), 15);

    runTask(state.showPersonPhotos("Ana"));
    EXPECT_EQ(state.statusMessage(), "0 Fotos von 'Ana'");
    EXPECT_EQ(state.searchFilter().personName, QString("Ana"));

    // Banner, section and person filter are all away from their defaults here, so the reset has to
    // bring back each of them.
    state.setSimilarSearchBannerTitle(QString("Ähnlich"));
    state.setCurrentSection(AppSection::map);
    runTask(state.resetViewAndShowAll());
    EXPECT_EQ(state.statusMessage(), "30 Bilder geladen (alle Filter zurückgesetzt)");
    EXPECT_FALSE(state.similarSearchBannerTitle());
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_EQ(state.images().size(), 30);
}

TEST_F(PagingTest, StaleFurtherPageIsDropped)
{
    openWith(450);
    runTask(state.reloadFirstPage());
    // Start a further page and then a first-page load (braces keep the order); the further page
    // belongs to the old generation and must write nothing.
    auto [further, first] = test::whileLibraryBusy(*state.database(), [&] {
        // The elements of a braced list are evaluated from left to right; as ordinary function
        // arguments the two loads could start in either order.
        return std::pair{state.loadMoreImages(), state.reloadFirstPage()};
    });
    runTask(std::move(further));
    runTask(std::move(first));
    // An appended page would make 400. The loading flag must be cleared even though the page was
    // dropped, or no further page could follow.
    EXPECT_EQ(state.images().size(), 200);
    EXPECT_FALSE(state.isLoadingMore());
    EXPECT_TRUE(state.hasMoreImages());
}

TEST_F(PagingTest, FurtherPageReadWhileTheListChangedReadsAgainFromItsEnd)
{
    openWith(450);
    runTask(state.reloadFirstPage());
    const QList<ImageRecord> firstPage = state.images();
    // The page is read for 200 shown items; the list has 100 when it comes back, as when a
    // first page comes in during the read. Appending it would leave a gap (or, read for an
    // empty list, end the paging after the first page).
    auto further = test::whileLibraryBusy(*state.database(), [&] {
        auto started = state.loadMoreImages();
        // The read for 200 items begins at record 150, so after this cut records 100 to 149 would
        // be missing. Reading again for 100 items covers 50 to 299 and brings the list to 300.
        state.setImages(firstPage.mid(0, 100));
        return started;
    });
    runTask(std::move(further));
    ASSERT_EQ(state.images().size(), 300);
    QList<int64_t> ids;
    for (const ImageRecord &r : state.images())
        ids.append(r.id);
    // Loads the first 400 records in the regular way as a reference; the first 300 ids must agree
    // in order, without a gap or a repeat.
    runTask(state.reloadFirstPage());
    runTask(state.loadMoreImages());
    QList<int64_t> expected;
    for (qsizetype i = 0; i < 300; ++i)
        expected.append(state.images()[i].id);
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(state.hasMoreImages());
}

TEST_F(PagingTest, SelectedImageRefreshedFromFirstPage)
{
    openWith(5);
    runTask(state.reloadFirstPage());
    ImageRecord focused = state.images().front();
    state.setSelectedImage(focused);
    ImageRecord changed = focused;
    changed.rating = 4;
    // Changed in the store only, so the new rating can reach the focused image through the reload
    // alone.
    state.database()->updateImage(changed);
    // An image that is not on the first page stays focused as it is; the reload does not clear it.
    ImageRecord offPage;
    offPage.id = 999;
    offPage.filename = "x.jpg";
    runTask(state.reloadFirstPage());
    EXPECT_EQ(state.selectedImage()->rating, 4);
    state.setSelectedImage(offPage);
    runTask(state.reloadFirstPage());
    EXPECT_EQ(state.selectedImage()->id, 999);
}

TEST_F(PagingTest, TimelineJump)
{
    openWith(1000);
    runTask(state.reloadFirstPage());
    // Newest first: the first page holds the last 200 records; 2010-01 is the oldest month.
    EXPECT_FALSE(runTask(state.loadPagesUntilMonth(QString("2010-01"), 0)));
    EXPECT_EQ(state.images().size(), 200) << "no page read with maxPages 0";
    EXPECT_TRUE(runTask(state.loadPagesUntilMonth(QString("2010-01"), 500)));
    // The oldest month fills the last ten places, so four further pages are read, well within the
    // budget of 500.
    EXPECT_EQ(state.images().size(), 1000);
    // Everything is loaded by now, so the search for a month that does not exist ends with false.
    EXPECT_FALSE(runTask(state.loadPagesUntilMonth(QString("1999-01"), 500)));
}

TEST_F(PagingTest, TimelineJumpAwaitsAReadInFlight)
{
    openWith(1000);
    runTask(state.reloadFirstPage());
    // A read is in flight when the jump starts; with a budget of one page the jump must still
    // get to read a page of its own.
    auto inFlight = test::whileLibraryBusy(*state.database(), [&] { return state.loadMoreImages(); });
    // Confirms that the read is under way; otherwise the jump would have nothing to wait for.
    EXPECT_TRUE(state.isLoadingMore());
    // 2013-09 lies in the third page (records 441 to 450 of 1000, newest first).
    const bool found = runTask(state.loadPagesUntilMonth(QString("2013-09"), 1));
    runTask(std::move(inFlight));
    EXPECT_TRUE(found);
    // 200 shown, 200 from the read in flight and 200 from the jump's own page. Record 450 stands
    // at place 551, so a jump that spent its budget on the foreign read would stop at 400 without
    // finding it.
    EXPECT_EQ(state.images().size(), 600);
}

TEST(AppStateFields, InitialValuesAndChangeRule)
{
    AppState state;
    EXPECT_EQ(state.statusMessage(), "Bereit");
    EXPECT_TRUE(state.hasMoreImages());
    EXPECT_EQ(state.pageSize(), 200);
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_FALSE(state.isFilterActive());
    EXPECT_FALSE(state.database()->isOpen());
    EXPECT_TRUE(state.selectedImages().isEmpty());

    QSignalSpy status(&state, &AppState::statusMessageChanged);
    // Writing the value already present sends no signal.
    state.setStatusMessage("Bereit");
    EXPECT_EQ(status.count(), 0);
    QSignalSpy settings(&state, &AppState::settingsChanged);
    state.setSettings(state.settings());
    EXPECT_EQ(settings.count(), 1) << "settings always notify";

    ImageRecord a;
    a.id = 1;
    a.filename = "a.jpg";
    QSignalSpy selected(&state, &AppState::selectedImageChanged);
    QSignalSpy cache(&state, &AppState::selectedImagesCacheChanged);
    // The second write brings the same image: no further change of the focus, but the cache is
    // announced again.
    state.setSelectedImage(a);
    state.setSelectedImage(a);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(cache.count(), 2) << "the cache is refreshed on every write";
    // Clearing the focus does not empty the cache; the last image stays in it.
    state.setSelectedImage(std::nullopt);
    EXPECT_EQ(state.selectedImagesCache().size(), 1);
}
