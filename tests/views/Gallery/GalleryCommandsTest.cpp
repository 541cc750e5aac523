/*
 * Checks the gallery's view model together with the commands object it hands out, both working on
 * one shared state. Keys, confirmations, sort order and display texts go through the view, while
 * marks, tags, albums and searches go through the commands, so tests often act on one and observe
 * the other. Effects that complete later are awaited by running the returned task or by polling
 * the status message or the database. One further test needs no state and checks how scores are
 * rounded into percentages.
 */
#include "testing/DatabaseTestSupport.hpp"
#include "testing/StateLibrary.hpp"
#include "views/Gallery/GalleryCommands.hpp"
#include "views/Gallery/GalleryTexts.hpp"
#include "views/Gallery/GalleryViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::waitUntil;

namespace {

// Holds one view model per test and reaches the commands through it, so both sides see the same
// focus and selection.
class GalleryCommandsTest : public test::StateLibrary {
protected:
    // One call is enough to connect both, since the commands come from this view and are not given
    // the state separately.
    GalleryCommandsTest() { view.setAppState(&state); }
    // Runs before `view` and the inherited state are destroyed, so tasks still in the queue finish
    // with their objects in place.
    ~GalleryCommandsTest() override { test::drainPendingTasks(); }

    // The records go into the database as well as into the state: the page feeds navigation and
    // selection, while the rows let tests verify what was stored. With count 2 the page holds
    // g0.jpg and g1.jpg, and both totals are 2.
    QList<ImageRecord> loadPage(int count)
    {
        QList<ImageRecord> records;
        for (int i = 0; i < count; ++i)
            records.append(add(QStringLiteral("g%1.jpg").arg(i)));
        state.setImages(records);
        state.setFilteredTotalCount(count);
        state.setTotalImageCount(count);
        return records;
    }
    // Reads the stored value and not the page held by the state. An id without a row would
    // dereference an empty result.
    int ratingOf(const ImageRecord &r) { return state.database()->fetchImage(r.id)->rating; }
    // Sends the key through the view, the entry point that also knows about text input. The result
    // says whether the key was taken, which can be true even when nothing changed.
    bool key(int k, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier, bool typing = false)
    {
        return view.handleKeyPress(GalleryKeyPress{k, text, mods}, typing);
    }

    // Must stay declared above `commands`: members are initialized in declaration order, and the
    // reference is obtained from this object.
    GalleryViewModel view;
    // Bound before the constructor body runs, so commands() has to deliver a valid object even
    // before the view has a state. The reference is usable as long as `view` lives.
    GalleryCommands &commands = *view.commands();
};

}  // namespace

TEST_F(GalleryCommandsTest, AddToAlbumFromTileReportsFailureAndSuccess)
{
    const auto records = loadPage(2);
    const int64_t collection = state.database()->createCollection("C", std::nullopt, "#000000");
    // The optional fields stay empty; what matters here is the returned id, which is used for the
    // valid insert and, raised by 100, for the failing one.
    const int64_t album =
        state.database()->createAlbum(collection, std::nullopt, "Urlaub", std::nullopt, "#10B981", false, std::nullopt);

    runTask(commands.addToAlbumTask(records.at(0), album));
    EXPECT_EQ(state.statusMessage(), "Bild zum Album hinzugefügt");
    EXPECT_TRUE(state.database()->fetchAlbumImageIds(album).contains(records.at(0).id));

    // An album that does not exist fails the insert: the error is reported, not success.
    runTask(commands.addToAlbumTask(records.at(1), album + 100));
    EXPECT_TRUE(state.statusMessage().startsWith("Album-Fehler: ")) << state.statusMessage().toStdString();

    state.database()->close();
    runTask(commands.addToAlbumTask(records.at(1), album));
    // The task turns the failure into a message with the same "Album-Fehler: " prefix as the
    // rejected insert, so a caller sees an error text and not an exception.
    EXPECT_EQ(state.statusMessage(), "Album-Fehler: Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(GalleryCommandsTest, KeyMarksGoToSelectionTileMarksToTheirTile)
{
    const auto r = loadPage(4);
    state.setSelectedImageIds({r[0].id, r[1].id, r[2].id});
    // Focus and selection are deliberately disjoint, so a mark that reached the wrong target would
    // show in r[3].
    state.setSelectedImage(r[3]);  // focused outside the selection

    EXPECT_TRUE(key(Qt::Key_4, "4"));
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "3 Bilder mit 4 Sternen bewertet"; }));
    EXPECT_EQ(ratingOf(r[0]), 4);
    EXPECT_EQ(ratingOf(r[2]), 4);
    EXPECT_EQ(ratingOf(r[3]), 0);

    // From a tile outside the selection the mark goes to that tile alone.
    commands.setRating(r[3].id, 2);
    // Waits on the row itself; the status text from the key press above is still a possible value
    // at this point.
    ASSERT_TRUE(waitUntil([&] { return ratingOf(r[3]) == 2; }));
    EXPECT_EQ(ratingOf(r[0]), 4);
    // From a selected tile it goes to the whole selection.
    commands.setPickFlag(r[1].id, -1);
    // Matching the beginning is enough to prove that the flag went to three records, although the
    // call named just r[1].
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage().startsWith("3 Bilder als "); }));
    EXPECT_EQ(state.database()->fetchImage(r[0].id)->pickFlag, -1);
    EXPECT_NE(state.database()->fetchImage(r[3].id)->pickFlag, -1);

    // Without ids the focused record takes the key; with neither, the key is consumed quietly.
    state.setSelectedImageIds({});
    EXPECT_TRUE(key(Qt::Key_6, "6"));
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "Farbmarkierung gesetzt"; }));
    EXPECT_EQ(state.database()->fetchImage(r[3].id)->colorLabel, QString("red"));
    state.setSelectedImage(std::nullopt);
    // A known text is planted first, so that any message caused by the key would be noticed.
    state.setStatusMessage("vorher");
    EXPECT_TRUE(key(Qt::Key_P, "p"));
    QCoreApplication::processEvents();
    EXPECT_EQ(state.statusMessage(), "vorher");

    // Ctrl+Z undoes the label through the undo stack.
    EXPECT_TRUE(key(Qt::Key_Z, "\x1a", Qt::ControlModifier));
    // The label is optional, and undo returns it to empty, the value it had before key 6 set it to
    // "red".
    ASSERT_TRUE(waitUntil([&] { return !state.database()->fetchImage(r[3].id)->colorLabel; }));
}

