// Marks (favourite, rating, pick flag, colour label) and the library's own trash.

#include "database/DatabaseService.hpp"

#include <algorithm>

namespace orvalis {

namespace {

// Ends the statement, so it must be the last piece appended. The id is an integer and can only add
// digits and a sign to the text.
std::string whereId(int64_t id) { return " WHERE id = " + std::to_string(id) + ";"; }

// Out-of-range ratings are moved to the nearest bound, not refused: 7 is stored as 5 and -2 as 0.
int clampedRating(int rating) { return std::clamp(rating, 0, 5); }

// Only the sign is kept, so 5 is stored as 1 and -3 as -1.
int pickSign(int pickFlag) { return pickFlag < 0 ? -1 : (pickFlag > 0 ? 1 : 0); }

const char *favoriteValue(bool isFavorite) { return isFavorite ? "1" : "0"; }

}  // namespace

// `head` is an UPDATE up to the end of its SET list; one with its own WHERE would give a malformed
// statement. With no ids nothing is run at all.
void DatabaseService::executeForIds(const std::vector<int64_t> &ids, const std::string &head)
{
    if (ids.empty())
        return;
    execute(head + " WHERE id IN (" + sqlite::idList(ids) + ");");
}

// The row stays in place; a non-NULL trashed_at is what moves it from the gallery's filters to the
// trash view. updated_at is not touched, unlike with the marks below, and trashing an image again
// renews the time.
void DatabaseService::trashImage(int64_t id)
{
    execute("UPDATE images SET trashed_at = CURRENT_TIMESTAMP" + whereId(id));
}

void DatabaseService::trashImages(const std::vector<int64_t> &ids)
{
    executeForIds(ids, "UPDATE images SET trashed_at = CURRENT_TIMESTAMP");
}

void DatabaseService::restoreImage(int64_t id) { execute("UPDATE images SET trashed_at = NULL" + whereId(id)); }

void DatabaseService::restoreImages(const std::vector<int64_t> &ids)
{
    executeForIds(ids, "UPDATE images SET trashed_at = NULL");
}

void DatabaseService::setImageFavorite(int64_t id, bool isFavorite)
{
    execute(std::string("UPDATE images SET is_favorite = ") + favoriteValue(isFavorite) +
            ", updated_at = CURRENT_TIMESTAMP" + whereId(id));
}

void DatabaseService::batchSetFavorite(const std::vector<int64_t> &ids, bool isFavorite)
{
    executeForIds(ids, std::string("UPDATE images SET is_favorite = ") + favoriteValue(isFavorite) +
                           ", updated_at = CURRENT_TIMESTAMP");
}

void DatabaseService::setImageRating(int64_t id, int rating)
{
    execute("UPDATE images SET rating = " + std::to_string(clampedRating(rating)) + ", updated_at = CURRENT_TIMESTAMP" +
            whereId(id));
}

void DatabaseService::batchSetRating(const std::vector<int64_t> &ids, int rating)
{
    executeForIds(ids, "UPDATE images SET rating = " + std::to_string(clampedRating(rating)) +
                           ", updated_at = CURRENT_TIMESTAMP");
}

void DatabaseService::setImagePickFlag(int64_t id, int pickFlag)
{
    execute("UPDATE images SET pick_flag = " + std::to_string(pickSign(pickFlag)) + ", updated_at = CURRENT_TIMESTAMP" +
            whereId(id));
}

void DatabaseService::batchSetPickFlag(const std::vector<int64_t> &ids, int pickFlag)
{
    executeForIds(ids, "UPDATE images SET pick_flag = " + std::to_string(pickSign(pickFlag)) +
                           ", updated_at = CURRENT_TIMESTAMP");
}

// A label is free text, so it is bound as a parameter, where the numeric marks are written into
// the statement. A failure is only logged, so the caller does not learn of it.
void DatabaseService::setImageColorLabel(int64_t id, const std::optional<QString> &colorLabel)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    sqlite::Statement statement(db, "UPDATE images SET color_label = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;");
    if (!statement.ok()) {
        sqlite::logError("setImageColorLabel", sqlite::errorMessage(db));
        return;
    }
    statement.bindText(1, colorLabel);
    statement.bindInt64(2, id);
    if (statement.step() != sqlite::Step::done)
        sqlite::logError("setImageColorLabel", sqlite::errorMessage(db));
}

void DatabaseService::batchSetColorLabel(const std::vector<int64_t> &ids, const std::optional<QString> &colorLabel)
{
    Lock lock(*this);
    if (!dbPointer_ || ids.empty())
        return;
    // One statement covers all ids, so they get the same label and time stamp together. The ids
    // are part of the text, which leaves the label as the only parameter.
    sqlite::Statement statement(dbPointer_, "UPDATE images SET color_label = ?, updated_at = CURRENT_TIMESTAMP "
                                            "WHERE id IN (" +
                                                sqlite::idList(ids) + ");");
    if (!statement.ok()) {
        sqlite::logError("batchSetColorLabel", sqlite::errorMessage(dbPointer_));
        return;
    }
    statement.bindText(1, colorLabel);
    if (statement.step() != sqlite::Step::done)
        sqlite::logError("batchSetColorLabel", sqlite::errorMessage(dbPointer_));
}

// A result of 0 can also mean that there is no connection or that the query failed; only the
// failure is logged.
int DatabaseService::countTrashedImages()
{
    Lock lock(*this);
    if (!dbPointer_)
        return 0;
    sqlite::Statement statement(dbPointer_, "SELECT count(*) FROM images WHERE trashed_at IS NOT NULL;");
    if (!statement.ok() || statement.step() != sqlite::Step::row) {
        sqlite::logError("countTrashedImages", sqlite::errorMessage(dbPointer_));
        return 0;
    }
    return statement.intAt(0);
}

}  // namespace orvalis
