// The single-image inspector over a real library: pending edits saved when another item is shown
// or the inspector goes, and never written over what changed meanwhile (trash, deletion, a place
// assigned on the map, a quicker save); the reported outcomes; tags, coordinates and place search.

#include "views/Inspector/InspectorController.hpp"

#include "services/geo/GeocodingService.hpp"

#include "testing/RunTask.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <memory>

namespace orvalis::test {
namespace {

class Inspector : public StateLibrary {
protected:
    Inspector() { reopen(); }
    ~Inspector() override
    {
        vm.reset();
        settle();
        drainPendingTasks();
    }

    void reopen()
    {
        vm = std::make_unique<InspectorController>();
        vm->setAppState(&state);
    }
    // Lets every save asked for so far end: the edits run one after another.
    void settle()
    {
        runTask(state.editImageMetadata(-1, [](const ImageRecord &) { return std::nullopt; }));
        QCoreApplication::processEvents();
    }
    ImageRecord stored(int64_t id) const { return state.database()->fetchImage(id).value_or(ImageRecord()); }
    QString sidecar(const ImageRecord &r) const { return QString::fromUtf8(readFile(sidecarPath(r))); }
    ImageRecord withTags(ImageRecord r, const QString &tags)
    {
        r.tags = tags;
        r.normalizedTags = tags.toLower();
        state.database()->updateImage(r);
        return stored(r.id);
    }

    std::unique_ptr<InspectorController> vm;
};

TEST_F(Inspector, EditsAreSavedWhenAnotherItemIsShownAndWhenTheInspectorGoes)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    state.setImages({a, b});

    // Without a focused record the first selected one is shown.
    state.setSelectedImageIds({b.id});
    EXPECT_EQ(vm->imageId(), b.id);
    state.setSelectedImage(a);
    EXPECT_EQ(vm->imageId(), a.id);
    EXPECT_EQ(vm->editableDate(), "2024-05-01 10:00:00");

    vm->setEditableTitle("  Sommer ");
    vm->setEditableCaption("Ein Hund am Strand");
    vm->setEditableDate("Sommer 1998");
    state.setSelectedImage(b);
    // The next item's values at once, without waiting for the save.
    EXPECT_EQ(vm->imageId(), b.id);
    EXPECT_EQ(vm->editableCaption(), "");
    EXPECT_EQ(vm->editableDate(), "2024-05-01 10:00:00");
    settle();
    EXPECT_EQ(stored(a.id).title, "  Sommer ");
    EXPECT_EQ(stored(a.id).caption, "Ein Hund am Strand");
    EXPECT_EQ(stored(a.id).date, "Sommer 1998");
    EXPECT_TRUE(sidecar(a).contains(">  Sommer <")) << "the sidecar has the new title";
    EXPECT_EQ(state.images()[0].caption, "Ein Hund am Strand");
    EXPECT_EQ(state.statusMessage(), "Bereit") << "an automatic save has no status text";
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(b))) << "nothing was changed on b";

    vm->setEditablePhotographer("Anna");
    vm.reset();
    settle();
    EXPECT_EQ(stored(b.id).photographer, "Anna");
}

TEST_F(Inspector, AnItemTrashedOrDeletedDuringAnEditIsNotWrittenAgain)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    state.setImages({a, b});
    state.setSelectedImage(a);
    vm->setEditableCaption("vor dem Papierkorb");
    runTask(state.deleteImage(a.id));
    EXPECT_FALSE(state.selectedImage());
    state.setSelectedImage(b);
    settle();
    EXPECT_TRUE(stored(a.id).isTrashed()) << "the edit restored the item from the trash";
    EXPECT_EQ(stored(a.id).caption, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(a)));

    // In the trash view a trashed item is edited where it is, and a deletion for good is final.
    SearchFilter trash;
    trash.isTrashView = true;
    state.setSearchFilter(trash);
    runTask(state.reloadFirstPage());
    state.setSelectedImage(stored(a.id));
    vm->setEditableTitle("Im Papierkorb");
    runTask(vm->saveChangesTask());
    EXPECT_EQ(stored(a.id).title, "Im Papierkorb");
    EXPECT_TRUE(stored(a.id).isTrashed());
    ASSERT_TRUE(QFileInfo::exists(sidecarPath(a)));

    vm->setEditableCaption("nach dem Löschen");
    runTask(state.deleteImage(a.id));
    ASSERT_FALSE(state.database()->fetchImage(a.id));
    ASSERT_FALSE(QFileInfo::exists(sidecarPath(a)));
    vm.reset();
    settle();
    EXPECT_FALSE(state.database()->fetchImage(a.id));
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(a))) << "the sidecar came back beside the vanished file";
}