TEST_F(GalleryCommandsTest, TypingNeverActsOnTheGallery)
{
    const auto r = loadPage(2);
    state.setSelectedImage(r[0]);
    state.setSelectedImageIds({r[0].id});
    // Covers one key of each kind: clearing, moving, marking and deleting. All must be refused
    // while typing, so the text field can handle them.
    for (const auto &[k, text] : {std::pair{int(Qt::Key_Escape), QString("\x1b")},
                                  {int(Qt::Key_Right), QString()},
                                  {int(Qt::Key_P), QString("p")},
                                  {int(Qt::Key_Delete), QString("\x7f")}})
        EXPECT_FALSE(key(k, text, Qt::NoModifier, true));
    EXPECT_EQ(state.selectedImage()->id, r[0].id);
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{r[0].id});
    // The Delete press must not have left a confirmation open either.
    EXPECT_FALSE(view.hasImageToDelete());
}

TEST_F(GalleryCommandsTest, SelectionKeysAndDeleteConfirmations)
{
    const auto r = loadPage(3);
    EXPECT_TRUE(key(Qt::Key_Right, {}));
    EXPECT_EQ(view.focusedId(), r[0].id);
    EXPECT_TRUE(key(Qt::Key_Right, {}));
    EXPECT_EQ(view.focusedId(), r[1].id);
    // Navigation had put the focus on r[1]; toggling another record extends from there, giving a
    // selection of r[1] and r[2].
    commands.toggleMultiSelect(r[2].id);
    EXPECT_EQ(view.selectedCount(), 2);
    EXPECT_EQ(view.selectionCountText(), "2 Bilder ausgewählt");

    // Ctrl+D opens the comparison for the two selected records.
    EXPECT_TRUE(key(Qt::Key_D, "\x04", Qt::ControlModifier));
    EXPECT_TRUE(view.showComparisonSheet());
    EXPECT_TRUE(key(Qt::Key_Backspace, "\b"));
    EXPECT_TRUE(view.showBatchDeleteConfirm());
    EXPECT_FALSE(view.hasImageToDelete());

    // Taking r[2] out leaves one record, which is why the Delete below asks about a single image
    // and not a batch.
    commands.select(r[2].id);  // leaves the selection; the focus moves to the remaining record
    EXPECT_EQ(view.focusedId(), r[1].id);
    EXPECT_TRUE(key(Qt::Key_Delete, "\x7f"));
    EXPECT_EQ(view.imageToDeleteId(), r[1].id);
    view.deletePendingImage();
    EXPECT_FALSE(view.hasImageToDelete());
    const QString trashed = QStringLiteral("Bild #%1 in den Papierkorb verschoben").arg(r[1].id);
    // The message contains the record's id, so it cannot be mistaken for an earlier one.
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == trashed; }));
    EXPECT_TRUE(state.database()->fetchImage(r[1].id)->isTrashed());

    EXPECT_TRUE(key(Qt::Key_Escape, "\x1b"));
    EXPECT_EQ(view.focusedId(), -1);
    EXPECT_FALSE(key(Qt::Key_Delete, "\x7f"));
    EXPECT_FALSE(key(Qt::Key_E, "\x05", Qt::ControlModifier));
}

