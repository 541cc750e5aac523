/*
 * Sets favourites, ratings, colour labels and pick flags through AppState and compares every place
 * that holds a mark: the store, the loaded page, the focused image, the sidecar and the status
 * text. The setters are tasks; the tests run them to their end with runTask, whereas undo only
 * starts its work, so its outcome is waited for through the event loop. Further tests cover
 * failing writes, items that drop out of the page because they no longer match the filter, and
 * selections that include items not loaded. The last one destroys the state while its writes are
 * under way.
 */
#include "testing/Patience.hpp"
#include "testing/StateLibrary.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "testing/WaitUntil.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class MarksTest : public test::StateLibrary {
protected:
    QList<ImageRecord> loadFive()
    {
        // The returned records are copies from before any change. Tests pass them on as outdated
        // input and compare the page against them. Page and total are set by hand, without a
        // query.
        QList<ImageRecord> records;
        for (int i = 0; i < 5; ++i)
            records.append(add(QStringLiteral("m%1.jpg").arg(i)));
        state.setImages(records);
        state.setFilteredTotalCount(5);
        return records;
    }
    // Lets the task started by an undo step run to its end.
    void settle(const QString &until)
    {
        // Undo hands out no task to await, so the status text serves as the sign that it is done.
        // After the time limit this returns without a failure of its own; the caller's check of
        // the text then reports it.
        QElapsedTimer timer;
        timer.start();
        while (state.statusMessage() != until && timer.elapsed() < test::kEventLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

}  // namespace

TEST_F(MarksTest, SingleSettersWriteStorePageSidecarAndTexts)
{
    const auto records = loadFive();
    const ImageRecord r = records.at(0);
    // The focused image is a copy beside the page, so each setter has to update both.
    state.setSelectedImage(r);

    runTask(state.toggleFavorite(r));
    EXPECT_EQ(state.statusMessage(), "Zu Favoriten hinzugefügt");
    EXPECT_TRUE(state.database()->fetchImage(r.id)->isFavorite);
    EXPECT_TRUE(state.images().at(0).isFavorite);
    EXPECT_TRUE(state.selectedImage()->isFavorite);
    EXPECT_TRUE(QFileInfo::exists(sidecarPath(r)));
    // Passes the page's record and not r, because r still says that the image is no favourite.
    runTask(state.toggleFavorite(state.images().at(0)));
    EXPECT_EQ(state.statusMessage(), "Aus Favoriten entfernt");

    // A successful rating sets no text of its own, so the marker text has to survive.
    state.setStatusMessage("vorher");
    runTask(state.setRating(4, r));
    EXPECT_EQ(state.statusMessage(), "vorher");
    EXPECT_EQ(state.database()->fetchImage(r.id)->rating, 4);

    runTask(state.setColorLabel(QString("red"), r));
    EXPECT_EQ(state.statusMessage(), "Farbmarkierung gesetzt");
    EXPECT_EQ(state.images().at(0).colorLabel, QString("red"));
    runTask(state.setColorLabel(std::nullopt, r));
    EXPECT_EQ(state.statusMessage(), "Farbmarkierung entfernt");

    // 0 is a stored value and not the same as no flag: an empty optional would not compare equal
    // to 0 in the checks below.
    runTask(state.setPickFlag(0, r));
    EXPECT_EQ(state.statusMessage(), "Status: Ohne Kennzeichnung");
    EXPECT_EQ(state.images().at(0).pickFlag, 0);
    EXPECT_EQ(state.database()->fetchImage(r.id)->pickFlag, 0);
    runTask(state.setPickFlag(-1, r));
    EXPECT_EQ(state.statusMessage(), "Status: Abgelehnt (Reject)");
}

TEST_F(MarksTest, FailuresReportAndKeepPageButKeepUndoAction)
{
    const auto records = loadFive();
    state.setSelectedImageIds({records.at(0).id});
    // Closed at the service itself, so each write below fails with the store's connection error
    // while the page stays loaded.
    state.database()->close();
    const ImageRecord r = records.at(0);

    runTask(state.toggleFavorite(r));
    EXPECT_EQ(state.statusMessage(), "Fehler: Verbindungsfehler: Datenbank nicht geöffnet.");
    runTask(state.setRating(3, r));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Bewerten: Verbindungsfehler: Datenbank nicht geöffnet.");
    // Replaces the last error text; otherwise that one would satisfy the startsWith check even if
    // this call reported nothing.
    state.setStatusMessage("x");
    runTask(state.setColorLabel(QString("blue"), r));
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler: "));
    // The undo step is registered although the write failed.
    EXPECT_EQ(state.undoManager()->undoText(), "Farbmarkierung ändern");
    state.setStatusMessage("x");
    runTask(state.batchSetRating(2));
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler: "));
    runTask(state.batchSetColorLabel(QString("red")));
    EXPECT_EQ(state.statusMessage(), "Fehler: Verbindungsfehler: Datenbank nicht geöffnet.")
        << "a closed store is no success";
    EXPECT_EQ(state.images(), records);
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(r)));
}

