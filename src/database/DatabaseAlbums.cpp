// Collections, albums and album membership.

#include "database/DatabaseService.hpp"

#include <sqlite3.h>

namespace orvalis {

namespace {

// Positions 0 to 8 are read by number in readAlbum, so a new column must go after them or both
// must change. The query has to name the albums table a. The inner ai is separate from any ai
// outside, so fetchAlbumsForImage still gets the album's full image count and not just the one
// joined row.
const char *const kAlbumColumns =
    "a.id, a.collection_id, a.parent_album_id, a.name, a.description, a.color, a.created_at, a.updated_at, "
    "(SELECT count(*) FROM album_images ai WHERE ai.album_id = a.id) as img_count";

// Reads the current row of a query that starts with kAlbumColumns. withSmartColumns may be true
// only if is_smart and filter_json follow as columns 9 and 10; otherwise those two members keep
// the defaults of AlbumRecord.
AlbumRecord readAlbum(const sqlite::Statement &s, bool withSmartColumns)
{
    AlbumRecord album;
    album.id = s.int64At(0);
    album.collectionId = s.int64At(1);
    album.parentAlbumId = s.optionalInt64At(2);
    album.name = s.textAt(3);
    album.description = s.optionalTextAt(4);
    // A row without a color gets this default on reading; the stored value stays null.
    album.color = s.optionalTextAt(5).value_or(QStringLiteral("#10B981"));
    album.createdAt = s.optionalTextAt(6);
    album.updatedAt = s.optionalTextAt(7);
    album.imageCount = s.intAt(8);
    if (withSmartColumns) {
        album.isSmart = s.intAt(9) != 0;
        album.filterJSON = s.optionalTextAt(10);
    }
    return album;
}

}  // namespace

// Prepares, binds, steps once; throws the store's errors.
template <typename Bind> static void runWrite(sqlite3 *db, const char *sql, Bind &&bind)
{
    // The error text belongs to the connection's latest call, so it is read immediately, before
    // anything else uses db.
    sqlite::Statement statement(db, sql);
    if (!statement.ok())
        throw DatabaseError::prepareFailed(sqlite::errorMessage(db));
    bind(statement);
    // These writes return no rows, so anything but done is a failure. An UPDATE or DELETE that
    // matches no row also ends in done and raises no error.
    if (statement.step() != sqlite::Step::done)
        throw DatabaseError::executionFailed(sqlite::errorMessage(db));
}

// Reading methods in this class part return an empty result without a connection or on a logged
// error, whereas the writing ones throw. A caller cannot tell an empty table from a failed read.
std::vector<CollectionRecord> DatabaseService::fetchCollections()
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    sqlite::Statement s(
        dbPointer_, "SELECT id, name, description, color, created_at, updated_at FROM collections ORDER BY name ASC;");
    if (!s.ok()) {
        sqlite::logError("fetchCollections", sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<CollectionRecord> collections;
    const bool complete = sqlite::forEachRow(s, [&] {
        // Filled by position, so the SELECT list and the members of CollectionRecord must keep the
        // same order.
        collections.push_back({s.int64At(0), s.textAt(1), s.optionalTextAt(2),
                               s.optionalTextAt(3).value_or(QStringLiteral("#3B82F6")), s.optionalTextAt(4),
                               s.optionalTextAt(5)});
    });
    // Rows gathered before an error are dropped, so a partial list is never taken for the full
    // one.
    if (!complete) {
        sqlite::logError("fetchCollections", sqlite::errorMessage(dbPointer_));
        return {};
    }
    return collections;
}

// Without a collectionId the albums of all collections are returned, sorted by name together.
std::vector<AlbumRecord> DatabaseService::fetchAlbums(std::optional<int64_t> collectionId)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    // A null is_smart counts as 0, an ordinary album.
    std::string sql = std::string("SELECT ") + kAlbumColumns + ", coalesce(a.is_smart, 0), a.filter_json FROM albums a";
    // The id is a 64-bit integer, so to_string can add only digits and perhaps a minus sign to the
    // SQL.
    if (collectionId)
        sql += " WHERE a.collection_id = " + std::to_string(*collectionId);
    sql += " ORDER BY a.name ASC;";
    sqlite::Statement s(dbPointer_, sql);
    if (!s.ok()) {
        sqlite::logError("fetchAlbums", sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<AlbumRecord> albums;
    if (!sqlite::forEachRow(s, [&] { albums.push_back(readAlbum(s, true)); })) {
        sqlite::logError("fetchAlbums", sqlite::errorMessage(dbPointer_));
        return {};
    }
    return albums;
}

// Returns the new row's id. The lock is held until that id is read, because SQLite keeps one last
// insert id per connection and another insert in between would replace it.
int64_t DatabaseService::createCollection(const QString &name, const std::optional<QString> &description,
                                          const QString &color)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    runWrite(db, "INSERT INTO collections (name, description, color) VALUES (?, ?, ?);", [&](sqlite::Statement &s) {
        s.bindText(1, name);
        s.bindText(2, description);
        s.bindText(3, color);
    });
    return sqlite3_last_insert_rowid(db);
}

// Overwrites all three fields, so a caller changing one must pass the current values of the
// others. An unknown id changes nothing and is not reported.
void DatabaseService::updateCollection(int64_t id, const QString &name, const std::optional<QString> &description,
                                       const QString &color)
{
    Lock lock(*this);
    runWrite(
        connection(),
        "UPDATE collections SET name = ?, description = ?, color = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;",
        [&](sqlite::Statement &s) {
            s.bindText(1, name);
            s.bindText(2, description);
            s.bindText(3, color);
            s.bindInt64(4, id);
        });
}

// The statement names only the collections table; what becomes of the albums in it is up to the
// database schema.
void DatabaseService::deleteCollection(int64_t id)
{
    Lock lock(*this);
    runWrite(connection(), "DELETE FROM collections WHERE id = ?;", [&](sqlite::Statement &s) { s.bindInt64(1, id); });
}

// Stores a smart album's filter as given, without parsing it, and returns the new id under the
// same lock as createCollection does.
int64_t DatabaseService::createAlbum(int64_t collectionId, std::optional<int64_t> parentAlbumId, const QString &name,
                                     const std::optional<QString> &description, const QString &color, bool isSmart,
                                     const std::optional<QString> &filterJSON)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    runWrite(db,
             "INSERT INTO albums (collection_id, parent_album_id, name, description, color, is_smart, filter_json) "
             "VALUES (?, ?, ?, ?, ?, ?, ?);",
             [&](sqlite::Statement &s) {
                 s.bindInt64(1, collectionId);
                 s.bindInt64(2, parentAlbumId);
                 s.bindText(3, name);
                 s.bindText(4, description);
                 s.bindText(5, color);
                 // Stored as 1 or 0, which fetchAlbums turns back with its test for non-zero.
                 s.bindInt(6, isSmart ? 1 : 0);
                 s.bindText(7, filterJSON);
             });
    return sqlite3_last_insert_rowid(db);
}

// An absent collectionId leaves the album where it is, while description and filterJSON are
// assigned in either case. The parent album is not touched.
void DatabaseService::updateAlbum(int64_t id, std::optional<int64_t> collectionId, const QString &name,
                                  const std::optional<QString> &description, const QString &color, bool isSmart,
                                  const std::optional<QString> &filterJSON)
{
    Lock lock(*this);
    // The two statements differ only in the leading collection_id, so the first has seven
    // placeholders and the second six.
    const char *sql = collectionId ? "UPDATE albums SET collection_id = ?, name = ?, description = ?, color = ?, "
                                     "is_smart = ?, filter_json = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;"
                                   : "UPDATE albums SET name = ?, description = ?, color = ?, is_smart = ?, "
                                     "filter_json = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;";
    runWrite(connection(), sql, [&](sqlite::Statement &s) {
        // Counting up keeps one binding sequence for both statements: name is parameter 2 with a
        // collection and 1 without, and the id ends up as 7 or 6.
        int index = 1;
        if (collectionId)
            s.bindInt64(index++, *collectionId);
        s.bindText(index++, name);
        s.bindText(index++, description);
        s.bindText(index++, color);
        s.bindInt(index++, isSmart ? 1 : 0);
        s.bindText(index++, filterJSON);
        s.bindInt64(index, id);
    });
}

void DatabaseService::deleteAlbum(int64_t id)
{
    Lock lock(*this);
    runWrite(connection(), "DELETE FROM albums WHERE id = ?;", [&](sqlite::Statement &s) { s.bindInt64(1, id); });
}

// Adding an image twice is no error: OR IGNORE skips a row that breaks a uniqueness constraint.
// That relies on the table having one for the pair.
void DatabaseService::addImageToAlbum(int64_t albumId, int64_t imageId)
{
    Lock lock(*this);
    runWrite(connection(), "INSERT OR IGNORE INTO album_images (album_id, image_id) VALUES (?, ?);",
             [&](sqlite::Statement &s) {
                 s.bindInt64(1, albumId);
                 s.bindInt64(2, imageId);
             });
}

// Removes the membership row only, not the image or the album. A pair that is not there passes
// silently.
void DatabaseService::removeImageFromAlbum(int64_t albumId, int64_t imageId)
{
    Lock lock(*this);
    runWrite(connection(), "DELETE FROM album_images WHERE album_id = ? AND image_id = ?;", [&](sqlite::Statement &s) {
        s.bindInt64(1, albumId);
        s.bindInt64(2, imageId);
    });
}

// Returned as a set for membership tests, so the query asks for no order. An unknown album gives
// an empty set.
QSet<int64_t> DatabaseService::fetchAlbumImageIds(int64_t albumId)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    sqlite::Statement s(dbPointer_, "SELECT image_id FROM album_images WHERE album_id = ?;");
    if (!s.ok()) {
        sqlite::logError("fetchAlbumImageIds", sqlite::errorMessage(dbPointer_));
        return {};
    }
    s.bindInt64(1, albumId);
    QSet<int64_t> ids;
    if (!sqlite::forEachRow(s, [&] { ids.insert(s.int64At(0)); })) {
        sqlite::logError("fetchAlbumImageIds", sqlite::errorMessage(dbPointer_));
        return {};
    }
    return ids;
}

// Finds albums through their stored album_images rows; a smart album's filter is not evaluated
// here.
std::vector<AlbumRecord> DatabaseService::fetchAlbumsForImage(int64_t imageId)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    sqlite::Statement s(dbPointer_, std::string("SELECT ") + kAlbumColumns +
                                        " FROM albums a JOIN album_images ai ON ai.album_id = a.id "
                                        "WHERE ai.image_id = ? ORDER BY a.name ASC;");
    if (!s.ok()) {
        sqlite::logError("fetchAlbumsForImage", sqlite::errorMessage(dbPointer_));
        return {};
    }
    s.bindInt64(1, imageId);
    std::vector<AlbumRecord> albums;
    // False because this query selects only kAlbumColumns; columns 9 and 10 do not exist in its
    // rows.
    if (!sqlite::forEachRow(s, [&] { albums.push_back(readAlbum(s, false)); })) {
        sqlite::logError("fetchAlbumsForImage", sqlite::errorMessage(dbPointer_));
        return {};
    }
    return albums;
}

}  // namespace orvalis
