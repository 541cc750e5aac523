// The batch editor's actions over a real library: every selected item changes, descriptions are
// appended or replaced, the feedback line tells success only when the operation succeeded (the
// error otherwise, nothing without a selection) and each message's timer clears only its own
// text; the strip and the tag overview follow the selection.

#include "views/Inspector/BatchEditorController.hpp"

#include "testing/RunTask.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QElapsedTimer>
#include <QTest>

namespace orvalis::test {
namespace {

// Joins a controller to the state of StateLibrary. Tests prepare records through the helpers, run
// an action to its end with runTask, and then compare the database with the feedback line.
class BatchEditor : public StateLibrary {
protected:
    BatchEditor() { vm.setAppState(&state); }
    // Pending tasks are drained in the body because vm is destroyed right after it and the base
    // with the state after that; a task finishing later would touch objects that are gone.
    ~BatchEditor() override { drainPendingTasks(); }

    // Reads from the database instead of the state's list, so a check proves that the change was
    // written. An unknown id gives a default record.
    ImageRecord stored(int64_t id) const { return state.database()->fetchImage(id).value_or(ImageRecord()); }
    QList<ImageRecord> addRecords(int count)
    {
        QList<ImageRecord> records;
        for (int i = 0; i < count; ++i)
            records.append(add(QStringLiteral("img%1.jpg").arg(i)));
        return records;
    }
    // The events are processed because the controller refreshes on the next turn of the event
    // loop, not inside the setters. Without that, the strip and the tag overview would still show
    // the previous selection.
    void select(const QList<ImageRecord> &records)
    {
        state.setImages(records);
        const QList<int64_t> ids = idsOf(records);
        state.setSelectedImageIds(QSet<int64_t>(ids.cbegin(), ids.cend()));
        QCoreApplication::processEvents();
    }
    // Writes to the database only. The caller's record list keeps its old copy, so a later select
    // passes on records without this text.
    void setDescription(const ImageRecord &r, const std::optional<QString> &text)
    {
        ImageRecord changed = stored(r.id);
        changed.description = text;
        state.database()->updateImage(changed);
    }