TEST_F(MarksTest, PruningByFilter)
{
    // One change applied to a page of one item under a filter; removed says whether the item must
    // leave the page afterwards.
    struct Case {
        const char *name;
        SearchFilter filter;
        std::function<QCoro::Task<OperationResult>(AppState &, const ImageRecord &)> change;
        bool removed;
    };
    SearchFilter favourites;
    favourites.onlyFavorites = true;
    SearchFilter red;
    red.colorLabel = QStringLiteral("red");
    // Asks for the flag 0, so setting 0 keeps an item and setting 1 drops it.
    SearchFilter unflagged;
    unflagged.pickFlag = 0;
    SearchFilter none;
    const Case cases[] = {
        {"unfavourite", favourites, [](AppState &s, const ImageRecord &r) { return s.toggleFavorite(r); }, true},
        {"blue on red", red, [](AppState &s, const ImageRecord &r) { return s.setColorLabel(QString("blue"), r); },
         true},
        {"red on red", red, [](AppState &s, const ImageRecord &r) { return s.setColorLabel(QString("red"), r); },
         false},
        {"label removed", red, [](AppState &s, const ImageRecord &r) { return s.setColorLabel(std::nullopt, r); },
         true},
        {"unflagged kept", unflagged, [](AppState &s, const ImageRecord &r) { return s.setPickFlag(0, r); }, false},
        {"pick removed", unflagged, [](AppState &s, const ImageRecord &r) { return s.setPickFlag(1, r); }, true},
        {"no criterion", none, [](AppState &s, const ImageRecord &r) { return s.setPickFlag(1, r); }, false},
    };
    for (const Case &c : cases) {
        ImageRecord r = add(QStringLiteral("%1.jpg").arg(c.name));
        // toggleFavorite reverses the current value, so the item has to start as a favourite, in
        // the store and in the record, to end up outside the filter.
        if (c.filter.onlyFavorites) {
            state.database()->setImageFavorite(r.id, true);
            r.isFavorite = true;
        }
        // Here only the page's copy gets the label; the store learns of one when the change under
        // test writes it.
        if (c.filter.colorLabel)
            r.colorLabel = c.filter.colorLabel;
        state.setSearchFilter(c.filter);
        state.setImages({r});
        state.setFilteredTotalCount(1);
        state.setSelectedImageIds({r.id});
        state.setSelectedImage(r);
        runTask(c.change(state, r));
        // With a single item on the page, removal shows as an empty page, a total going from 1 to
        // 0, an empty selection and no focused image. An item that is kept leaves all four as they
        // were.
        EXPECT_EQ(state.images().isEmpty(), c.removed) << c.name;
        EXPECT_EQ(state.filteredTotalCount(), c.removed ? 0 : 1) << c.name;
        EXPECT_EQ(state.selectedImageIds().isEmpty(), c.removed) << c.name;
        EXPECT_EQ(state.selectedImage().has_value(), !c.removed) << c.name;
    }
}

