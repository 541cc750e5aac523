// The collections screen: rows, forms and their saving, the album filter kept through edits,
// reported failures, deletions, and opening an album in the gallery.

#include "views/Collections/CollectionsViewModel.hpp"
#include "views/Gallery/GalleryViewModel.hpp"

#include "database/DatabaseService.hpp"

#include "testing/RunTask.hpp"
#include "testing/ScreenHarness.hpp"
#include "testing/StateLibrary.hpp"

namespace orvalis::test {
namespace {

// Runs a CollectionsViewModel over the shared state and an open database. The helpers write rows
// straight into the database and then reload the state, because its lists are filled from there.
// Tests act on the view model and read the result back from the view model, from the state's lists
// and status message, or from the database itself. Calls that hand back a task are run to their
// end with runTask; where a request starts its work itself, drainPendingTasks has to follow before
// the outcome is checked.
class Collections : public StateLibrary {
protected:
    // The state belongs to the base class, so it exists before this body runs and is still there
    // when vm is destroyed.
    Collections() { vm.setAppState(&state); }

    // Returns the new id, since the view model's edit and delete calls take ids and not names.
    int64_t collection(const QString &name)
    {
        const int64_t id = state.database()->createCollection(name, std::nullopt, QStringLiteral("#3B82F6"));
        runTask(state.reloadCollectionsAndAlbums());
        return id;
    }
    // A given filterJSON alone makes the album smart. The text is not checked here, which lets a
    // test store one that cannot be parsed.
    int64_t album(int64_t collectionId, const QString &name, std::optional<QString> filterJSON = std::nullopt)
    {
        const bool smart = filterJSON.has_value();
        const int64_t id = state.database()->createAlbum(collectionId, std::nullopt, name, std::nullopt,
                                                         QStringLiteral("#10B981"), smart, filterJSON);
        runTask(state.reloadCollectionsAndAlbums());
        return id;
    }
    // Reads the database and not state.albums(), so a check sees what was really written.
    AlbumRecord stored(int64_t albumId) const
    {
        for (const AlbumRecord &a : state.database()->fetchAlbums())
            if (a.id == albumId)
                return a;
        // ASSERT macros need a function returning void, so a missing row is noted as a failure and
        // an empty record lets the caller go on.
        ADD_FAILURE() << "no album " << albumId;
        return {};
    }
    // The counterpart for collections; it shows that a cancelled edit has not reached the
    // database.
    CollectionRecord storedCollection(int64_t id) const
    {
        for (const CollectionRecord &c : state.database()->fetchCollections())
            if (c.id == id)
                return c;
        ADD_FAILURE() << "no collection " << id;
        return {};
    }

