// The results of the state's edit, mark, tag, album, location and delete operations.

#include "testing/StateLibrary.hpp"

#include <ostream>

namespace orvalis {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OperationResult. Without it a failed EXPECT_EQ prints the raw bytes of the value. The error text
// is appended in both cases.
void PrintTo(const OperationResult &result, std::ostream *out)
{
    *out << (result.ok ? "ok" : "failed: ") << result.error.toStdString();
}

}  // namespace orvalis

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// The text must match character for character. It is expected both when the database is closed
// underneath the state and when the state's own open flag is cleared.
const QString kClosed = QStringLiteral("Verbindungsfehler: Datenbank nicht geöffnet.");

class ResultsTest : public test::StateLibrary {
protected:
    // Each operation acts on the record, which is loaded, focused and selected.
    using Operation = std::function<QCoro::Task<OperationResult>(AppState &, const ImageRecord &)>;
    // One row of the table below. The name is used for the failure trace, and run returns the task
    // of the state's method, which runTask then drives to its end.
    struct Case {
        const char *name;
        Operation run;
    };

    // A fresh item in the gallery state, and a collection with one manual and one smart album.
    ImageRecord prepare(const QString &name)
    {
        const ImageRecord record = add(name);
        // Loaded page, focus and selection are set separately because the operations look in
        // different places: setRating() is handed the record, while batchSetRating() gets no item
        // and works on the selection.
        state.setImages({record});
        state.setSelectedImage(record);
        state.setSelectedImageIds({record.id});
        // The ids are renewed on each call. The lambdas in the table capture this, so they read
        // the ids when they run and not the 0 that stood there when the table was built.
        collectionId = state.database()->createCollection("Reisen", std::nullopt, "#000000");
        SearchFilter filter;
        filter.selectedTag = QStringLiteral("Strand");
        albumId = state.database()->createAlbum(collectionId, std::nullopt, "Sommer", std::nullopt, "#10B981", false,
                                                std::nullopt);
        // The smart album's filter names the tag "Strand", which gives updateSmartAlbums("Strand",
        // "Küste") an album to rewrite. Its id is not kept.
        state.database()->createAlbum(collectionId, std::nullopt, "Strand", std::nullopt, "#10B981", true,
                                      QString::fromStdString(filter.toJsonText()));
        // The albums were written straight to the database, past the state, so its lists have to
        // be reloaded.
        runTask(state.reloadCollectionsAndAlbums());
        return record;
    }

    int64_t collectionId = 0;
    int64_t albumId = 0;
};

}  // namespace