TEST_F(Inspector, APlaceAssignedMeanwhileIsKept)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    // Focused but not on the page: the assignment does not hand the record in.
    state.setSelectedImage(a);
    vm->setEditableTitle("Dom");
    ASSERT_TRUE(runTask(state.assignLocation(a.id, {50.7753, 6.0839}, QStringLiteral("Aachen"))).ok);
    EXPECT_FALSE(vm->hasValidLocation());
    state.setSelectedImage(b);
    settle();
    EXPECT_EQ(stored(a.id).title, "Dom");
    EXPECT_EQ(stored(a.id).latitude, 50.7753);
    EXPECT_EQ(stored(a.id).locationName, "Aachen");

    // On the page it is handed in: untouched fields follow it, and an explicit save keeps it.
    state.setImages({stored(a.id), b});
    state.setSelectedImage(b);
    vm->setEditableTitle("Tor");
    ASSERT_TRUE(runTask(state.assignLocation(b.id, {50.78, 6.09}, QStringLiteral("Aachen-Mitte"))).ok);
    EXPECT_TRUE(vm->hasValidLocation());
    EXPECT_EQ(vm->editableLocationName(), "Aachen-Mitte");
    EXPECT_EQ(vm->editableLatitude(), "50.780000");
    EXPECT_EQ(vm->editableTitle(), "Tor");
    runTask(vm->saveChangesTask());
    EXPECT_EQ(stored(b.id).title, "Tor");
    EXPECT_EQ(stored(b.id).locationName, "Aachen-Mitte");
    EXPECT_EQ(stored(b.id).longitude, 6.09);
}

TEST_F(Inspector, QuickSavesOfOneItemKeepEveryChange)
{
    const ImageRecord a = withTags(add("a.jpg"), "Meer");
    const ImageRecord b = add("b.jpg");
    state.setImages({a, b});
    state.setSelectedImage(a);

    // A tag save, a rating and the automatic save, none awaited.
    vm->setNewTag("Strand");
    vm->addTag();
    EXPECT_EQ(vm->newTag(), "");
    vm->tapStar(4);
    vm->setEditableCaption("Wellen");
    state.setSelectedImage(b);
    settle();
    ASSERT_TRUE(waitUntil([&] { return stored(a.id).rating == 4; }));
    settle();
    EXPECT_EQ(stored(a.id).tags, "Meer, Strand");
    EXPECT_EQ(stored(a.id).normalizedTags, "meer, strand");
    EXPECT_EQ(stored(a.id).caption, "Wellen");
    EXPECT_EQ(stored(a.id).rating, 4);

    // An explicit save followed at once by a tag removal.
    state.setSelectedImage(stored(a.id));
    vm->setEditableTitle("Küste");
    vm->saveChanges();
    vm->removeTag("Meer");
    settle();
    EXPECT_EQ(stored(a.id).title, "Küste");
    EXPECT_EQ(stored(a.id).tags, "Strand");
    EXPECT_EQ(state.statusMessage(), "Metadaten für \"Küste\" gespeichert");
    EXPECT_TRUE(sidecar(a).contains("Küste"));
}

TEST_F(Inspector, SavesReportTheirOutcome)
{
    ImageRecord a = add("IMG_0001.jpg");
    a.title = "   ";
    state.database()->updateImage(a);
    a = stored(a.id);
    const ImageRecord b = add("b.jpg");
    state.setImages({a, b});
    state.setSelectedImage(a);

    // A blank title is cleared and the file name stands in.
    runTask(vm->saveChangesTask());
    EXPECT_EQ(stored(a.id).title, std::nullopt);
    EXPECT_EQ(state.statusMessage(), "Metadaten für \"IMG_0001\" gespeichert");

    state.database()->close();
    vm->setEditableTitle("Neu");
    runTask(vm->saveChangesTask());
    EXPECT_EQ(state.statusMessage(), "Fehler beim Speichern: Verbindungsfehler: Datenbank nicht geöffnet.");
    EXPECT_EQ(vm->editableTitle(), "Neu");
    state.setStatusMessage("Bereit");
    state.setSelectedImage(b);
    settle();
    EXPECT_EQ(state.statusMessage(), "Fehler beim Speichern: Verbindungsfehler: Datenbank nicht geöffnet.");

    // A row deleted behind the inspector's back is not written again, nor its sidecar.
    state.database()->open(lib.file("orvalis.db"));
    state.database()->deleteImage(b.id);
    vm->setEditableTitle("Weg");
    runTask(vm->saveChangesTask());
    EXPECT_EQ(state.statusMessage(), "Fehler beim Speichern: Das Bild wurde gelöscht.");
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(b)));
}