TEST_F(GalleryCommandsTest, QuickLookTogglesAndFollowsTheFocus)
{
    // The gallery view owns the preview; the keys move the focus it follows.
    const auto r = loadPage(2);
    const QUrl first = QUrl::fromLocalFile(mediaPath(r[0]));
    // Toggling without a focused record leaves the preview closed, with an empty URL.
    view.toggleQuickLook();
    EXPECT_TRUE(view.quickLookUrl().isEmpty()) << "nothing to preview";
    commands.select(r[0].id);
    view.toggleQuickLook();
    EXPECT_EQ(view.quickLookUrl(), first);
    // The preview is open, so moving the focus replaces its file without another toggle.
    key(Qt::Key_Right, {});
    EXPECT_EQ(view.quickLookUrl(), QUrl::fromLocalFile(mediaPath(r[1])));
    state.setSelectedImage(std::nullopt);  // the preview stays on its file
    EXPECT_EQ(view.quickLookUrl(), QUrl::fromLocalFile(mediaPath(r[1])));
    commands.select(r[1].id);
    commands.select(r[0].id);
    view.toggleQuickLook();
    EXPECT_TRUE(view.quickLookUrl().isEmpty()) << "Space again closes it";
    view.toggleQuickLook();
    EXPECT_EQ(view.quickLookUrl(), first);
    // The key handler takes Space but leaves the preview as it is; opening and closing goes
    // through toggleQuickLook().
    EXPECT_TRUE(key(Qt::Key_Space, " ")) << "the key is taken without acting twice";
    EXPECT_EQ(view.quickLookUrl(), first);
}

TEST_F(GalleryCommandsTest, PagingRequestMadeWhileAPageArrivesIsKept)
{
    // The recursive query counts i from 1 to 700 and inserts one row per step. These rows bypass
    // the state, so the reload below is needed before it shows them.
    state.database()->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
                              "INSERT INTO images (filename, date) SELECT 'data/p' || i || '.jpg', "
                              "'2024-05-01 10:00:00' FROM n;");
    runTask(state.reloadFirstPage());
    ASSERT_EQ(state.images().size(), 200);

    // The library is held busy until the first read has started, so it is still in flight
    // when the end of the gallery comes into view.
    auto inFlight = test::whileLibraryBusy(*state.database(), [&] { return state.loadMoreImages(); });
    ASSERT_TRUE(state.isLoadingMore());
    // Arrives while a page is still loading, so it has to be remembered and carried out
    // afterwards.
    view.loadMore();
    runTask(std::move(inFlight));
    ASSERT_TRUE(test::waitUntil([&] { return state.images().size() == 600 && !state.isLoadingMore(); }));
    // Lets a surplus load begin before the final count; 100 of the 700 rows are still unloaded and
    // would raise it above 600.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.images().size(), 600) << "one page for the kept request, no more";
}

TEST_F(GalleryCommandsTest, SearchSortAndPersonChangeTheQuery)
{
    const auto r = loadPage(2);
    state.setSelectedImage(r[0]);
    state.setSelectedImageIds({r[0].id});
    // Taken after the selection is set up, so the comparison covers just the search.
    const int64_t before = state.imagesQueryGeneration();
    commands.submitSearch("  ");
    EXPECT_EQ(state.searchFilter().query, "  ");
    EXPECT_FALSE(state.selectedImage());
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_GT(state.imagesQueryGeneration(), before);

    // A sort change reloads once; choosing the same sort again does not.
    const int64_t beforeSort = state.imagesQueryGeneration();
    view.setSortIndex(2);
    EXPECT_EQ(state.searchFilter().sortOption, SearchFilter::SortOption::filenameAsc);
    // The generation counts query changes: exactly one more means a single reload, and the
    // repeated call must leave it there.
    EXPECT_EQ(state.imagesQueryGeneration(), beforeSort + 1);
    view.setSortIndex(2);
    EXPECT_EQ(state.imagesQueryGeneration(), beforeSort + 1);

    SearchFilter filter = state.searchFilter();
    filter.personName = QString("  Anna ");
    state.setSearchFilter(filter);
    EXPECT_TRUE(view.showPersonIndicator());
    // The blanks around the name are trimmed for display, although the filter holds them as set.
    EXPECT_EQ(view.activePersonFilter(), "Anna");
    commands.clearPerson();
    EXPECT_FALSE(state.searchFilter().personName);
    EXPECT_EQ(state.searchFilter().sortOption, SearchFilter::SortOption::filenameAsc);

    commands.clearSearch();
    EXPECT_TRUE(state.searchFilter().query.isEmpty());
}