// Runs each case twice, with a fresh item each time: first on the open library, then with the
// database closed. A new operation gets both checks by adding one row.
TEST_F(ResultsTest, EachOperationSucceedsOpenAndFailsClosedWithTheStoreText)
{
    const Coordinate place{50.77, 6.08};
    const std::vector<Case> cases = {
        {"updateImageMetadata",
         [](AppState &s, const ImageRecord &r) {
             // The record comes in as const, so the edit is made on a copy.
             ImageRecord edited = r;
             edited.title = QStringLiteral("Neu");
             return s.updateImageMetadata(edited);
         }},
        {"toggleFavorite", [](AppState &s, const ImageRecord &r) { return s.toggleFavorite(r); }},
        {"setRating", [](AppState &s, const ImageRecord &r) { return s.setRating(4, r); }},
        {"setColorLabel", [](AppState &s, const ImageRecord &r) { return s.setColorLabel(QString("red"), r); }},
        {"setPickFlag", [](AppState &s, const ImageRecord &r) { return s.setPickFlag(1, r); }},
        {"batchSetFavorite", [](AppState &s, const ImageRecord &) { return s.batchSetFavorite(true); }},
        {"batchSetRating", [](AppState &s, const ImageRecord &) { return s.batchSetRating(3); }},
        {"batchSetColorLabel", [](AppState &s, const ImageRecord &) { return s.batchSetColorLabel(QString("blue")); }},
        {"batchSetPickFlag", [](AppState &s, const ImageRecord &) { return s.batchSetPickFlag(-1); }},
        {"batchTagSelectedImages", [](AppState &s, const ImageRecord &) { return s.batchTagSelectedImages({"Meer"}); }},
        {"batchRemoveTagFromSelectedImages",
         [](AppState &s, const ImageRecord &) { return s.batchRemoveTagFromSelectedImages("Meer"); }},
        {"batchUpdateDescriptionForSelectedImages",
         [](AppState &s, const ImageRecord &) { return s.batchUpdateDescriptionForSelectedImages("Sonne", true); }},
        {"addSelectedImagesToAlbum",
         [this](AppState &s, const ImageRecord &) { return s.addSelectedImagesToAlbum(albumId); }},
        {"createAlbum",
         [this](AppState &s, const ImageRecord &) {
             return s.createAlbum(collectionId, "Winter", std::nullopt, "#10B981", false, std::nullopt);
         }},
        {"updateAlbum",
         [this](AppState &s, const ImageRecord &) {
             return s.updateAlbum(albumId, std::nullopt, "Herbst", std::nullopt, "#10B981", false, std::nullopt);
         }},
        {"updateCollection",
         [this](AppState &s, const ImageRecord &) {
             return s.updateCollection(collectionId, "Ferien", std::nullopt, "#000000");
         }},
        {"updateSmartAlbums", [](AppState &s, const ImageRecord &) { return s.updateSmartAlbums("Strand", "Küste"); }},
        {"batchAssignLocation",
         [place](AppState &s, const ImageRecord &r) {
             return s.batchAssignLocation({r.id}, place, QString("Aachen"));
         }},
        {"assignLocation",
         [place](AppState &s, const ImageRecord &r) { return s.assignLocation(r.id, place, QString("Aachen")); }},
        {"deleteImage", [](AppState &s, const ImageRecord &r) { return s.deleteImage(r.id); }},
        {"deleteSelectedImages", [](AppState &s, const ImageRecord &) { return s.deleteSelectedImages(); }},
        {"restoreSelectedImages", [](AppState &s, const ImageRecord &) { return s.restoreSelectedImages(); }},
        {"emptyTrash", [](AppState &s, const ImageRecord &) { return s.emptyTrash(false); }},
    };
    // Counts up twice per case to keep the file names distinct: the first case uses bild0.jpg and
    // bild1.jpg, the second bild2.jpg and bild3.jpg.
    int n = 0;
    for (const Case &c : cases) {
        // The cases share the same EXPECT lines, so the trace is what tells which operation
        // failed.
        SCOPED_TRACE(c.name);
        const ImageRecord record = prepare(QStringLiteral("bild%1.jpg").arg(n++));
        EXPECT_EQ(runTask(c.run(state, record)), OperationResult::success());

        // This has to come before close(), because prepare() writes to the database.
        const ImageRecord again = prepare(QStringLiteral("bild%1.jpg").arg(n++));
        // Closes the service itself and does not call setIsDatabaseOpen(false), so the failure has
        // to come back from the store.
        state.database()->close();
        const OperationResult failed = runTask(c.run(state, again));
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, kClosed);
        // The next round's prepare() needs the same library open again.
        state.database()->open(lib.file("orvalis.db"));
    }
}

// Separates a refusal, which is a failure with its own text, from a call without work, which is a
// success. Both must leave the status message alone, and the marker "x" shows that.
TEST_F(ResultsTest, RefusalsFailAndNothingToDoSucceeds)
{
    const ImageRecord live = prepare("live.jpg");
    SearchFilter trashView;
    trashView.isTrashView = true;
    state.setSearchFilter(trashView);
    state.setStatusMessage("x");

    // In the trash view only items in the trash are deleted for good.
    EXPECT_EQ(runTask(state.deleteImage(live.id)), OperationResult::failure("Das Bild liegt nicht im Papierkorb."));
    // An id without a row gets the same refusal as an item that is not in the trash.
    EXPECT_EQ(runTask(state.deleteImage(999999)), OperationResult::failure("Das Bild liegt nicht im Papierkorb."));
    EXPECT_EQ(runTask(state.deleteSelectedImages()),
              OperationResult::failure("Keines der ausgewählten Bilder liegt im Papierkorb."));
    // The refused deletions must not have touched the row.
    EXPECT_TRUE(state.database()->fetchImage(live.id));
    EXPECT_EQ(state.statusMessage(), "x");

    // Nothing to do is no failure.
    state.setSelectedImageIds({});
    // With the selection emptied, the batch calls have no target.
    EXPECT_EQ(runTask(state.batchSetRating(5)), OperationResult::success());
    EXPECT_EQ(runTask(state.deleteSelectedImages()), OperationResult::success());
    EXPECT_EQ(runTask(state.batchAssignLocation({}, {1, 2}, QString("Ort"))), OperationResult::success());
    // A new name of blanks counts as nothing to do, although prepare() made a smart album for
    // "Strand".
    EXPECT_EQ(runTask(state.updateSmartAlbums("Strand", "  ")), OperationResult::success());
    EXPECT_EQ(state.statusMessage(), "x");

    // A location needs an open library, even before any write.
    state.setIsDatabaseOpen(false);
    // The database itself is still open here. The state's flag alone must lead to the refusal.
    EXPECT_EQ(runTask(state.assignLocation(live.id, {1, 2}, QString("Ort"))), OperationResult::failure(kClosed));
    EXPECT_EQ(state.statusMessage(), "x");
}
