/*
 * Exercises the gallery's actions object against the state and database of the fixture's base
 * class, checking the status text, the selection and the stored rows. A typical test loads a page
 * of records, sets focus and selection on the shared state, then acts through a key press or a
 * direct call. Much of the work finishes after the call returns, so a test either runs a task to
 * its end or polls until an expected message or row appears. Focus is one record and selection is
 * a set of ids; several tests turn on which of the two an action follows.
 */
#include "testing/StateLibrary.hpp"
#include "views/Gallery/GalleryActions.hpp"
#include "views/Gallery/GalleryViewModel.hpp"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSettings>

#include <thread>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::waitUntil;

namespace {

// The base class supplies the state and is built before `actions` and destroyed after it, so the
// state outlives the object bound to it.
class GalleryActionsTest : public test::StateLibrary {
protected:
    GalleryActionsTest() { actions.setStateObject(&state); }
    // A destructor body runs before members and base are destroyed, so pending tasks are drained
    // while `actions` and the state still exist.
    ~GalleryActionsTest() override { test::drainPendingTasks(); }

    // Adds `count` records named g0.jpg, g1.jpg and so on, then publishes them as the loaded page.
    // Both totals are set to the same number, so the gallery looks complete; a test that needs
    // other totals overrides them afterwards.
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
    // Fetches the row again, because an ImageRecord kept by a test is a copy taken before the
    // change. The result is dereferenced unchecked, so the record must exist and the database must
    // be open.
    int ratingOf(const ImageRecord &r) { return state.database()->fetchImage(r.id)->rating; }
    // Returns whether the gallery consumed the key. `typing` stands for a text field having the
    // input, and `text` carries what the key would insert, such as "\x1a" for Ctrl+Z.
    bool key(int k, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier, bool typing = false)
    {
        return actions.handleKeyPress(GalleryKeyPress{k, text, mods}, typing);
    }

    GalleryActions actions;
};

}  // namespace

TEST_F(GalleryActionsTest, AddToAlbumFromTileReportsFailureAndSuccess)
{
    const auto records = loadPage(2);
    // An album belongs to a collection, so the collection is created first to obtain its id.
    const int64_t collection = state.database()->createCollection("C", std::nullopt, "#000000");
    const int64_t album = state.database()->createAlbum(collection, std::nullopt, "Urlaub", std::nullopt, "#10B981",
                                                        false, std::nullopt);

    // runTask returns once the task is done, so the message can be checked directly without
    // polling.
    runTask(actions.addToAlbumTask(records.at(0), album));
    EXPECT_EQ(state.statusMessage(), "Bild zum Album hinzugefügt");
    EXPECT_TRUE(state.database()->fetchAlbumImageIds(album).contains(records.at(0).id));

    // An album that does not exist fails the insert: the error is reported, not success.
    runTask(actions.addToAlbumTask(records.at(1), album + 100));
    EXPECT_TRUE(state.statusMessage().startsWith("Album-Fehler: ")) << state.statusMessage().toStdString();

    // Closing comes last because no later step could read the database. The album id is valid
    // here, so the error stems from the connection and not from the insert.
    state.database()->close();
    runTask(actions.addToAlbumTask(records.at(1), album));
    EXPECT_EQ(state.statusMessage(), "Album-Fehler: Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(GalleryActionsTest, KeyMarksGoToSelectionTileMarksToTheirTile)
{
    const auto r = loadPage(4);
    state.setSelectedImageIds({r[0].id, r[1].id, r[2].id});
    state.setSelectedImage(r[3]);  // focused outside the selection

    EXPECT_TRUE(key(Qt::Key_4, "4"));
    // The key press returns before the ratings are written; the summary message is the signal that
    // the rows can be read.
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "3 Bilder mit 4 Sternen bewertet"; }));
    EXPECT_EQ(ratingOf(r[0]), 4);
    EXPECT_EQ(ratingOf(r[2]), 4);
    // The focused record is not among the three ids, so it keeps rating 0: a non-empty selection
    // takes precedence over the focus for key marks.
    EXPECT_EQ(ratingOf(r[3]), 0);

    // From a tile outside the selection the mark goes to that tile alone.
    actions.setRating(r[3].id, 2);
    ASSERT_TRUE(waitUntil([&] { return ratingOf(r[3]) == 2; }));
    EXPECT_EQ(ratingOf(r[0]), 4);
    // From a selected tile it goes to the whole selection.
    actions.setPickFlag(r[1].id, -1);
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage().startsWith("3 Bilder als "); }));
    EXPECT_EQ(state.database()->fetchImage(r[0].id)->pickFlag, -1);
    EXPECT_NE(state.database()->fetchImage(r[3].id)->pickFlag, -1);

    // Without ids the focused record takes the key; with neither, the key is consumed quietly.
    state.setSelectedImageIds({});
    EXPECT_TRUE(key(Qt::Key_6, "6"));
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "Farbmarkierung gesetzt"; }));
    EXPECT_EQ(state.database()->fetchImage(r[3].id)->colorLabel, QString("red"));
    state.setSelectedImage(std::nullopt);
    state.setStatusMessage("vorher");
    EXPECT_TRUE(key(Qt::Key_P, "p"));
    // Gives queued work a chance to run, so that a late message would show up before the text is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.statusMessage(), "vorher");

    // Ctrl+Z undoes the label through the undo stack.
    EXPECT_TRUE(key(Qt::Key_Z, "\x1a", Qt::ControlModifier));
    ASSERT_TRUE(waitUntil([&] { return !state.database()->fetchImage(r[3].id)->colorLabel; }));
}

