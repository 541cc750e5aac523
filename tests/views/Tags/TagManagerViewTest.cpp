// The tag manager: the filtered list, the menus' preselections, and rename, merge and delete with
// a failing store, with case variants and with a comma; tag smart albums.

#include "views/Tags/TagManagerViewModel.hpp"

#include "database/DatabaseService.hpp"
#include "models/SmartAlbumPreset.hpp"

#include "testing/RunTask.hpp"
#include "testing/ScreenHarness.hpp"
#include "testing/StateLibrary.hpp"

namespace orvalis::test {
namespace {

// Runs the tag manager's view model against an SQLite library and checks what reaches the store,
// the smart albums and the status line. Tests first tag images, load the list with reloadTags
// where they look at it, then rename, merge or delete. The perform methods return a task that
// runTask finishes; the confirm methods start theirs themselves, so drainPendingTasks must follow
// before results are read. Results are mostly read back from the database. The last test loads the
// screen, which has a view model of its own.
class TagManager : public StateLibrary {
protected:
    // The view model gets the state here, but tags added afterwards reach its list only through
    // reloadTags.
    TagManager() { vm.setAppState(&state); }

    int64_t tagged(const QString &tags, bool trashed = false)
    {
        // The counter gives each image its own file name: bild_1.jpg, bild_2.jpg and so on.
        ImageRecord r = add(QStringLiteral("bild_%1.jpg").arg(++counter), trashed);
        // The text is split at commas, so "Strand,Meer" gives two tags and a single tag cannot
        // hold a comma.
        state.database()->batchAddTags(tags.split(','), {r.id});
        return r.id;
    }
    // The id must be that of a stored image. An image without tags gives an empty string, whether
    // the column is null or empty.
    QString tagsOf(int64_t id) const { return state.database()->fetchImage(id)->tags.value_or(QString()); }
    QStringList shown() const
    {
        QStringList names;
        for (const TagCount &entry : vm.filteredTags()->tags())
            names << entry.tag;
        return names;
    }
    // A smart album that selects the tag, in a new collection.
    int64_t tagAlbum(const QString &tag)
    {
        const int64_t collection = state.database()->createCollection("Schlagwörter", std::nullopt, "#3B82F6");
        SearchFilter filter;
        filter.selectedTag = tag;
        const int64_t id = state.database()->createAlbum(collection, std::nullopt, tag, std::nullopt, "#8B5CF6", true,
                                                         smartAlbumFilterText(filter));
        // Without this reload the state's own album list would not yet hold the new album.
        runTask(state.reloadCollectionsAndAlbums());
        return id;
    }
    // Reads the filter stored in the database, not the state's copy. An unknown id and a filter
    // without a tag both give nullopt. The album must have a filter, since its text is read
    // unconditionally.
    std::optional<QString> albumTag(int64_t id) const
    {
        for (const AlbumRecord &a : state.database()->fetchAlbums())
            if (a.id == id)
                return SearchFilter::fromJsonText(a.filterJSON->toStdString()).selectedTag;
        return std::nullopt;
    }
    void refuseUpdates() const
    {
        // Aborts every UPDATE on images, while reads and inserts still work. The word 'gesperrt'
        // comes back at the end of the status message.
        state.database()->execute(
            "CREATE TRIGGER refuse BEFORE UPDATE ON images BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    }

    // Declared in the derived class, so it is destroyed before the state it was given.
    TagManagerViewModel vm;
    int counter = 0;
};

TEST_F(TagManager, TheFilterNarrowsByCaseButNotByAccent)
{
    runTask(vm.reloadTags());
    EXPECT_EQ(vm.countText(), "0 verschiedene Schlagwörter");
    EXPECT_EQ(vm.emptyDescription(), "Es sind noch keine Schlagwörter in der Mediathek vorhanden.");

    tagged("Strand,Ostrand");
    tagged("Strand,Café am Meer");
    tagged("strand", true);
    runTask(vm.reloadTags());
    // Case variants are separate entries, and a tag found only on a trashed image is listed too:
    // Strand, Ostrand, Café am Meer and strand make four.
    EXPECT_EQ(vm.countText(), "4 verschiedene Schlagwörter");
    // Strand is on two images and the others on one, so it comes first.
    EXPECT_EQ(vm.tags().front().tag, "Strand");
    EXPECT_EQ(vm.filteredTags()->data(vm.filteredTags()->index(0), TagCountModel::CountTextRole), "2 Bilder");

    // "STR" also finds the middle of Ostrand. "e" matches through Meer, "é" through Café, and
    // "cafe" nothing, because accents count. A single space is not trimmed away, so it finds the
    // only tag containing one.
    const std::vector<std::pair<QString, QStringList>> cases{
        {"STR", {"Strand", "Ostrand", "strand"}},
        {"e", {"Café am Meer"}},
        {"é", {"Café am Meer"}},
        {"cafe", {}},
        {" ", {"Café am Meer"}},
        {"", {"Strand", "Ostrand", "Café am Meer", "strand"}},
    };
    for (const auto &[filter, expected] : cases) {
        vm.setFilterText(filter);
        QStringList got = shown();
        QStringList want = expected;
        // Both sides are sorted because only the selection matters here, not its order.
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << filter.toStdString();
    }
    vm.setFilterText("xyz");
    EXPECT_EQ(vm.emptyDescription(), "Kein Schlagwort passend zu 'xyz'.");
    // The count stays that of the whole library even when the filter hides every tag.
    EXPECT_EQ(vm.countText(), "4 verschiedene Schlagwörter");
}

TEST_F(TagManager, MenusPreselectFromTheWholeList)
{
    tagged("Strand,Meer");
    tagged("Strand,Meer");
    tagged("Strand");
    runTask(vm.reloadTags());
    // Strand has three images and Meer two; the filter now hides Strand, which the merge menu must
    // still offer.
    vm.setFilterText("Meer");
    vm.startMerge("Strand");
    EXPECT_EQ(vm.mergeTargetTag(), "Meer");
    vm.startMerge("Meer");
    EXPECT_EQ(vm.mergeTargetTag(), "Strand");  // hidden by the filter, still first
    // The tag being merged is not among its own targets, which leaves one candidate.
    EXPECT_EQ(vm.mergeCandidateLabels(), QStringList{"Strand (3 Bilder)"});
    vm.startRename("Meer");
    EXPECT_EQ(vm.renameTargetText(), "Meer");
    EXPECT_EQ(vm.renameMessage(), "Das Schlagwort 'Meer' wird in allen Bildern durch den neuen Namen ersetzt.");
    vm.startSmartAlbum("Meer");
    // There is no collection yet, so the id stays 0 and no album can be created.
    EXPECT_EQ(vm.smartAlbumCollectionId(), 0);
    EXPECT_FALSE(vm.canCreateSmartAlbum());
}

TEST_F(TagManager, AFailingStoreIsReportedAndLeavesTheSmartAlbumsAlone)
{
    const int64_t item = tagged("Strand");
    const int64_t album = tagAlbum("Strand");
    runTask(vm.reloadTags());
    // Comes after the tagging, so the data is in place before updates begin to fail.
    refuseUpdates();

    runTask(vm.performRename("Strand", "Küste"));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Umbenennen des Schlagworts: SQL-Ausführungsfehler: gesperrt");
    // The album still selects the old tag: when the images cannot be rewritten, it must not point
    // to a name no image carries.
    EXPECT_EQ(albumTag(album), "Strand");
    EXPECT_EQ(tagsOf(item), "Strand");

    runTask(vm.performRename("Strand", "Meer"));  // a merge
    EXPECT_EQ(albumTag(album), "Strand");

    vm.startDelete("Strand");
    runTask(vm.performDelete("Strand"));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Löschen des Schlagworts: SQL-Ausführungsfehler: gesperrt");
    EXPECT_EQ(tagsOf(item), "Strand");
    EXPECT_EQ(vm.tags().size(), 1u);

    // A closed database fails before any SQL runs, so the message names the connection instead of
    // the trigger.
    state.database()->close();
    runTask(vm.performRename("Strand", "Küste"));
    EXPECT_EQ(state.statusMessage(),
              "Fehler beim Umbenennen des Schlagworts: Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(TagManager, ARenameWhoseSmartAlbumCannotFollowSaysSo)
{
    const int64_t item = tagged("Strand");
    const int64_t album = tagAlbum("Strand");
    // This time only albums refuse updates. The images' rename goes through and is not rolled back
    // when the album step fails.
    state.database()->execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON albums BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    runTask(vm.performRename("Strand", "Küste"));
    EXPECT_EQ(tagsOf(item), "Küste") << "the items' tags are renamed";
    EXPECT_EQ(albumTag(album), "Strand");
    EXPECT_EQ(state.statusMessage(),
              "Schlagwort umbenannt, aber Smart Alben nicht angepasst: SQL-Ausführungsfehler: gesperrt");
}

TEST_F(TagManager, RenamesAndMergesOfCaseVariantsRewriteTheEntries)
{
    const int64_t upper = tagged("Strand,Meer");
    const int64_t lower = tagged("strand");
    const int64_t album = tagAlbum("Strand");
    runTask(vm.reloadTags());
    ASSERT_EQ(vm.tags().size(), 3u);

    // Merging "Strand" into its case variant leaves one tag.
    vm.startMerge("Strand");
    // The target is looked up by its label, so the test does not depend on the menu's order. A
    // missing label would give -1, which the next check catches.
    vm.setMergeTargetIndex(static_cast<int>(vm.mergeCandidateLabels().indexOf("strand (1 Bilder)")));
    ASSERT_EQ(vm.mergeTargetTag(), "strand");
    // The sheet closes at once while the merge still runs; its results can be read only after the
    // drain.
    vm.confirmMerge();
    EXPECT_FALSE(vm.showMergeSheet());
    drainPendingTasks();
    // The new spelling takes the old one's place in the list, and the entries are written back
    // joined by a comma and a space.
    EXPECT_EQ(tagsOf(upper), "strand, Meer");
    EXPECT_EQ(tagsOf(lower), "strand");
    EXPECT_EQ(state.statusMessage(), "Schlagwort umbenannt / zusammengeführt in 'strand'");
    // One image of each spelling adds up to two.
    EXPECT_EQ(vm.tags().front(), (TagCount{"strand", 2}));
    EXPECT_EQ(albumTag(album), "strand");
    // The album was named after its tag, so its name follows along with its filter.
    EXPECT_EQ(state.albums().first().name, "strand");

    // Nothing left to rewrite: said so, and nothing else happens.
    const std::vector<std::pair<QString, QString>> unchanged{{"strand", "strand"}, {"strand", "  "}, {"Wüste", "Sand"}};
    // The three pairs are the same name again, a blank name and a tag that no image carries.
    for (const auto &[from, to] : unchanged) {
        runTask(vm.performRename(from, to));
        EXPECT_EQ(state.statusMessage(), "Schlagwort '" + from + "' unverändert");
    }
    EXPECT_EQ(albumTag(album), "strand");

    // A plain rename reaches items, smart albums and the list.
    runTask(vm.performRename("Meer", " See "));
    // The name is stored without its outer spaces, while the message quotes it as typed.
    EXPECT_EQ(tagsOf(upper), "strand, See");
    EXPECT_EQ(state.statusMessage(), "Schlagwort umbenannt / zusammengeführt in ' See '");
}

TEST_F(TagManager, ANameWithACommaIsRefused)
{
    const int64_t item = tagged("Tier");
    const int64_t album = tagAlbum("Tier");
    runTask(vm.reloadTags());
    vm.startRename("Tier");
    // Tags are kept as one comma-separated text, so this name would read back as two tags.
    vm.setRenameTargetText("Hund, Katze");
    vm.confirmRename();
    drainPendingTasks();
    EXPECT_EQ(state.statusMessage(), "Ein Schlagwort darf kein Komma enthalten.");
    EXPECT_EQ(tagsOf(item), "Tier");
    EXPECT_EQ(albumTag(album), "Tier");
    // The pending rename is cleared even though the name was refused.
    EXPECT_EQ(vm.tagToRename(), std::nullopt);
}

TEST_F(TagManager, DeletingRemovesTheTagEverywhereAndKeepsItsSmartAlbum)
{
    const int64_t only = tagged("Ölgemälde");
    // A second spelling in capitals with umlauts: deleting one removes both, so ignoring case must
    // work beyond ASCII.
    const int64_t rest = tagged("ÖLGEMÄLDE,Kunst");
    const int64_t album = tagAlbum("Ölgemälde");
    runTask(vm.reloadTags());
    vm.startDelete("Ölgemälde");
    EXPECT_EQ(vm.deleteMessage(), "Das Schlagwort 'Ölgemälde' wird aus allen Bildern der Mediathek entfernt.");
    vm.confirmDelete();
    drainPendingTasks();
    EXPECT_EQ(state.statusMessage(), "Schlagwort 'Ölgemälde' entfernt");
    EXPECT_EQ(tagsOf(only), "");
    EXPECT_EQ(tagsOf(rest), "Kunst");
    EXPECT_EQ(vm.tagToDelete(), std::nullopt);
    // The album is left as it was and still selects the deleted tag.
    EXPECT_EQ(albumTag(album), "Ölgemälde");
}

TEST_F(TagManager, ATagBecomesASmartAlbumAndTheCollectionsAreShown)
{
    const int64_t first = state.database()->createCollection("A", std::nullopt, "#3B82F6");
    state.database()->createCollection("B", std::nullopt, "#3B82F6");
    // The view model preselects from the collections the state has loaded, so the two new ones
    // must be read in first.
    runTask(state.reloadCollectionsAndAlbums());
    tagged("Strand");
    runTask(vm.reloadTags());
    vm.startSmartAlbum("Strand");
    // The first of the two collections is preselected.
    EXPECT_EQ(vm.smartAlbumCollectionId(), first);
    EXPECT_EQ(vm.smartAlbumExplanation(), "Erstellt ein dynamisches Album, das automatisch alle aktuellen und "
                                          "zukünftigen Fotos mit dem Schlagwort 'Strand' sammelt.");
    runTask(vm.createSmartAlbum("Strand"));
    EXPECT_EQ(state.statusMessage(), "Intelligentes Album 'Strand' erstellt");
    EXPECT_EQ(state.currentSection(), AppSection::collections);
    EXPECT_FALSE(vm.showSmartAlbumSheet());
    ASSERT_EQ(state.albums().size(), 1);
    const AlbumRecord made = state.albums().first();
    EXPECT_EQ(made.description, "Smart Album für #Strand");
    EXPECT_EQ(made.color, "#8B5CF6");
    SearchFilter expected;
    expected.selectedTag = "Strand";
    // Comparing the whole filter also proves that no criterion besides the tag was set.
    EXPECT_EQ(SearchFilter::fromJsonText(made.filterJSON->toStdString()), expected);
}

TEST_F(TagManager, ScreenListsTheTagsAndOpensItsDialogs)
{
    ScreenHarness screen(state, QStringLiteral("Tags/TagManagerView.qml"));
    ASSERT_TRUE(screen.root);
    // The item may not exist yet on the first tries, so the condition tests for null before asking
    // whether it is visible.
    ASSERT_TRUE(
        ScreenHarness::waitFor([&] { return screen.item("tagsEmpty") && screen.item("tagsEmpty")->isVisible(); }));
    screen.screenshot("tags", "empty.png");

    tagged("Strand,Meer,Urlaub");
    tagged("Strand,Berge");
    tagged("Strand");
    // This is the screen's own view model, not the fixture's vm; reloading the fixture's would not
    // fill the rows.
    auto *model = screen.root->property("viewModel").value<TagManagerViewModel *>();
    ASSERT_NE(model, nullptr);
    runTask(model->reloadTags());
    // Rows are named after their tag and appear some time after the model is filled, hence the
    // wait.
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("tagRow_Strand") != nullptr; }));
    screen.screenshot("tags", "list.png");

    model->startMerge("Meer");
    // Dialogs are looked up in the window's overlay, not among the screen's own items.
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.overlayItem("tagMergeForm") != nullptr; }));
    screen.screenshot("tags", "merge.png");
    // The merge form is cancelled before the rename dialog opens, so each picture is meant to show
    // one dialog.
    model->cancelMerge();
    model->startRename("Berge");
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.overlayItem("alertField") != nullptr; }));
    screen.screenshot("tags", "rename.png");
    model->cancelRename();

    // A click on a row shows the gallery filtered to the tag.
    state.setCurrentSection(AppSection::tagging);
    QQuickItem *row = screen.item("tagRow_Berge");
    ASSERT_NE(row, nullptr);
    QMetaObject::invokeMethod(row, "clicked");
    // The section was set to tagging beforehand, so the change to the gallery can only come from
    // the click.
    EXPECT_EQ(state.searchFilter().selectedTag, "Berge");
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    // Lets work started by the new filter finish while the screen and the state still exist.
    drainPendingTasks();
}

}  // namespace
}  // namespace orvalis::test