TEST_F(Inspector, TagAndCoordinateOperationsSaveOnlyTheirOwnFields)
{
    const ImageRecord a = withTags(add("a.jpg"), "Meer, Urlaub");
    state.setImages({a});
    state.setSelectedImage(a);
    vm->setEditableTitle("nicht mitgespeichert");

    vm->setNewTag("  urlaub ");
    EXPECT_TRUE(vm->canAddTag());
    runTask(vm->addTagTask());
    EXPECT_EQ(vm->newTag(), "");
    vm->setNewTag(" \n");
    EXPECT_FALSE(vm->canAddTag());
    vm->setNewTag("Strand");
    runTask(vm->addTagTask());
    EXPECT_EQ(stored(a.id).tags, "Meer, Urlaub, Strand");
    EXPECT_EQ(vm->tagList(), (QStringList{"Meer", "Urlaub", "Strand"}));
    EXPECT_EQ(stored(a.id).title, std::nullopt);
    EXPECT_EQ(vm->editableTitle(), "nicht mitgespeichert");

    // Coordinates: rejected texts do nothing, accepted ones are saved with the typed place.
    vm->setIsEditingGPS(true);
    vm->setEditableLatitude("91");
    vm->setEditableLongitude("13,4");
    runTask(vm->saveGPSTask());
    EXPECT_TRUE(vm->isEditingGPS());
    EXPECT_EQ(stored(a.id).latitude, std::nullopt);
    vm->setEditableLatitude("52,5");
    vm->setEditableLocationName("Berlin");
    runTask(vm->saveGPSTask());
    EXPECT_FALSE(vm->isEditingGPS());
    EXPECT_EQ(stored(a.id).latitude, 52.5);
    EXPECT_EQ(stored(a.id).longitude, 13.4);
    EXPECT_EQ(stored(a.id).locationName, "Berlin");
    EXPECT_TRUE(vm->hasValidLocation());
    EXPECT_EQ(vm->editableLatitude(), "52,5") << "typed texts are not reformatted";

    runTask(vm->removeGPSTask());
    EXPECT_EQ(stored(a.id).latitude, std::nullopt);
    EXPECT_EQ(stored(a.id).longitude, std::nullopt);
    EXPECT_EQ(stored(a.id).locationName, "Berlin");
    EXPECT_EQ(vm->editableLatitude(), "");
    EXPECT_FALSE(vm->hasValidLocation());

    // Typed in the editor, cancelled, then saved with the other edits.
    vm->setIsEditingGPS(true);
    vm->setEditableLatitude("48.1");
    vm->setEditableLongitude("11.5");
    vm->setIsEditingGPS(false);
    runTask(vm->saveChangesTask());
    EXPECT_EQ(stored(a.id).latitude, 48.1);
    EXPECT_EQ(stored(a.id).title, "nicht mitgespeichert");
}

TEST_F(Inspector, APlaceSearchAnswersOnlyTheItemItWasAskedFor)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    state.setImages({a, b});
    state.setSelectedImage(a);
    vm->setEditableLocationName("   ");
    EXPECT_FALSE(vm->canSearchPlace());
    vm->setEditableLocationName("Berlin");
    runTask(vm->searchPlaceTask());
    EXPECT_TRUE(vm->editableLatitude().startsWith("52.5")) << vm->editableLatitude().toStdString();
    EXPECT_TRUE(vm->editableLongitude().startsWith("13.")) << vm->editableLongitude().toStdString();
    EXPECT_EQ(vm->editableLatitude().section('.', 1).size(), 6);
    EXPECT_EQ(stored(a.id).latitude, std::nullopt) << "a search saves nothing";

    vm->setEditableLocationName("Nirgendwo-Gibt-Es-Nicht");
    const QString before = vm->editableLatitude();
    runTask(vm->searchPlaceTask());
    EXPECT_EQ(vm->editableLatitude(), before);

    // An answer that arrives after the next item is shown is dropped.
    vm->setEditableLocationName("Paris");
    vm->searchPlace();
    state.setSelectedImage(b);
    (void)GeocodingService::shared().geocode(QStringLiteral("Paris")).result();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(vm->imageId(), b.id);
    EXPECT_EQ(vm->editableLatitude(), "");
    EXPECT_EQ(vm->editableLocationName(), "");
}

}  // namespace
}  // namespace orvalis::test