    CollectionsViewModel vm;
};

TEST_F(Collections, RowsListEachCollectionWithItsAlbumsAndCounts)
{
    EXPECT_FALSE(vm.hasCollections());
    EXPECT_EQ(vm.countText(), "0 Sammlungen • 0 Alben");
    const int64_t trips = collection("Reisen");
    const int64_t empty = collection("Archiv");
    const int64_t beach = album(trips, "Strand");
    // Having a filter makes this album smart: it adds to the album total, yet its row leaves the
    // count blank.
    album(trips, "Favoriten", *smartAlbumFilterText(buildSmartAlbumFilter({})));
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg", true);
    state.database()->addImageToAlbum(beach, a.id);
    state.database()->addImageToAlbum(beach, b.id);
    // The two links were written after the last reload, so the state's lists have to be read again
    // before the rows can count them.
    runTask(state.reloadCollectionsAndAlbums());

    EXPECT_EQ(vm.countText(), "2 Sammlungen • 2 Alben");
    const CollectionRowModel &rows = *vm.rows();
    // Two collection rows, one line for the empty Archiv and two albums under Reisen make five.
    // The checks below address rows by number, so a wrong count has to end the test here.
    ASSERT_EQ(rows.count(), 5);
    const auto text = [&](int row, int role) { return rows.data(rows.index(row), role).toString(); };
    // Collections by name, albums by name, an empty collection says so.
    EXPECT_EQ(text(0, CollectionRowModel::NameRole), "Archiv");
    EXPECT_EQ(rows.rows()[1].kind, CollectionRow::Kind::noAlbums);
    EXPECT_EQ(text(2, CollectionRowModel::NameRole), "Reisen");
    EXPECT_EQ(text(3, CollectionRowModel::NameRole), "Favoriten");
    EXPECT_EQ(text(3, CollectionRowModel::CountTextRole), "");          // smart albums show no count
    EXPECT_EQ(text(4, CollectionRowModel::CountTextRole), "2 Bilder");  // the trashed one counts
    EXPECT_EQ(rows.rows()[0].collection.id, empty);

    // An album whose collection is not listed appears in no section but counts.
    AlbumRecord stray;
    stray.id = 99;
    stray.collectionId = 12345;
    // Collection 12345 matches neither section, so the stray adds no row and the five from above
    // remain.
    EXPECT_EQ(collectionRows(state.collections(), state.albums() + QList<AlbumRecord>{stray}).size(), 5);
}

TEST_F(Collections, FormsTrimTheNameAndKeepADescriptionWithText)
{
    vm.newCollection();
    EXPECT_TRUE(vm.showsCollectionForm());
    vm.setCollectionName("   ");
    EXPECT_FALSE(vm.canSaveCollection());
    vm.saveCollection();  // nothing: the name is blank
    EXPECT_TRUE(state.database()->fetchCollections().empty());

    // The newline goes as well as the blanks, leaving "Reisen".
    vm.setCollectionName("  Reisen \n");
    // Blanks decide only whether there is a description at all: this one is stored as none, while
    // "  Sommer 2024" further down keeps its leading blanks.
    vm.setCollectionDesc("  \t ");
    vm.setCollectionColor("#EF4444");
    runTask(vm.saveCollectionTask());
    EXPECT_FALSE(vm.showsCollectionForm());
    ASSERT_EQ(state.collections().size(), 1);
    const CollectionRecord made = state.collections().first();
    EXPECT_EQ(made.name, "Reisen");
    EXPECT_EQ(made.description, std::nullopt);
    EXPECT_EQ(made.color, "#EF4444");
    EXPECT_EQ(state.statusMessage(), "Sammlung 'Reisen' erstellt");

    vm.editCollection(made.id);
    EXPECT_EQ(vm.collectionName(), "Reisen");
    vm.setCollectionDesc("  Sommer 2024");
    vm.cancelCollectionForm();
    // The cancelled text must be gone from both places: the database still has no description, and
    // the form opened next is filled from the record again and shows an empty one.
    EXPECT_EQ(storedCollection(made.id).description, std::nullopt);
    vm.editCollection(made.id);
    EXPECT_EQ(vm.collectionDesc(), "");
    vm.setCollectionDesc("  Sommer 2024");
    runTask(vm.saveCollectionTask());
    EXPECT_EQ(storedCollection(made.id).description, "  Sommer 2024");

    // Albums follow the same rules and fall back to the collection they were started from.
    vm.newAlbumIn(made.id);
    vm.setAlbumName(" Strand ");
    vm.setAlbumDesc(" ");
    runTask(vm.saveAlbumTask());
    ASSERT_EQ(state.albums().size(), 1);
    EXPECT_EQ(state.albums().first().name, "Strand");
    EXPECT_EQ(state.albums().first().description, std::nullopt);
    // No collection was chosen in the form, so the id can only come from newAlbumIn.
    EXPECT_EQ(state.albums().first().collectionId, made.id);
    EXPECT_EQ(state.statusMessage(), "Album 'Strand' erstellt");
}

TEST_F(Collections, APresetAlbumIsStoredAndMadeManualAgain)
{
    const int64_t trips = collection("Reisen");
    vm.newAlbum();
    // newAlbum names no collection; the only one there is becomes the target.
    EXPECT_EQ(vm.albumTargetCollectionId(), trips);
    vm.setAlbumName("Meisterwerke");
    vm.setAlbumIsSmart(true);
    // Six entries are the presets alone. An album with a filter of its own gets one more in front,
    // which moves every preset index up by one.
    EXPECT_EQ(vm.presetLabels().size(), 6);
    vm.setPresetIndex(2);
    runTask(vm.saveAlbumTask());
    EXPECT_EQ(state.statusMessage(), "Intelligentes Album 'Meisterwerke' erstellt");
    const AlbumRecord made = state.albums().first();
    EXPECT_TRUE(made.isSmart);
    // Both sides are compared as filters and not as text, so the layout of the stored JSON does
    // not matter.
    EXPECT_EQ(SearchFilter::fromJsonText(made.filterJSON->toStdString()),
              buildSmartAlbumFilter({SmartAlbumPreset::minRating5, {}, 4}));

    vm.editAlbum(made.id);
    // The form works the rule out from the stored filter: it equals what a preset builds, so it is
    // shown as that preset and not as a custom filter.
    EXPECT_EQ(vm.smartRule().preset, SmartAlbumPreset::minRating5);
    EXPECT_FALSE(vm.keepsCustomFilter());
    vm.setAlbumIsSmart(false);
    runTask(vm.saveAlbumTask());
    EXPECT_EQ(state.statusMessage(), "Album 'Meisterwerke' aktualisiert");
    EXPECT_FALSE(stored(made.id).isSmart);
    // Turning the album manual clears the column; a filter left behind would contradict isSmart.
    EXPECT_EQ(stored(made.id).filterJSON, std::nullopt);

    // The rating of the rule is reset only when an album is edited.
    vm.newAlbum();
    vm.setAlbumIsSmart(true);
    vm.setPresetIndex(5);
    // Preset 5 and rating 2 are set and then cancelled. The next new form is back at the
    // favourites preset, but the rating is still 2.
    vm.setSmartMinRating(2);
    vm.cancelAlbumForm();
    vm.newAlbum();
    EXPECT_EQ(vm.smartRule().preset, SmartAlbumPreset::favorites);
    EXPECT_EQ(vm.smartMinRating(), 2);
}

TEST_F(Collections, EditingAnAlbumWithItsOwnFilterKeepsItUntilAnotherRuleIsChosen)
{
    const int64_t trips = collection("Reisen");
    SearchFilter tagFilter;
    // A tag together with this sort order is not recognised as one of the presets, so the form has
    // to treat the filter as the album's own.
    tagFilter.selectedTag = "Strand";
    tagFilter.sortOption = SearchFilter::SortOption::dateAsc;
    const QString tagText = *smartAlbumFilterText(tagFilter);
    const int64_t tagged = album(trips, "Strand", tagText);

    vm.editAlbum(tagged);
    EXPECT_TRUE(vm.keepsCustomFilter());
    EXPECT_EQ(vm.presetLabels().first(), "Eigener Filter");
    EXPECT_EQ(vm.presetIndex(), 0);
    EXPECT_FALSE(vm.showsCustomQuery());
    vm.setAlbumName("Am Strand");
    vm.setAlbumColor("#EC4899");
    runTask(vm.saveAlbumTask());
    EXPECT_EQ(stored(tagged).name, "Am Strand");
    // Compared as text this time: saving a new name and colour must leave the stored filter
    // exactly as it was, not parse it and write it anew.
    EXPECT_EQ(stored(tagged).filterJSON, tagText);
    EXPECT_TRUE(stored(tagged).isSmart);

    // Choosing a rule replaces the filter; choosing the own entry again keeps it.
    vm.editAlbum(tagged);
    vm.setPresetIndex(1 + 3);  // landscape, after the own entry
    // Returning to entry 0 undoes the choice of landscape before saving, so the kept text is what
    // gets written.
    vm.setPresetIndex(0);
    runTask(vm.saveAlbumTask());
    EXPECT_EQ(stored(tagged).filterJSON, tagText);
    vm.editAlbum(tagged);
    // Entry 1 is preset 0 moved up by the own entry. Comparing rules before and after would miss
    // this choice, so choosing an entry has to count by itself.
    vm.setPresetIndex(1);  // favourites, though the form showed them before
    runTask(vm.saveAlbumTask());
    EXPECT_EQ(SearchFilter::fromJsonText(stored(tagged).filterJSON->toStdString()), buildSmartAlbumFilter({}));
}

TEST_F(Collections, FailuresOfCollectionSavesAndDeletionsAreReported)
{
    const int64_t trips = collection("Reisen");
    album(trips, "Strand");
    // The triggers make single statements fail while the database stays open and readable, and
    // their text 'gesperrt' comes back at the end of each message. Inserts are not refused; a
    // failing creation is brought about by closing the database further down.
    state.database()->execute(
        "CREATE TRIGGER refuse_c BEFORE UPDATE ON collections BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;"
        "CREATE TRIGGER refuse_d BEFORE DELETE ON collections BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;"
        "CREATE TRIGGER refuse_a BEFORE DELETE ON albums BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    vm.editCollection(trips);
    vm.setCollectionName("Urlaub");
    runTask(vm.saveCollectionTask());
    EXPECT_EQ(state.statusMessage(), "Fehler beim Aktualisieren der Sammlung: SQL-Ausführungsfehler: gesperrt");
    // The form closes even though saving failed; only the status message tells of it, and the list
    // keeps the old name.
    EXPECT_FALSE(vm.showsCollectionForm());
    EXPECT_EQ(state.collections().first().name, "Reisen");

    runTask(vm.deleteAlbumTask(state.albums().first().id));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Löschen des Albums: SQL-Ausführungsfehler: gesperrt");
    // The task goes straight to the database without asking, although the collection still has an
    // album; only requestDeleteCollection asks first.
    runTask(vm.deleteCollectionTask(trips));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Löschen der Sammlung: SQL-Ausführungsfehler: gesperrt");
    EXPECT_EQ(state.collections().size(), 1);

    // Has to come last, as the steps above need an open database. The message now names a
    // connection error in place of an SQL error.
    state.database()->close();
    vm.newCollection();
    vm.setCollectionName("Neu");
    runTask(vm.saveCollectionTask());
    EXPECT_EQ(state.statusMessage(),
              "Fehler beim Erstellen der Sammlung: Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(Collections, ACollectionWithAlbumsIsDeletedOnlyAfterConfirming)
{
    const int64_t empty = collection("Leer");
    const int64_t trips = collection("Reisen");
    album(trips, "Strand");
    album(trips, "Berge");

    // With no albums inside there is nothing to confirm: the deletion starts at once, and draining
    // lets it finish. Of the two collections only Reisen is left.
    vm.requestDeleteCollection(empty);
    EXPECT_FALSE(vm.showsDeleteCollectionConfirm());
    drainPendingTasks();
    EXPECT_EQ(state.collections().size(), 1);

    vm.requestDeleteCollection(trips);
    ASSERT_TRUE(vm.showsDeleteCollectionConfirm());
    EXPECT_EQ(vm.deleteCollectionMessage(),
              "Die Sammlung 'Reisen' enthält 2 Alben. Sie werden mit der Sammlung gelöscht; die Bilder bleiben in "
              "der Mediathek.");
    vm.cancelDeleteCollection();
    // Draining after the cancel gives a deletion started by mistake the time to show up in the
    // album count.
    drainPendingTasks();
    EXPECT_EQ(state.albums().size(), 2);
    vm.requestDeleteCollection(trips);
    vm.confirmDeleteCollection();
    drainPendingTasks();
    // One confirmation removes the collection and both of its albums.
    EXPECT_TRUE(state.collections().isEmpty());
    EXPECT_TRUE(state.albums().isEmpty());
}

TEST_F(Collections, OpeningAnAlbumAppliesItsFilter)
{
    const int64_t trips = collection("Reisen");
    const int64_t manual = album(trips, "Strand");
    SearchFilter stored;
    stored.query = "Meer";
    stored.sortOption = SearchFilter::SortOption::filenameAsc;
    const int64_t smart = album(trips, "Meer", *smartAlbumFilterText(stored));
    const int64_t broken = album(trips, "Kaputt", QStringLiteral("{kein json"));
    // Starts away from the gallery, so that the change of section below can be seen.
    state.setCurrentSection(AppSection::collections);

    // The gallery shares only the state with vm, so what it says about an album has reached it
    // through that state.
    GalleryViewModel gallery;
    gallery.setAppState(&state);
    vm.openAlbumInGallery(smart);
    EXPECT_EQ(state.searchFilter(), stored);
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_EQ(gallery.damagedAlbumText(), "");
    // A damaged smart album shows the images linked to it, and the gallery says why no filter applies.
    for (const int64_t id : {manual, broken}) {
        // The whole filter is compared, so the query and sort order of the smart album opened
        // before must be gone and only the album id set. The broken album comes last in the loop,
        // since the message checked afterwards is about the album opened last.
        SearchFilter expected;
        expected.albumId = id;
        vm.openAlbumInGallery(id);
        EXPECT_EQ(state.searchFilter(), expected);
    }
    EXPECT_EQ(gallery.damagedAlbumText(),
              "Das Smart-Album „Kaputt“ ist beschädigt: Sein gespeicherter Filter lässt sich nicht lesen. "
              "Gezeigt werden nur die Bilder, die dem Album direkt zugeordnet sind.");
    vm.openAlbumInGallery(manual);
    EXPECT_EQ(gallery.damagedAlbumText(), "") << "a manual album has no filter to read";
    // The gallery is a local and goes at the end of this body, before the fixture; pending work is
    // finished while it still exists.
    drainPendingTasks();
}

TEST_F(Collections, ScreenShowsTheEmptyStateThenTheListAndTheForms)
{
    // Created before there are any rows, so the same screen has to go from the empty state to the
    // list by itself.
    ScreenHarness screen(state, QStringLiteral("Collections/CollectionsView.qml"));
    ASSERT_TRUE(screen.root);
    EXPECT_TRUE(screen.item("collectionsEmpty")->isVisible());
    // An album needs a collection to belong to, so the button stays off until one exists.
    EXPECT_FALSE(screen.item("newAlbumButton")->isEnabled());
    screen.screenshot("collections", "empty.png");

    const int64_t trips = collection("Reisen");
    // This write does not reload the state; the collection() call that follows does, and brings
    // the description along.
    state.database()->updateCollection(trips, "Reisen", QStringLiteral("Alles von unterwegs"), "#F59E0B");
    collection("Familie");
    album(trips, "Strand");
    album(trips, "Beste Bilder", *smartAlbumFilterText(buildSmartAlbumFilter({SmartAlbumPreset::minRating5, {}, 4})));
    EXPECT_TRUE(screen.item("collectionsList")->isVisible());
    EXPECT_TRUE(screen.item("newAlbumButton")->isEnabled());
    screen.screenshot("collections", "list.png");

    // The screen was given the state but not the fixture's vm. Its forms follow the view model
    // held by the QML root, so they have to be opened on that one.
    auto *model = screen.root->property("viewModel").value<CollectionsViewModel *>();
    ASSERT_NE(model, nullptr);
    // By name, "Beste Bilder" comes before "Strand", so the first album is the smart one and its
    // form shows the rule box.
    model->editAlbum(state.albums().first().id);
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.overlayItem("albumForm") != nullptr; }));
    EXPECT_TRUE(screen.overlayItem("smartRuleBox")->isVisible());
    screen.screenshot("collections", "album-form.png");
    model->cancelAlbumForm();
    model->newCollection();
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.overlayItem("collectionForm") != nullptr; }));
    screen.screenshot("collections", "collection-form.png");
    model->cancelCollectionForm();

    // The size is changed last, so the earlier pictures keep the harness's own size.
    screen.view->resize(640, 480);
    screen.screenshot("collections", "small.png");
}

}  // namespace
}  // namespace orvalis::test
