// Items with and without coordinates, and the coordinate writers.

#include "database/DatabaseService.hpp"

namespace orvalis {

// Reads images by whether they have coordinates and writes coordinates to them. Both readers pass
// a fixed WHERE clause to one shared query, which returns an empty list when the database is
// closed or SQLite reports an error. Of the writers, one runs a statement per id in a savepoint,
// while the others share a single UPDATE over an id list and throw when no database is open.
std::vector<ImageRecord> DatabaseService::fetchImagesWhere(const char *operation, const std::string &condition)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    // The condition is spliced in as SQL text, so it must never carry user input.
    sqlite::Statement s(dbPointer_, std::string("SELECT ") + imageColumnList + " FROM images " + condition);
    if (!s.ok()) {
        sqlite::logError(operation, sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<ImageRecord> records;
    if (!sqlite::forEachRow(s, [&] { records.push_back(parseImageRecord(s)); })) {
        sqlite::logError(operation, sqlite::errorMessage(dbPointer_));
        // Rows read before the failure are dropped, so callers never get a partial list.
        return {};
    }
    return records;
}

std::vector<ImageRecord> DatabaseService::fetchGeolocatedImages()
{
    return fetchImagesWhere("fetchGeolocatedImages", "WHERE latitude IS NOT NULL AND longitude IS NOT NULL AND "
                                                     "latitude != 0.0 AND longitude != 0.0 AND trashed_at IS NULL;");
}

std::vector<ImageRecord> DatabaseService::fetchImagesWithoutCoordinates()
{
    // Exact complement of fetchGeolocatedImages among untrashed rows: latitude 0.0 with longitude
    // 9.5 counts as missing here and is excluded there.
    return fetchImagesWhere("fetchImagesWithoutCoordinates",
                            "WHERE (latitude IS NULL OR longitude IS NULL OR latitude = 0.0 OR longitude = 0.0) AND "
                            "trashed_at IS NULL;");
}

void DatabaseService::batchUpdateCoordinates(const std::vector<int64_t> &ids, double latitude, double longitude,
                                             const std::optional<QString> &locationName)
{
    Lock lock(*this);
    if (!dbPointer_ || ids.empty())
        return;
    sqlite3 *db = dbPointer_;
    // With NULL as third parameter, coalesce keeps the stored place name.
    sqlite::Statement update = prepare("UPDATE images\n"
                                       "SET latitude = ?, longitude = ?, location_name = coalesce(?, location_name), "
                                       "updated_at = CURRENT_TIMESTAMP\n"
                                       "WHERE id = ?;");
    sqlite::withSavepoint(db, "ov_coords", [&] {
        for (int64_t id : ids) {
            // SQLite refuses new bindings on a stepped statement until it is reset.
            update.reset();
            update.bindDouble(1, latitude);
            update.bindDouble(2, longitude);
            update.bindText(3, locationName);
            update.bindInt64(4, id);
            // An id without a row still ends in done, so unknown ids pass silently.
            if (update.step() != sqlite::Step::done)
                throw DatabaseError::executionFailed(sqlite::errorMessage(db));
        }
    });
}

void DatabaseService::batchUpdateImageLocation(const std::vector<int64_t> &ids, double latitude, double longitude,
                                               const std::optional<QString> &locationName)
{
    Lock lock(*this);
    // Fetched before the empty check, so a closed database throws even for an empty list.
    sqlite3 *db = connection();
    if (ids.empty())
        return;
    // Unlike batchUpdateCoordinates, this assigns the name directly, so NULL erases the stored
    // one.
    sqlite::Statement update(db, "UPDATE images SET latitude = ?, longitude = ?, location_name = ?, "
                                 "updated_at = CURRENT_TIMESTAMP WHERE id IN (" +
                                     sqlite::idList(ids) + ");");
    if (!update.ok()) {
        // The thrown text is generic; SQLite's own reason appears only in this log.
        sqlite::logError("batchUpdateImageLocation", sqlite::errorMessage(db));
        throw DatabaseError::prepareFailed(QStringLiteral("Konnte Update-Statement nicht vorbereiten."));
    }
    update.bindDouble(1, latitude);
    update.bindDouble(2, longitude);
    update.bindText(3, locationName);
    if (update.step() != sqlite::Step::done) {
        sqlite::logError("batchUpdateImageLocation", sqlite::errorMessage(db));
        throw DatabaseError::executionFailed(QStringLiteral("Fehler beim Aktualisieren der Geodaten."));
    }
}

void DatabaseService::updateImageLocation(int64_t id, double latitude, double longitude,
                                          const std::optional<QString> &locationName)
{
    batchUpdateImageLocation({id}, latitude, longitude, locationName);
}

}  // namespace orvalis