TEST_F(GalleryActionsTest, TypingNeverActsOnTheGallery)
{
    const auto r = loadPage(2);
    state.setSelectedImage(r[0]);
    state.setSelectedImageIds({r[0].id});
    // The first element fixes the list's type as a pair of int and QString, which lets the others
    // be plain braces. The key constants are enum values, hence the casts to int.
    for (const auto &[k, text] : {std::pair{int(Qt::Key_Escape), QString("\x1b")}, {int(Qt::Key_Right), QString()},
                                  {int(Qt::Key_P), QString("p")}, {int(Qt::Key_Delete), QString("\x7f")}})
        EXPECT_FALSE(key(k, text, Qt::NoModifier, true));
    EXPECT_EQ(state.selectedImage()->id, r[0].id);
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{r[0].id});
    EXPECT_FALSE(actions.hasImageToDelete());
}

TEST_F(GalleryActionsTest, SelectionKeysAndDeleteConfirmations)
{
    const auto r = loadPage(3);
    // With nothing focused, Right lands on the first record; the second press moves on by one.
    EXPECT_TRUE(key(Qt::Key_Right, {}));
    EXPECT_EQ(actions.focusedId(), r[0].id);
    EXPECT_TRUE(key(Qt::Key_Right, {}));
    EXPECT_EQ(actions.focusedId(), r[1].id);
    // The focused r[1] counts as part of the selection once r[2] is toggled in, which makes two.
    actions.toggleMultiSelect(r[2].id);
    EXPECT_EQ(actions.selectedCount(), 2);
    EXPECT_EQ(actions.selectionCountText(), "2 Bilder ausgewählt");

    EXPECT_TRUE(key(Qt::Key_D, "\x04", Qt::ControlModifier));
    EXPECT_TRUE(actions.showComparisonSheet());
    // With two records selected, Backspace asks for the batch confirmation and leaves the
    // single-image one unset.
    EXPECT_TRUE(key(Qt::Key_Backspace, "\b"));
    EXPECT_TRUE(actions.showBatchDeleteConfirm());
    EXPECT_FALSE(actions.hasImageToDelete());

    actions.select(r[2].id);  // leaves the selection; the focus moves to the remaining record
    EXPECT_EQ(actions.focusedId(), r[1].id);
    EXPECT_TRUE(key(Qt::Key_Delete, "\x7f"));
    EXPECT_EQ(actions.imageToDeleteId(), r[1].id);
    // The pending id is cleared at once, while the move to the trash completes later and is
    // awaited through its message.
    actions.deletePendingImage();
    EXPECT_FALSE(actions.hasImageToDelete());
    const QString trashed = QStringLiteral("Bild #%1 in den Papierkorb verschoben").arg(r[1].id);
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == trashed; }));
    // Trashing marks the row and keeps it, so it can still be fetched by id.
    EXPECT_TRUE(state.database()->fetchImage(r[1].id)->isTrashed());

    EXPECT_TRUE(key(Qt::Key_Escape, "\x1b"));
    // -1 stands for no focus. Delete and Ctrl+E then have no target and are reported as not
    // consumed.
    EXPECT_EQ(actions.focusedId(), -1);
    EXPECT_FALSE(key(Qt::Key_Delete, "\x7f"));
    EXPECT_FALSE(key(Qt::Key_E, "\x05", Qt::ControlModifier));
}