TEST_F(GalleryCommandsTest, TextsFollowTheState)
{
    loadPage(3);
    // Replaces the totals that loadPage() set to 3, so that loaded, total and filtered counts can
    // be told apart in the texts.
    state.setTotalImageCount(10);
    state.setFilteredTotalCount(4);
    EXPECT_EQ(view.countText(), "3 von 10 Bildern");
    SearchFilter trash;
    trash.isTrashView = true;
    state.setSearchFilter(trash);
    state.setTrashedCount(0);
    EXPECT_EQ(view.countText(), "3 von 4 Bildern");
    // The indicator keeps using the overall total of 10 in the trash view, while the banner takes
    // the trashed count, here 0.
    EXPECT_EQ(view.filterIndicatorText(), "Filter: 3 von 10");
    EXPECT_EQ(view.trashBannerText(),
              "Papierkorb (3 von 0 Bildern) – Bilder hier sind aus der Mediathek ausgeblendet.");
    EXPECT_FALSE(view.hasTrashedImages());
}

TEST(GalleryTexts, ScoreRoundsAsPrintfDoes)
{
    // 0.125 and 0.875 are exact in binary, so 12.5 and 87.5 are true ties and go to the even
    // neighbour: 12 and 88. Rounding halves up would give 13 for the first. 0.005f lies slightly
    // below 0.005 and yields 0. The pair stores the text as a pointer, so strings of different
    // lengths fit one list.
    for (const auto &[score, text] : {std::pair{0.125f, "12%"},
                                      {0.135f, "14%"},
                                      {0.8749f, "87%"},
                                      {0.875f, "88%"},
                                      {1.0f, "100%"},
                                      {0.0f, "0%"},
                                      {0.005f, "0%"}})
        EXPECT_EQ(GalleryTexts::scoreText(score), QString::fromLatin1(text)) << score;
}

TEST_F(GalleryCommandsTest, TagInputIsSplitAtCommasAsTyped)
{
    const auto r = loadPage(2);
    state.setSelectedImageIds({r[0].id, r[1].id});
    // Leading, doubled and trailing commas create empty parts, which must not become tags or
    // appear in the message.
    commands.tagSelection(",Strand, Meer,,");
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage().contains("getaggt"); }));
    EXPECT_EQ(state.statusMessage(), "2 Bilder getaggt mit: Strand,  Meer");
    EXPECT_EQ(state.database()->fetchImage(r[0].id)->tags, QString("Strand, Meer"));
}

TEST_F(GalleryCommandsTest, ViewModeIsKeptAndTileSizeSnaps)
{
    QSettings().remove("galleryViewMode");
    // A fresh view model without any state reads the stored mode, so the default can be checked
    // independently of the fixture's view.
    EXPECT_EQ(GalleryViewModel().viewMode(), "Zeitstrahl");
    view.setViewMode("Raster");
    view.setViewMode("Kacheln");
    EXPECT_EQ(view.viewMode(), "Raster");
    // A second instance sees "Raster", which shows that the choice was saved and that the rejected
    // "Kacheln" did not overwrite it.
    EXPECT_EQ(GalleryViewModel().viewMode(), "Raster");

    EXPECT_EQ(view.gridItemSize(), 180);
    // Tries both sides of a step's midpoint and both limits; 180 above is the size before any
    // change.
    for (const auto &[given, snapped] : {std::pair{100.0, 120.0}, {124.0, 120.0}, {126.0, 130.0}, {400.0, 320.0}}) {
        view.setGridItemSize(given);
        EXPECT_EQ(view.gridItemSize(), snapped) << given;
    }
}

TEST_F(GalleryCommandsTest, FindSimilarHandsTheTileToTheImageSearch)
{
    const auto r = loadPage(2);
    // Takes an id and leaves two traces in the state: the record as search source and the switch
    // to the image search section.
    commands.findSimilar(r[1].id);
    ASSERT_TRUE(state.imageSearchSource());
    EXPECT_EQ(state.imageSearchSource()->id, r[1].id);
    EXPECT_EQ(state.currentSection(), AppSection::imageSearch);
}