TEST_F(MarksTest, BatchSettersPatchLoadedRecordsAndCountAllIds)
{
    const auto records = loadFive();
    // Exists in the store but not on the page. With the first two loaded records the selection has
    // 3 ids, and the texts must count all 3 although only two records can be updated on the page.
    const ImageRecord notLoaded = add("fern.jpg");
    QSet<int64_t> ids{notLoaded.id};
    for (const auto &r : records.mid(0, 2))
        ids.insert(r.id);

    runTask(state.batchSetFavorite(true));
    EXPECT_EQ(state.statusMessage(), "Bereit") << "empty selection does nothing";

    state.setSelectedImageIds(ids);
    state.setSelectedImage(records.at(0));
    runTask(state.batchSetFavorite(true));
    EXPECT_EQ(state.statusMessage(), "3 Bilder als Favorit markiert");
    EXPECT_TRUE(state.database()->fetchImage(notLoaded.id)->isFavorite);
    EXPECT_TRUE(state.images().at(1).isFavorite);
    // The third record is loaded but not selected, so it must stay as it was.
    EXPECT_FALSE(state.images().at(2).isFavorite);
    EXPECT_TRUE(state.selectedImage()->isFavorite);
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(records.at(0)))) << "batch setters write no sidecar";
    runTask(state.batchSetFavorite(false));
    EXPECT_EQ(state.statusMessage(), "3 Bilder aus Favoriten entfernt");
    runTask(state.batchSetColorLabel(QString("green")));
    EXPECT_EQ(state.statusMessage(), "3 Bildern Farbmarkierung zugewiesen");
    EXPECT_EQ(state.images().at(0).colorLabel, QString("green"));
    runTask(state.batchSetColorLabel(std::nullopt));
    EXPECT_EQ(state.statusMessage(), "Farbmarkierung bei 3 Bildern entfernt");
    runTask(state.batchSetPickFlag(1));
    EXPECT_EQ(state.statusMessage(), "3 Bilder als Ausgewählt (Pick) markiert");
    EXPECT_EQ(state.database()->fetchImage(notLoaded.id)->pickFlag, 1);
    // Two label calls and one flag call make 3; the two favourite calls have added no step.
    EXPECT_EQ(state.undoManager()->count(), 3) << "labels and flags of a selection can be undone";

    // Lowering ratings below the filter's minimum prunes the loaded five, not below 0.
    SearchFilter threeStars;
    threeStars.minRating = 3;
    state.setSearchFilter(threeStars);
    const QList<int64_t> loadedIds = idsOf(records);
    state.setSelectedImageIds(QSet<int64_t>(loadedIds.cbegin(), loadedIds.cend()));
    // The total is set to 4 although five items are about to leave: 4 minus 5 would be -1, and the
    // expected value is 0.
    state.setFilteredTotalCount(4);
    runTask(state.batchSetRating(1));
    EXPECT_EQ(state.statusMessage(), "5 Bilder mit 1 Sternen bewertet");
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_EQ(state.filteredTotalCount(), 0);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_FALSE(state.selectedImage());
}

TEST_F(MarksTest, UndoOfLabelAndFlag)
{
    const auto records = loadFive();
    const ImageRecord r = records.at(0);

    // With nothing to undo or redo, both calls leave even the status text alone.
    state.undo();
    state.redo();
    EXPECT_EQ(state.statusMessage(), "Bereit");

    runTask(state.setColorLabel(QString("red"), r));
    EXPECT_EQ(state.undoManager()->undoText(), "Farbmarkierung ändern");
    EXPECT_EQ(state.database()->fetchImage(r.id)->colorLabel, QString("red")) << "registering does not run the undo";
    state.undo();
    EXPECT_EQ(state.statusMessage(), "Rückgängig ausgeführt");
    // undo sets its own text at once; the setter it started replaces that text when it ends. The
    // two checks around this wait rely on that order.
    settle("Farbmarkierung entfernt");
    EXPECT_EQ(state.statusMessage(), "Farbmarkierung entfernt");
    EXPECT_FALSE(state.database()->fetchImage(r.id)->colorLabel);
    EXPECT_FALSE(state.images().at(0).colorLabel);

    runTask(state.setPickFlag(1, r));
    EXPECT_EQ(state.undoManager()->undoText(), "Markierungsstatus ändern");
    state.undo();
    EXPECT_EQ(state.statusMessage(), "Rückgängig ausgeführt");
    settle("Status: Ohne Kennzeichnung");
    EXPECT_EQ(state.statusMessage(), "Status: Ohne Kennzeichnung");
    EXPECT_EQ(state.database()->fetchImage(r.id)->pickFlag, 0) << "an absent flag is undone to a present 0";
    EXPECT_EQ(state.images().at(0).pickFlag, 0);

    // The single setter that carries out the undo registers a step like any other call, so the
    // same text is on top again.
    EXPECT_EQ(state.undoManager()->undoText(), "Markierungsstatus ändern") << "the undo registers its own action";
}