TEST_F(GalleryActionsTest, QuickLookTogglesAndFollowsTheFocus)
{
    // The gallery view owns the preview; the keys move the focus it follows.
    GalleryViewModel view;
    // The view and the fixture's `actions` share one state, which is how a key handled by one
    // moves the preview of the other.
    view.setAppStateObject(&state);
    const auto r = loadPage(2);
    const QUrl first = QUrl::fromLocalFile(mediaPath(r[0]));
    view.toggleQuickLook();
    EXPECT_TRUE(view.quickLookUrl().isEmpty()) << "nothing to preview";
    actions.select(r[0].id);
    view.toggleQuickLook();
    EXPECT_EQ(view.quickLookUrl(), first);
    key(Qt::Key_Right, {});
    EXPECT_EQ(view.quickLookUrl(), QUrl::fromLocalFile(mediaPath(r[1])));
    state.setSelectedImage(std::nullopt);  // the preview stays on its file
    EXPECT_EQ(view.quickLookUrl(), QUrl::fromLocalFile(mediaPath(r[1])));
    // Focus was cleared above, so these calls set it again and end on r[0], the file expected when
    // the preview reopens.
    actions.select(r[1].id);
    actions.select(r[0].id);
    view.toggleQuickLook();
    EXPECT_TRUE(view.quickLookUrl().isEmpty()) << "Space again closes it";
    view.toggleQuickLook();
    EXPECT_EQ(view.quickLookUrl(), first);
    EXPECT_TRUE(key(Qt::Key_Space, " ")) << "the key is taken without acting twice";
    EXPECT_EQ(view.quickLookUrl(), first);
}

