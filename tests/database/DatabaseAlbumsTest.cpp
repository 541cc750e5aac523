/*
 * Runs the collection, album and coordinate calls of DatabaseService against a database and pins
 * down what they store, return and throw. Most tests write through db, or with raw SQL where a
 * NULL or a refusing trigger is wanted, and then read back through the fetch calls or a bare
 * SELECT. Several checks index into the returned lists, so the names given to the records decide
 * where each one is expected. Two tests at the end of their groups use a service that was never
 * opened, to separate the calls that throw from those that answer with nothing.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <functional>

namespace orvalis::test {
namespace {

using Kind = DatabaseError::Kind;

TEST_F(DatabaseTest, CollectionsAndAlbumsReadBackWithDefaults)
{
    const int64_t zoo = db.createCollection("Zoo", std::nullopt, "#FF0000");
    const int64_t alpha = db.createCollection("alpha", QString("Reisen"), "#00FF00");
    // Raw SQL stores a NULL colour, which the read replaces with a default. The row is created
    // last yet expected first: the list follows the names by character code, so "Ohne Farbe" <
    // "Zoo" < "alpha", capitals before small letters.
    db.execute("INSERT INTO collections (name, color) VALUES ('Ohne Farbe', NULL);");
    const std::vector<CollectionRecord> collections = db.fetchCollections();
    ASSERT_EQ(collections.size(), 3u);
    EXPECT_EQ(collections[0].name, "Ohne Farbe");
    EXPECT_EQ(collections[0].color, "#3B82F6");
    EXPECT_EQ(collections[1].id, zoo);
    EXPECT_EQ(collections[2].id, alpha);
    EXPECT_EQ(collections[2].description, "Reisen");
    EXPECT_TRUE(collections[2].createdAt.has_value());

    const QString filter = QString::fromStdString(SearchFilter{}.toJsonText());
    const int64_t smart = db.createAlbum(zoo, std::nullopt, "Smart", std::nullopt, "#3B82F6", true, filter);
    const int64_t manual =
        db.createAlbum(zoo, std::nullopt, "Manuell", QString("Text"), "#123456", false, std::nullopt);
    // NULL in color and is_smart must read back as the album default colour, which differs from
    // the one for collections, and as not smart.
    db.execute("INSERT INTO albums (collection_id, name, color, is_smart) VALUES (" + std::to_string(alpha) +
               ", 'Alt', NULL, NULL);");
    const int64_t image = insert(makeImage("a.jpg"));
    db.addImageToAlbum(manual, image);
    // Linking the same picture twice is no error and leaves one link, so imageCount stays 1 below.
    db.addImageToAlbum(manual, image);
    // A smart album takes a direct link too, which makes it turn up in fetchAlbumsForImage.
    db.addImageToAlbum(smart, image);

    const std::vector<AlbumRecord> albums = db.fetchAlbums();
    ASSERT_EQ(albums.size(), 3u);
    EXPECT_EQ(albums[0].name, "Alt");
    EXPECT_EQ(albums[0].color, "#10B981");
    EXPECT_FALSE(albums[0].isSmart);
    EXPECT_EQ(albums[1].id, manual);
    EXPECT_EQ(albums[1].imageCount, 1);
    EXPECT_EQ(albums[1].description, "Text");
    EXPECT_EQ(albums[2].id, smart);
    EXPECT_TRUE(albums[2].isSmart);
    EXPECT_EQ(albums[2].filterJSON, filter);
    EXPECT_EQ(db.fetchAlbums(alpha).size(), 1u);

    // This query returns a reduced record: the album at index 1 is smart and has a filter in the
    // table, yet both come back unset here. Code that needs them has to take the album from
    // fetchAlbums.
    const std::vector<AlbumRecord> forImage = db.fetchAlbumsForImage(image);
    ASSERT_EQ(forImage.size(), 2u);
    EXPECT_EQ(forImage[1].id, smart);
    EXPECT_FALSE(forImage[1].isSmart);
    EXPECT_FALSE(forImage[1].filterJSON.has_value());
    EXPECT_EQ(db.fetchAlbumImageIds(manual), QSet<int64_t>{image});
}

TEST_F(DatabaseTest, AlbumUpdatesMoveOnlyWithACollectionAndDeletesCascade)
{
    const int64_t first = db.createCollection("Eins", std::nullopt, "#111111");
    const int64_t second = db.createCollection("Zwei", std::nullopt, "#222222");
    const int64_t album = db.createAlbum(first, std::nullopt, "Album", std::nullopt, "#333333", false, std::nullopt);
    const int64_t child = db.createAlbum(first, album, "Kind", std::nullopt, "#333333", false, std::nullopt);
    const int64_t image = insert(makeImage("a.jpg"));
    db.addImageToAlbum(album, image);

    // Without a collection id the album stays where it is. The other optional arguments are
    // written as given, so the nullopt description in the second update clears "D".
    db.updateAlbum(album, std::nullopt, "Umbenannt", QString("D"), "#444444", true, QString("{}"));
    // Index 1 because the list is sorted by name: "Kind" now comes before "Umbenannt", while under
    // its old name "Album" the record stood first.
    AlbumRecord stored = db.fetchAlbums()[1];
    EXPECT_EQ(stored.collectionId, first);
    EXPECT_EQ(stored.name, "Umbenannt");
    EXPECT_TRUE(stored.isSmart);
    db.updateAlbum(album, second, "Umbenannt", std::nullopt, "#444444", false, std::nullopt);
    stored = db.fetchAlbums()[1];
    EXPECT_EQ(stored.collectionId, second);
    EXPECT_FALSE(stored.description.has_value());
    // An id without a row changes nothing and raises no error.
    db.updateAlbum(9999, std::nullopt, "x", std::nullopt, "#000000", false, std::nullopt);
    db.updateCollection(first, "Erste", QString("neu"), "#555555");
    EXPECT_EQ(db.fetchCollections()[0].description, "neu");

    db.removeImageFromAlbum(album, image);
    EXPECT_TRUE(db.fetchAlbumImageIds(album).isEmpty());
    db.addImageToAlbum(album, image);
    db.addImageToAlbum(child, image);
    db.deleteAlbum(album);  // its child album and the links go with it
    EXPECT_TRUE(db.fetchAlbums().empty());
    // Counted in the table itself, since a link left behind by a deleted album would not show in
    // the album list.
    EXPECT_EQ(value("SELECT count(*) FROM album_images;"), "0");
    const int64_t other = db.createAlbum(first, std::nullopt, "Drei", std::nullopt, "#333333", false, std::nullopt);
    db.addImageToAlbum(other, image);
    db.deleteCollection(first);
    EXPECT_TRUE(db.fetchAlbums().empty());
    EXPECT_EQ(value("SELECT count(*) FROM album_images;"), "0");
    // Deleting albums or collections removes links, never the picture.
    EXPECT_TRUE(db.fetchImage(image).has_value());
}

TEST_F(DatabaseTest, RejectedAlbumRowsAreExecutionErrors)
{
    // No collection 42 exists, and further down no image 777, so both inserts break a reference
    // and must surface as errors instead of being dropped.
    EXPECT_EQ(errorKindOf([&] { db.createAlbum(42, std::nullopt, "A", std::nullopt, "#000000", false, std::nullopt); }),
              Kind::executionFailed);
    const int64_t collection = db.createCollection("K", std::nullopt, "#000000");
    const int64_t album = db.createAlbum(collection, std::nullopt, "A", std::nullopt, "#000000", false, std::nullopt);
    EXPECT_EQ(errorKindOf([&] { db.addImageToAlbum(album, 777); }), Kind::executionFailed);
}

TEST(AlbumsClosed, WritersThrowAndReadersAreEmpty)
{
    // Never opened: the four fetches below return empty results, while the writers must throw
    // before they touch anything.
    DatabaseService db;
    EXPECT_TRUE(db.fetchCollections().empty());
    EXPECT_TRUE(db.fetchAlbums().empty());
    EXPECT_TRUE(db.fetchAlbumImageIds(1).isEmpty());
    EXPECT_TRUE(db.fetchAlbumsForImage(1).empty());
    const std::vector<std::function<void()>> throwing = {
        [&] { db.createCollection("a", std::nullopt, "#000000"); },
        [&] { db.updateCollection(1, "a", std::nullopt, "#000000"); },
        [&] { db.deleteCollection(1); },
        [&] { db.createAlbum(1, std::nullopt, "a", std::nullopt, "#000000", false, std::nullopt); },
        [&] { db.updateAlbum(1, std::nullopt, "a", std::nullopt, "#000000", false, std::nullopt); },
        [&] { db.deleteAlbum(1); },
        [&] { db.addImageToAlbum(1, 1); },
        [&] { db.removeImageFromAlbum(1, 1); },
    };
    for (const auto &call : throwing)
        EXPECT_EQ(errorKindOf(call), Kind::connectionFailed);
}

// Adds pictures with chosen coordinates for the tests below and compares results as sorted file
// names, so those checks do not depend on the order a query returns.
class Places : public DatabaseTest {
protected:
    int64_t at(const QString &name, std::optional<double> latitude, std::optional<double> longitude)
    {
        ImageRecord r = makeImage(name);
        r.latitude = latitude;
        r.longitude = longitude;
        // Each picture starts with a place name, so a writer that keeps it can be told from one
        // that clears it.
        r.locationName = "Alt";
        return insert(r);
    }
    static QStringList names(const std::vector<ImageRecord> &records)
    {
        QStringList result;
        for (const ImageRecord &r : records)
            result << r.filename;
        result.sort();
        return result;
    }
};

// A picture counts as geolocated when both coordinates are set and neither is 0. So "null.jpg" at
// latitude 0.0 is listed as having none, while "fern.jpg" passes with 95.0, because the range is
// not checked. Trashed pictures appear in neither list.
TEST_F(Places, ListsSplitAtZeroAndSkipTheTrash)
{
    at("geo.jpg", 50.0, 7.0);
    at("null.jpg", 0.0, 12.5);
    at("ohne.jpg", std::nullopt, 7.0);
    at("fern.jpg", 95.0, 10.0);
    db.trashImage(at("weg.jpg", 50.0, 7.0));
    db.trashImage(at("weg2.jpg", std::nullopt, std::nullopt));
    EXPECT_EQ(names(db.fetchGeolocatedImages()), (QStringList{"fern.jpg", "geo.jpg"}));
    EXPECT_EQ(names(db.fetchImagesWithoutCoordinates()), (QStringList{"null.jpg", "ohne.jpg"}));
}

TEST_F(Places, WritersKeepOrClearThePlaceName)
{
    const int64_t a = at("a.jpg", std::nullopt, std::nullopt);
    const int64_t b = at("b.jpg", std::nullopt, std::nullopt);
    db.execute("UPDATE images SET updated_at = '2000-01-01 00:00:00';");
    // Packs a row into one string. The coalesce is needed because joining a NULL with || makes the
    // whole result NULL. The last part is 1 once updated_at has moved off the old stamp set above.
    const auto row = [&](int64_t id) {
        return value("SELECT latitude || ',' || longitude || ',' || coalesce(location_name, '∅') || ',' || "
                     "(updated_at != '2000-01-01 00:00:00') FROM images WHERE id = " +
                     std::to_string(id) + ";");
    };
    // Here a missing place name means keep the stored one, and the unknown id 999 is passed over.
    // For batchUpdateImageLocation below, the same nullopt clears the name.
    db.batchUpdateCoordinates({a, b, 999}, 48.5, 9.25, std::nullopt);
    EXPECT_EQ(row(a), "48.5,9.25,Alt,1");
    db.batchUpdateCoordinates({b}, 1.0, 2.0, QString("Köln"));
    EXPECT_EQ(row(b), "1.0,2.0,Köln,1");
    db.batchUpdateImageLocation({a, b}, 3.0, 4.0, std::nullopt);
    EXPECT_EQ(row(a), "3.0,4.0,∅,1");
    db.updateImageLocation(b, 5.0, 6.0, QString("Bonn"));
    EXPECT_EQ(row(b), "5.0,6.0,Bonn,1");
    db.batchUpdateCoordinates({}, 0, 0, std::nullopt);
    db.batchUpdateImageLocation({}, 0, 0, std::nullopt);
}

TEST_F(Places, FailuresRollBackTheBatchAndUseTheirMessages)
{
    const int64_t a = at("a.jpg", std::nullopt, std::nullopt);
    const int64_t b = at("b.jpg", std::nullopt, std::nullopt);
    // The trigger refuses only b, the second id of the batch, so a has already been updated when
    // the failure comes and its change must be undone.
    db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON images WHEN old.id = " + std::to_string(b) +
               " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    try {
        db.batchUpdateCoordinates({a, b}, 1.0, 2.0, std::nullopt);
        FAIL() << "no error";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::executionFailed);
        EXPECT_EQ(error.message(), "gesperrt");
    }
    EXPECT_EQ(value("SELECT count(*) FROM images WHERE latitude IS NOT NULL;"), "0");
    try {
        db.batchUpdateImageLocation({a, b}, 1.0, 2.0, std::nullopt);
        FAIL() << "no error";
    } catch (const DatabaseError &error) {
        // This writer reports its own text in place of the trigger's message, unlike
        // batchUpdateCoordinates above.
        EXPECT_EQ(error.errorDescription(), "SQL-Ausführungsfehler: Fehler beim Aktualisieren der Geodaten.");
    }
    db.batchUpdateCoordinates({a}, 1.0, 2.0, std::nullopt);  // the fixed savepoint was released
    EXPECT_EQ(value("SELECT count(*) FROM images WHERE latitude IS NOT NULL;"), "1");
}

TEST(PlacesClosed, EachWriterFailsAsDocumented)
{
    DatabaseService db;
    EXPECT_TRUE(db.fetchGeolocatedImages().empty());
    EXPECT_TRUE(db.fetchImagesWithoutCoordinates().empty());
    // On a closed database this call returns without an error. The other batch writer throws even
    // for an empty list, so it tests the connection before it looks at the ids.
    db.batchUpdateCoordinates({1}, 1.0, 2.0, std::nullopt);
    EXPECT_EQ(errorKindOf([&] { db.batchUpdateImageLocation({}, 1.0, 2.0, std::nullopt); }), Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.updateImageLocation(1, 1.0, 2.0, std::nullopt); }), Kind::connectionFailed);
}

}  // namespace
}  // namespace orvalis::test
