/*
 * Runs batch tagging, album, collection and smart album operations of the application state to
 * their end and compares what they leave behind. A test first puts records into the database and,
 * where needed, into the state's lists and selection, then passes the returned task to runTask and
 * reads the status message, the in-memory lists and the stored rows. Two tests finish by closing
 * the database, so their failure checks have to come last. The status message is shared by the
 * operations, so it is read before the next one overwrites it.
 */
#include "testing/StateLibrary.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class TagsTest : public test::StateLibrary {
protected:
    // Uses SearchFilter's own writer, so the stored text is in the form that
    // SearchFilter::fromJsonText reads back in the rename test. The tag goes in as given, without
    // trimming or a change of case.
    QString smartFilter(const QString &tag)
    {
        SearchFilter filter;
        filter.selectedTag = tag;
        return QString::fromStdString(filter.toJsonText());
    }
};

}  // namespace

TEST_F(TagsTest, BatchTagsAndDescriptionsRefreshRecordsAndSidecars)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    const ImageRecord c = add("c.jpg");
    // Image c is kept out of the loaded page and put only into the selection cache. The batch over
    // all three ids therefore has to refresh both lists.
    state.setImages({a, b});
    state.updateSelectedImagesCache({c});

    runTask(state.batchTagSelectedImages({"Urlaub"}));
    EXPECT_EQ(state.statusMessage(), "Bereit") << "empty selection does nothing";

    // Written straight to the database, so a already has "Meer" there before the batch. The
    // message still says 3, because it counts the selected images and not those that changed.
    state.database()->batchAddTags({"Meer"}, {a.id});
    state.setSelectedImageIds({a.id, b.id, c.id});
    runTask(state.batchTagSelectedImages({"Urlaub", "Meer"}));
    EXPECT_EQ(state.statusMessage(), "3 Bilder getaggt mit: Urlaub, Meer");
    // One batch raises the tick once, whatever its size: three images and two tags give 1. It also
    // shows that the earlier call with an empty selection did not count.
    EXPECT_EQ(state.imageMetadataChangeTick(), 1);
    EXPECT_TRUE(state.images().at(1).tagList().contains("Urlaub"));
    EXPECT_TRUE(state.selectedImagesCache().at(0).tagList().contains("Meer"));
    EXPECT_TRUE(readFile(sidecarPath(c)).contains("Urlaub"));

    runTask(state.batchRemoveTagFromSelectedImages("Meer"));
    EXPECT_EQ(state.statusMessage(), "Schlagwort 'Meer' von 3 Bildern entfernt");
    EXPECT_FALSE(state.images().at(0).tagList().contains("Meer"));

    runTask(state.batchUpdateDescriptionForSelectedImages("Sonne", false));
    EXPECT_EQ(state.statusMessage(), "Beschreibung für 3 Bilder aktualisiert");
    EXPECT_EQ(state.images().at(0).description, QString("Sonne"));
    // Tagging, removing and describing have each added one: 1 + 1 + 1 = 3.
    EXPECT_EQ(state.imageMetadataChangeTick(), 3);

    // With the database closed, the three operations report the same connection error behind a
    // prefix of their own, and the tick stays at 3 because nothing was changed.
    state.database()->close();
    runTask(state.batchTagSelectedImages({"X"}));
    EXPECT_EQ(state.statusMessage(), "Tagging-Fehler: Verbindungsfehler: Datenbank nicht geöffnet.");
    runTask(state.batchRemoveTagFromSelectedImages("X"));
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Entfernen des Schlagworts: Verbindungsfehler: "));
    runTask(state.batchUpdateDescriptionForSelectedImages("X", true));
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler bei der Beschreibung: Verbindungsfehler: "));
    EXPECT_EQ(state.imageMetadataChangeTick(), 3);
}