TEST_F(GalleryActionsTest, PagingRequestMadeWhileAPageArrivesIsKept)
{
    GalleryViewModel view;
    view.setAppStateObject(&state);
    // Inserts 700 rows, enough for the three pages of 200 expected below plus a remainder of 100
    // that would reveal one load too many.
    state.database()->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
                              "INSERT INTO images (filename, date) SELECT 'data/p' || i || '.jpg', "
                              "'2024-05-01 10:00:00' FROM n;");
    runTask(state.reloadFirstPage());
    ASSERT_EQ(state.images().size(), 200);

    // The library is held busy until the first read has started, so it is still in flight
    // when the end of the gallery comes into view.
    QSemaphore held, release;
    std::thread holder([&] {
        state.database()->inTransactionForTesting([&] {
            held.release();
            release.acquire();
            return 0;
        });
    });
    held.acquire();
    auto inFlight = state.loadMoreImages();
    // Must come before join(): the holder thread waits for this inside its transaction, and
    // joining first would block forever.
    release.release();
    holder.join();
    // Confirms the precondition; with no load running, loadMore() would not exercise the kept
    // request.
    ASSERT_TRUE(state.isLoadingMore());
    view.loadMore();
    runTask(std::move(inFlight));
    // 200 from the first page, 200 from the load in flight and 200 from the request made meanwhile
    // give 600.
    ASSERT_TRUE(test::waitUntil([&] { return state.images().size() == 600 && !state.isLoadingMore(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(state.images().size(), 600) << "one page for the kept request, no more";
}

TEST_F(GalleryActionsTest, SearchSortAndPersonChangeTheQuery)
{
    const auto r = loadPage(2);
    state.setSelectedImage(r[0]);
    state.setSelectedImageIds({r[0].id});
    const int64_t before = state.imagesQueryGeneration();
    // A query of blanks is stored as typed, and submitting it still clears focus and selection and
    // advances the generation.
    actions.submitSearch("  ");
    EXPECT_EQ(state.searchFilter().query, "  ");
    EXPECT_FALSE(state.selectedImage());
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_GT(state.imagesQueryGeneration(), before);

    // A sort change reloads once; choosing the same sort again does not.
    const int64_t beforeSort = state.imagesQueryGeneration();
    actions.setSortIndex(2);
    EXPECT_EQ(state.searchFilter().sortOption, SearchFilter::SortOption::filenameAsc);
    EXPECT_EQ(state.imagesQueryGeneration(), beforeSort + 1);
    actions.setSortIndex(2);
    EXPECT_EQ(state.imagesQueryGeneration(), beforeSort + 1);

    // Starts from the current filter so the sort chosen above survives, which the check after
    // clearPerson() relies on.
    SearchFilter filter = state.searchFilter();
    filter.personName = QString("  Anna ");
    state.setSearchFilter(filter);
    EXPECT_TRUE(actions.showPersonIndicator());
    EXPECT_EQ(actions.activePersonFilter(), "Anna");
    actions.clearPerson();
    EXPECT_FALSE(state.searchFilter().personName);
    EXPECT_EQ(state.searchFilter().sortOption, SearchFilter::SortOption::filenameAsc);

    actions.clearSearch();
    EXPECT_TRUE(state.searchFilter().query.isEmpty());
}

TEST_F(GalleryActionsTest, TextsFollowTheState)
{
    loadPage(3);
    // Three different numbers follow, so each text reveals its source: 3 loaded, 10 in total, 4
    // filtered and, further down, 0 trashed. Outside the trash view the count is set against the
    // total; inside it, against the filtered count.
    state.setTotalImageCount(10);
    state.setFilteredTotalCount(4);
    EXPECT_EQ(actions.countText(), "3 von 10 Bildern");
    SearchFilter trash;
    trash.isTrashView = true;
    state.setSearchFilter(trash);
    state.setTrashedCount(0);
    EXPECT_EQ(actions.countText(), "3 von 4 Bildern");
    EXPECT_EQ(actions.filterIndicatorText(), "Filter: 3 von 10");
    EXPECT_EQ(actions.trashBannerText(),
              "Papierkorb (3 von 0 Bildern) – Bilder hier sind aus der Mediathek ausgeblendet.");
    EXPECT_FALSE(actions.hasTrashedImages());
}

TEST_F(GalleryActionsTest, TagInputIsSplitAtCommasAsTyped)
{
    const auto r = loadPage(2);
    state.setSelectedImageIds({r[0].id, r[1].id});
    // Splitting gives "", "Strand", " Meer", "", "" and the empty parts are dropped. The message
    // joins the rest with ", " and keeps the typed blank, hence two spaces; the stored tags have
    // one.
    actions.tagSelection(",Strand, Meer,,");
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage().contains("getaggt"); }));
    EXPECT_EQ(state.statusMessage(), "2 Bilder getaggt mit: Strand,  Meer");
    EXPECT_EQ(state.database()->fetchImage(r[0].id)->tags, QString("Strand, Meer"));
}

TEST_F(GalleryActionsTest, ViewModeIsKeptAndTileSizeSnaps)
{
    // The view mode persists in the settings, so a value left by an earlier run would hide the
    // default.
    QSettings().remove("galleryViewMode");
    EXPECT_EQ(GalleryActions().viewMode(), "Zeitstrahl");
    actions.setViewMode("Raster");
    // An unknown mode is ignored, so the previous one stays both here and in a newly built object.
    actions.setViewMode("Kacheln");
    EXPECT_EQ(actions.viewMode(), "Raster");
    EXPECT_EQ(GalleryActions().viewMode(), "Raster");

    EXPECT_EQ(actions.gridItemSize(), 180);
    // Sizes snap to steps of 10 and are held between 120 and 320: 124 goes down to 120, 126 up to
    // 130, 100 and 400 to the nearer limit.
    for (const auto &[given, snapped] : {std::pair{100.0, 120.0}, {124.0, 120.0}, {126.0, 130.0}, {400.0, 320.0}}) {
        actions.setGridItemSize(given);
        EXPECT_EQ(actions.gridItemSize(), snapped) << given;
    }
}

TEST_F(GalleryActionsTest, FindSimilarHandsTheTileToTheImageSearch)
{
    const auto r = loadPage(2);
    actions.findSimilar(r[1].id);
    // Stops the test if no source was set, since the next line dereferences it.
    ASSERT_TRUE(state.imageSearchSource());
    EXPECT_EQ(state.imageSearchSource()->id, r[1].id);
    EXPECT_EQ(state.currentSection(), AppSection::imageSearch);
}