    BatchEditorController vm;
};

TEST_F(BatchEditor, DescriptionsAreAppendedOnANewLineOrReplaced)
{
    const QList<ImageRecord> records = addRecords(3);
    setDescription(records[0], "  Alt  ");
    setDescription(records[1], "Erste Zeile");
    select(records);

    // Old and new text are both trimmed before joining: "  Alt  " and "  Neu\n" give "Alt\nNeu". A
    // record without a description gets "Neu" with no leading line break. Appending is the
    // default, as no mode has been set yet.
    vm.setBatchDescription("  Neu\n");
    runTask(vm.applyDescriptionTask());
    EXPECT_EQ(stored(records[0].id).description, "Alt\nNeu");
    EXPECT_EQ(stored(records[1].id).description, "Erste Zeile\nNeu");
    EXPECT_EQ(stored(records[2].id).description, "Neu");
    EXPECT_EQ(vm.batchDescription(), "  Neu\n") << "the text stays in the editor";
    EXPECT_EQ(vm.feedbackMessage(), "Beschreibung aktualisiert");
    EXPECT_FALSE(vm.feedbackIsError());

    // An empty text appends nothing.
    vm.setBatchDescription("   ");
    runTask(vm.applyDescriptionTask());
    EXPECT_EQ(stored(records[2].id).description, "Neu");

    vm.setAppendDescription(false);
    vm.setBatchDescription("Ersetzt");
    runTask(vm.applyDescriptionTask());
    for (const ImageRecord &r : records)
        EXPECT_EQ(stored(r.id).description, "Ersetzt");

    // "Leeren": the editor empties and every description goes.
    vm.clearDescription();
    EXPECT_EQ(vm.batchDescription(), "");
    // clearDescription is not run through runTask here, so its write is awaited by polling.
    // Cleared means no value at all, not an empty string.
    ASSERT_TRUE(waitUntil([&] { return !stored(records[0].id).description; }));
    for (const ImageRecord &r : records)
        EXPECT_EQ(stored(r.id).description, std::nullopt);
}

TEST_F(BatchEditor, ActionsChangeEverySelectedItemAndSaySo)
{
    // The third record is never selected and serves as the control: its tags, rating and trash
    // state must stay as they were.
    const QList<ImageRecord> records = addRecords(3);
    const int64_t collection = state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    // The smart album is created first on purpose for the checks below: if the picker listed it,
    // index 0 would be "Smart" and index 1 "Italien".
    const int64_t smart = state.database()->createAlbum(collection, std::nullopt, "Smart", std::nullopt, "#3B82F6",
                                                        true, QStringLiteral("{}"));
    const int64_t first = state.database()->createAlbum(collection, std::nullopt, "Italien", std::nullopt, "#3B82F6",
                                                        false, std::nullopt);
    const int64_t second = state.database()->createAlbum(collection, std::nullopt, "Spanien", std::nullopt, "#3B82F6",
                                                         false, std::nullopt);
    // The albums were written straight to the database, so the state must load them before the
    // picker can offer them.
    runTask(state.reloadCollectionsAndAlbums());
    select({records[0], records[1]});

    // Three pieces are typed and the message counts all three, but "Urlaub" is stored once per
    // record. The number in the message is thus that of typed tags, not of tags newly stored.
    vm.setNewTagInput(" Urlaub, Meer ,Urlaub ");
    runTask(vm.addTagsTask());
    EXPECT_EQ(vm.newTagInput(), "");
    EXPECT_EQ(vm.feedbackMessage(), "3 Tag(s) hinzugefügt");
    EXPECT_EQ(stored(records[0].id).tags, "Urlaub, Meer");
    EXPECT_EQ(stored(records[1].id).tags, "Urlaub, Meer");
    EXPECT_EQ(stored(records[2].id).tags, std::nullopt);

    // Removal ignores case: "meer" takes away the stored "Meer", while the message repeats the
    // spelling it was given.
    runTask(vm.removeTagTask("meer"));
    EXPECT_EQ(vm.feedbackMessage(), "Tag 'meer' entfernt");
    EXPECT_EQ(stored(records[1].id).tags, "Urlaub");

    runTask(vm.setRatingTask(4));
    EXPECT_EQ(vm.feedbackMessage(), "Mit 4 Sternen bewertet");
    runTask(vm.setFavoriteTask(true));
    EXPECT_EQ(vm.feedbackMessage(), "Als Favoriten markiert");
    for (const int64_t id : {records[0].id, records[1].id}) {
        EXPECT_EQ(stored(id).rating, 4);
        EXPECT_TRUE(stored(id).isFavorite);
    }
    EXPECT_EQ(stored(records[2].id).rating, 0);

    // The picker offers the manual albums; with no choice the first is used.
    EXPECT_EQ(vm.albumNames(), QStringList({"Italien", "Spanien"}));
    EXPECT_EQ(vm.albumIndex(), 0);
    runTask(vm.addToAlbumTask());
    EXPECT_EQ(vm.feedbackMessage(), "Zu Album hinzugefügt");
    EXPECT_EQ(state.database()->fetchAlbumImageIds(first), QSet<int64_t>({records[0].id, records[1].id}));
    // The index counts within albumNames, so 1 means "Spanien".
    vm.chooseAlbum(1);
    runTask(vm.addToAlbumTask());
    EXPECT_EQ(state.database()->fetchAlbumImageIds(second).size(), 2);
    EXPECT_TRUE(state.database()->fetchAlbumImageIds(smart).isEmpty());

    // Deleting moves both to the trash and says nothing of its own.
    vm.showFeedback(QString());
    runTask(vm.deleteSelectionTask());
    EXPECT_TRUE(stored(records[0].id).isTrashed());
    EXPECT_TRUE(stored(records[1].id).isTrashed());
    EXPECT_FALSE(stored(records[2].id).isTrashed());
    EXPECT_EQ(vm.feedbackMessage(), "");
}

// Runs each action against a closed database. Every step must report the error in two places, the
// feedback line and the state's status message.
TEST_F(BatchEditor, FailedOperationsShowTheirErrorNotSuccess)
{
    const QList<ImageRecord> records = addRecords(2);
    const int64_t collection = state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    state.database()->createAlbum(collection, std::nullopt, "Italien", std::nullopt, "#3B82F6", false, std::nullopt);
    runTask(state.reloadCollectionsAndAlbums());
    select(records);
    // Closed only after the albums are loaded and the records selected. Both stay in memory, so
    // the actions get past the check for an empty selection and fail at the database itself.
    state.database()->close();

    const QString closed = "Datenbank nicht geöffnet.";
    // Each entry starts its task only when called, so the input text is set right before its own
    // action. The deletion comes last, and the selection is checked after it.
    const QList<std::pair<const char *, std::function<QCoro::Task<>()>>> actions = {
        {"rating", [&] { return vm.setRatingTask(3); }},
        {"favourite", [&] { return vm.setFavoriteTask(false); }},
        {"add tags",
         [&] {
             vm.setNewTagInput("Urlaub");
             return vm.addTagsTask();
         }},
        {"remove tag", [&] { return vm.removeTagTask("Urlaub"); }},
        {"description",
         [&] {
             vm.setBatchDescription("Text");
             return vm.applyDescriptionTask();
         }},
        {"album", [&] { return vm.addToAlbumTask(); }},
        {"delete", [&] { return vm.deleteSelectionTask(); }},
    };
    for (const auto &[name, action] : actions) {
        SCOPED_TRACE(name);
        // Both messages are reset before each action; otherwise the error left by the previous one
        // would satisfy the checks.
        vm.showFeedback(QString());
        state.setStatusMessage("Bereit");
        runTask(action());
        EXPECT_TRUE(vm.feedbackIsError());
        EXPECT_TRUE(vm.feedbackMessage().contains(closed)) << vm.feedbackMessage().toStdString();
        EXPECT_TRUE(state.statusMessage().endsWith(closed)) << state.statusMessage().toStdString();
    }
    EXPECT_EQ(state.selectedCount(), 2) << "a failed deletion keeps the selection";
}

// The records are loaded but none is selected, so the actions have items they could wrongly
// change.
TEST_F(BatchEditor, NothingSelectedDoesNothingAndSaysNothing)
{
    const QList<ImageRecord> records = addRecords(2);
    state.setImages(records);
    vm.setNewTagInput("Urlaub");
    runTask(vm.addTagsTask());
    runTask(vm.setRatingTask(5));
    runTask(vm.setFavoriteTask(true));
    EXPECT_EQ(vm.feedbackMessage(), "");
    EXPECT_EQ(vm.newTagInput(), "Urlaub") << "the typed tags stay for a selection";
    EXPECT_EQ(stored(records[0].id).rating, 0);

    // Input made only of commas and blanks is ignored, with a selection too.
    select(records);
    // With records selected, only the input can be the reason to do nothing. It splits into no
    // tags at all, and the text is left as typed instead of being cleared as after a success.
    vm.setNewTagInput(" , , ");
    runTask(vm.addTagsTask());
    EXPECT_EQ(vm.newTagInput(), " , , ");
    EXPECT_EQ(vm.feedbackMessage(), "");
}

// With 2000 ms per message, the first runs from about 0 to 2000 and the second from about 600 to
// 2600. At 2100 only the first timer has ended, which leaves roughly 500 ms to see that "Zweite"
// is still there.
TEST_F(BatchEditor, EachFeedbackTimerClearsOnlyItsOwnText)
{
    vm.setFeedbackMillisecondsForTesting(2000);
    QElapsedTimer clock;
    clock.start();
    vm.showFeedback("Erste");
    QTest::qWait(600);
    // Taken just before the call, so second + 2000 is the earliest moment at which the second text
    // may vanish.
    const qint64 second = clock.elapsed();
    vm.showFeedback("Zweite");
    // The first timer has ended; the second text stays for its own full time.
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= 2100; }));
    QCoreApplication::processEvents();
    // On a slow machine the wait may overrun the second message's own end, when an empty line is
    // correct. The check is then skipped.
    if (clock.elapsed() < second + 2000) {
        EXPECT_EQ(vm.feedbackMessage(), "Zweite");
    }
    EXPECT_TRUE(waitUntil([&] { return vm.feedbackMessage().isEmpty(); }));
    EXPECT_GE(clock.elapsed(), second + 2000);
}