TEST_F(TagsTest, AlbumsAndCollections)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    const int64_t first = state.database()->createCollection("Reisen", std::nullopt, "#000000");
    const int64_t second = state.database()->createCollection("Familie", std::nullopt, "#000000");

    runTask(state.createAlbum(first, "Sommer", std::nullopt, "#10B981", false, std::nullopt));
    EXPECT_EQ(state.statusMessage(), "Album 'Sommer' erstellt");
    ASSERT_EQ(state.albums().size(), 1);
    const int64_t album = state.albums().at(0).id;
    runTask(state.createAlbum(first, "Strand", std::nullopt, "#10B981", true, smartFilter("Strand")));
    EXPECT_EQ(state.statusMessage(), "Intelligentes Album 'Strand' erstellt");

    // Image a is in the album before the batch adds a and b. The repeated id causes no error, the
    // message counts both selected images, and the album holds each id once.
    state.database()->addImageToAlbum(album, a.id);
    state.setSelectedImageIds({a.id, b.id});
    runTask(state.addSelectedImagesToAlbum(album));
    EXPECT_EQ(state.statusMessage(), "2 Bilder zum Album hinzugefügt");
    EXPECT_EQ(state.database()->fetchAlbumImageIds(album), (QSet<int64_t>{a.id, b.id}));

    // An empty collection id means "keep the collection", so both albums are still found under the
    // first one. The next call passes an id and moves the album.
    runTask(state.updateAlbum(album, std::nullopt, "Sommer 24", QString("warm"), "#FF0000", false, std::nullopt));
    EXPECT_EQ(state.statusMessage(), "Album 'Sommer 24' aktualisiert");
    EXPECT_EQ(state.database()->fetchAlbums(first).size(), 2) << "without a collection id it stays";
    runTask(state.updateAlbum(album, second, "Sommer 24", std::nullopt, "#FF0000", false, std::nullopt));
    EXPECT_EQ(state.database()->fetchAlbums(second).size(), 1);

    runTask(state.updateCollection(first, "Weltreisen", std::nullopt, "#123456"));
    EXPECT_EQ(state.statusMessage(), "Sammlung 'Weltreisen' aktualisiert");
    // The position of the renamed collection is not fixed, so either index may hold it.
    EXPECT_EQ(state.collections().at(0).name == "Weltreisen" || state.collections().at(1).name == "Weltreisen", true);

    const auto albumsBefore = state.albums();
    state.database()->close();
    const QString closed = "Verbindungsfehler: Datenbank nicht geöffnet.";
    runTask(state.createAlbum(first, "X", std::nullopt, "#10B981", true, std::nullopt));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Erstellen des Albums: " + closed);
    runTask(state.updateAlbum(album, std::nullopt, "X", std::nullopt, "#10B981", false, std::nullopt));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Aktualisieren des Albums: " + closed);
    runTask(state.updateCollection(first, "X", std::nullopt, "#10B981"));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Aktualisieren der Sammlung: " + closed);
    runTask(state.addSelectedImagesToAlbum(album));
    EXPECT_EQ(state.statusMessage(), "Album-Fehler: " + closed);
    EXPECT_EQ(state.albums(), albumsBefore) << "a failure reloads nothing";
}

TEST_F(TagsTest, SmartAlbumsFollowARenamedTag)
{
    const int64_t collection = state.database()->createCollection("C", std::nullopt, "#000000");
    auto create = [&](const QString &name, bool smart, const std::optional<QString> &filter) {
        return state.database()->createAlbum(collection, std::nullopt, name, std::nullopt, "#10B981", smart, filter);
    };
    // The six albums differ in what should protect or expose them: name and filter match, only the
    // filter matches and in another case, a match that is not smart, another tag, unreadable
    // filter text, and a blank tag.
    const int64_t named = create("Strand", true, smartFilter("Strand"));
    const int64_t other = create("Sommer", true, smartFilter("strand"));
    const int64_t manual = create("Strand", false, smartFilter("Strand"));
    const int64_t otherTag = create("Berge", true, smartFilter("Berge"));
    const int64_t broken = create("Kaputt", true, QString("{not json"));
    const int64_t blank = create("Leer", true, smartFilter(""));
    runTask(state.reloadCollectionsAndAlbums());
    // Reads from the database on every call, so the checks see what was saved and not what the
    // state holds in memory. An unknown id gives a default record.
    auto stored = [&](int64_t id) {
        for (const auto &album : state.database()->fetchAlbums())
            if (album.id == id)
                return album;
        return AlbumRecord{};
    };
    const AlbumRecord manualBefore = stored(manual), otherTagBefore = stored(otherTag), brokenBefore = stored(broken);

    // A new name that is blank after trimming stops the rename.
    runTask(state.updateSmartAlbums("Strand", "   "));
    EXPECT_EQ(stored(named).name, "Strand");

    state.setStatusMessage("x");
    // Both arguments are trimmed first, so "Strand" becomes "Strand am Meer". Filters match
    // without regard to case, which is why "strand" follows too, but an album's own name changes
    // only where it was the old tag. The "x" set before shows that a successful rename writes no
    // status message.
    runTask(state.updateSmartAlbums(" Strand ", " Strand am Meer\n"));
    EXPECT_EQ(state.statusMessage(), "x");
    EXPECT_EQ(stored(named).name, "Strand am Meer");
    EXPECT_EQ(SearchFilter::fromJsonText(stored(named).filterJSON->toStdString()).selectedTag,
              QString("Strand am Meer"));
    EXPECT_EQ(stored(other).name, "Sommer");
    EXPECT_EQ(SearchFilter::fromJsonText(stored(other).filterJSON->toStdString()).selectedTag,
              QString("Strand am Meer"));
    EXPECT_EQ(stored(manual), manualBefore);
    EXPECT_EQ(stored(otherTag), otherTagBefore);
    EXPECT_EQ(stored(broken), brokenBefore);
    EXPECT_EQ(state.albums().size(), 6);

    // Unlike a blank new name, a blank old tag is accepted: the filter of "Leer" takes the new
    // tag, while its name stays because it was not the old tag.
    runTask(state.updateSmartAlbums("  ", "Leerzeichen"));
    EXPECT_EQ(SearchFilter::fromJsonText(stored(blank).filterJSON->toStdString()).selectedTag, QString("Leerzeichen"));
    EXPECT_EQ(stored(blank).name, "Leer");
}