// One undo step puts back what each item of the selection had, loaded or not.
TEST_F(MarksTest, UndoOfBatchLabelAndFlagRestoresEachItem)
{
    const auto records = loadFive();
    const ImageRecord notLoaded = add("fern.jpg");
    // The four items start out different: one red, one with flag -1, one unmarked, and the
    // unloaded one blue with flag 1. A restore that gave the whole selection one common value
    // would be noticed.
    runTask(state.setColorLabel(QString("red"), records.at(0)));
    runTask(state.setPickFlag(-1, records.at(1)));
    // Written straight to the store, so no undo step arises and the page does not know this item.
    state.database()->batchSetColorLabel({notLoaded.id}, QString("blue"));
    state.database()->batchSetPickFlag({notLoaded.id}, 1);
    // Drops the steps of the two single setters above, so that the count of 2 below belongs to the
    // batches alone.
    state.undoManager()->clear();
    state.setSelectedImageIds({records.at(0).id, records.at(1).id, records.at(2).id, notLoaded.id});
    // Reads the store anew on each call; the id must exist, as the result is dereferenced
    // unchecked.
    auto stored = [&](int64_t id) { return *state.database()->fetchImage(id); };

    runTask(state.batchSetColorLabel(QString("green")));
    runTask(state.batchSetPickFlag(1));
    EXPECT_EQ(state.undoManager()->count(), 2);
    EXPECT_EQ(stored(records.at(2).id).colorLabel, QString("green"));

    // The loaded records follow the store once each write is through.
    state.undo();
    ASSERT_TRUE(test::waitUntil([&] { return state.images().at(1).pickFlag == -1; }));
    ASSERT_TRUE(test::waitUntil([&] { return state.images().at(2).pickFlag == 0; }));
    EXPECT_EQ(stored(records.at(1).id).pickFlag, -1);
    EXPECT_EQ(stored(records.at(2).id).pickFlag, 0);
    EXPECT_EQ(stored(notLoaded.id).pickFlag, 1);
    // Unlike the undo of a single flag, this one puts no new step on top, so the label batch is
    // next.
    EXPECT_EQ(state.undoManager()->undoText(), "Farbmarkierung ändern") << "one step per batch";

    state.undo();
    // Three groups are written here: no label, red and blue. Each is awaited separately, because
    // the end of one says nothing about the others.
    ASSERT_TRUE(test::waitUntil([&] { return !state.images().at(2).colorLabel; }));
    ASSERT_TRUE(test::waitUntil([&] { return state.images().at(0).colorLabel == QString("red"); }));
    EXPECT_FALSE(stored(records.at(2).id).colorLabel);
    EXPECT_EQ(stored(records.at(0).id).colorLabel, QString("red"));
    // Each label group is written on its own; the unloaded item's write may end last.
    ASSERT_TRUE(test::waitUntil([&] { return stored(notLoaded.id).colorLabel == QString("blue"); }));
    // Restoring a batch reports no text of its own, so the one set by undo remains.
    EXPECT_EQ(state.statusMessage(), "Rückgängig ausgeführt");
}

// A write still running when the state goes (an undo at shutdown) ends without touching it.
TEST(MarksShutdown, WriteEndingAfterTheStateIsGoneTouchesNothing)
{
    test::TempLibrary lib;
    auto state = std::make_unique<AppState>();
    state->database()->open(lib.file("orvalis.db"));
    state->setIsDatabaseOpen(true);
    ImageRecord r;
    r.filename = QStringLiteral("data/imported/a.jpg");
    r.id = state->database()->insertImage(r);
    // Keeps the store alive beyond the state, so that the results can still be read after the
    // reset.
    const auto db = state->database();
    state->setImages({r});
    state->setSelectedImageIds({r.id});

    // Both tasks begin with the call and are deliberately not awaited, so they are still open when
    // the state is destroyed.
    auto labelling = state->batchSetColorLabel(QString("red"));
    auto flagging = state->batchSetPickFlag(1);
    state.reset();
    // Both writes land in the store; their endings find no state and stop.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stored = db->fetchImage(r.id);
        return stored->pickFlag == 1 && stored->colorLabel == QString("red");
    }));
    // Gives the endings of the two writes time to run on this thread while the state is already
    // gone.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