TEST_F(BatchEditor, StripAndOverviewFollowTheSelectionOncePerTurn)
{
    QList<ImageRecord> records = addRecords(23);
    for (int i = 0; i < records.size(); ++i) {
        ImageRecord r = records[i];
        // Of the indexes 0 to 22, eleven are odd, hence 23 times "Hund" and 11 times "Wiese"
        // below.
        r.tags = i % 2 ? QStringLiteral("Hund, Wiese") : QStringLiteral("Hund");
        state.database()->updateImage(r);
        // The record is read back so that the list given to the state carries the new tags.
        records[i] = stored(r.id);
    }
    state.setImages(records);
    // 25 ids, of which two belong to no known record.
    QSet<int64_t> ids;
    for (const ImageRecord &r : records)
        ids.insert(r.id);
    ids.insert(9001);
    ids.insert(9002);
    int resets = 0;
    QObject::connect(vm.tagCounts(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    state.setSelectedImageIds(ids);
    // The record changes of one turn give one refresh.
    for (int round = 1; round <= 10; ++round) {
        QList<ImageRecord> page = records;
        page[0].rating = round % 5;
        state.setImages(page);
    }
    state.setImages(records);
    // Still 0 after a selection change and eleven image lists, since the refresh waits for the
    // event loop. The single reset then covers them all.
    EXPECT_EQ(resets, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(resets, 1);

    // The two kinds of count differ here: texts use all 25 selected ids, while the strip uses the
    // 23 known records, 20 as tiles and 3 as the extra count.
    EXPECT_EQ(vm.selectedCount(), 25);
    EXPECT_EQ(vm.countText(), "25 Bilder ausgewählt");
    EXPECT_EQ(vm.deleteButtonText(), "25 Bilder löschen...");
    EXPECT_EQ(vm.stripTiles().size(), 20);
    EXPECT_EQ(vm.extraTileCount(), 3);
    // Not all on the page: the records in the order the state gives them.
    const QList<ImageRecord> selected = state.selectedImages();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(vm.stripTiles().at(i).toMap().value("id").toLongLong(), selected.at(i).id);
    const auto &entries = vm.tagCounts()->tags();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (TagCount{"Hund", 23}));
    EXPECT_EQ(entries[1], (TagCount{"Wiese", 11}));
    EXPECT_FALSE(vm.tagCounts()->isEmphasized(0)) << "23 of 25 selected ids";

    // Exactly 20 and 21 records.
    records = records.mid(0, 21);
    // The limit itself: 20 records fill the strip with nothing left over, and the 21st becomes the
    // first extra one. "Hund" is now on all 21 selected records, so it is emphasised.
    select(records.mid(0, 20));
    EXPECT_EQ(vm.stripTiles().size(), 20);
    EXPECT_EQ(vm.extraTileCount(), 0);
    select(records);
    EXPECT_EQ(vm.extraTileCount(), 1);
    EXPECT_TRUE(vm.tagCounts()->isEmphasized(0));
}

}  // namespace
}  // namespace orvalis::test
