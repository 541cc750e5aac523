// Faces and persons: detected faces, scan marks, names, rejections and face vectors.

#include "database/DatabaseService.hpp"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

// Whether a new face repeats a stored one: overlap above 0.3 of the union, or centres closer
// than 0.15 (in box fractions).
bool repeats(const FaceRecord &stored, const FaceRecord &face)
{
    // The clamp to zero matters for boxes that lie apart on both axes: two negative overlaps would
    // multiply to a positive area. For x ranges 0.1 to 0.3 and 0.2 to 0.4 the width is 0.3 - 0.2 =
    // 0.1.
    const double overlapW =
        std::max(0.0, std::min(stored.boxX + stored.boxW, face.boxX + face.boxW) - std::max(stored.boxX, face.boxX));
    const double overlapH =
        std::max(0.0, std::min(stored.boxY + stored.boxH, face.boxY + face.boxH) - std::max(stored.boxY, face.boxY));
    const double intersection = overlapW * overlapH;
    // The shared area is counted in both boxes, so it is taken off once. Two 0.2 by 0.2 boxes
    // shifted sideways by 0.1 share 0.02 of a union of 0.06, a ratio of about 0.33, which counts
    // as a repeat.
    const double unionArea = stored.boxW * stored.boxH + face.boxW * face.boxH - intersection;
    // Two boxes without area have a union of 0; the check avoids dividing by it and leaves the
    // decision to the centre distance.
    if (unionArea > 0 && intersection / unionArea > 0.3)
        return true;
    // Catches boxes that are near but barely overlap. Two boxes 0.02 wide whose centres are 0.1
    // apart share no area, yet 0.1 is below 0.15, so the second counts as a repeat.
    const double dx = stored.boxX + stored.boxW / 2 - face.boxX - face.boxW / 2;
    const double dy = stored.boxY + stored.boxH / 2 - face.boxY - face.boxH / 2;
    return std::sqrt(dx * dx + dy * dy) < 0.15;
}

// The ids become plain decimal digits, so the text can go into SQL without binding. An empty list
// gives an empty string, which does not form a valid value list; callers return early or check
// before they get here.
std::string joinedIds(const std::vector<int64_t> &ids, const char *separator)
{
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += separator;
        text += std::to_string(ids[i]);
    }
    return text;
}

// One statement that marks every item of a non-empty list as scanned.
std::string scanMarksStatement(const std::vector<int64_t> &ids)
{
    // The separator closes one value group and opens the next: ids 3 and 8 give VALUES (3),(8). An
    // empty list would give VALUES (), which SQLite rejects.
    return "INSERT OR IGNORE INTO face_scans (image_id) VALUES (" + joinedIds(ids, "),(") + ");";
}

// Columns 0…6: id, image_id, the box and quality; 7 the person name when `withName`.
FaceRecord parseFace(const sqlite::Statement &s, bool withName)
{
    // Reads the current row only. createdAt is left unset here; readFaces and fetchFace fill it
    // from column 8 themselves.
    FaceRecord face;
    face.id = s.int64At(0);
    face.imageId = s.int64At(1);
    face.boxX = s.doubleAt(2);
    face.boxY = s.doubleAt(3);
    face.boxW = s.doubleAt(4);
    face.boxH = s.doubleAt(5);
    face.quality = s.optionalDoubleAt(6);
    if (withName)
        face.personName = s.optionalTextAt(7);
    return face;
}

// Must stay in the order parseFace reads, and needs the faces table under the alias f. A query
// that wants the name adds f.person_name directly after it, so that it lands in column 7.
constexpr const char *kFaceColumns = "f.id, f.image_id, f.box_x, f.box_y, f.box_w, f.box_h, f.quality";

// Runs a reader that never throws: its failure is logged and gives the empty result.
template <typename Result, typename Body> Result quietly(const char *operation, Body &&body)
{
    try {
        return body();
    } catch (const DatabaseError &error) {
        // A connection error, such as a closed database, gives the empty result without a log
        // entry. Exceptions other than DatabaseError pass through to the caller.
        if (error.kind() != DatabaseError::Kind::connectionFailed)
            sqlite::logError(operation, error.message());
        return Result{};
    }
}

// Steps a read loop to its end; a failing step throws instead of ending the list early.
template <typename Row> void readRows(sqlite3 *db, sqlite::Statement &statement, Row &&row)
{
    for (;;) {
        switch (statement.step()) {
        case sqlite::Step::row:
            row();
            // Leaves only the switch; the loop goes on to the next step. The callback must have
            // read its columns by then, since the step replaces the row.
            break;
        case sqlite::Step::done:
            return;
        case sqlite::Step::failed:
            throw DatabaseError::executionFailed(sqlite::errorMessage(db));
        }
    }
}

}  // namespace

// The caller must already hold the lock. Failures throw, which insertNewFaces depends on: an empty
// list in place of an error would make every face look new and store repeats.
std::vector<FaceRecord> DatabaseService::readFaces(int64_t imageId)
{
    assertLocked();
    sqlite::Statement s = prepare("SELECT id, image_id, box_x, box_y, box_w, box_h, quality, person_name, created_at "
                                  "FROM faces WHERE image_id = ?;");
    s.bindInt64(1, imageId);
    std::vector<FaceRecord> faces;
    readRows(dbPointer_, s, [&] {
        FaceRecord face = parseFace(s, true);
        face.createdAt = s.optionalTextAt(8);
        faces.push_back(std::move(face));
    });
    return faces;
}

// Compares new faces only with those stored before the call, not with each other, so two similar
// boxes in the same list are both inserted. The caller holds the lock and supplies the
// transaction, because a failure midway throws with earlier rows already inserted.
void DatabaseService::insertNewFaces(int64_t imageId, const std::vector<FaceRecord> &faces)
{
    assertLocked();
    const std::vector<FaceRecord> stored = readFaces(imageId);
    // Pointers into the caller's list, which stays unchanged for the whole call, so no records are
    // copied.
    std::vector<const FaceRecord *> kept;
    for (const FaceRecord &face : faces)
        if (std::none_of(stored.begin(), stored.end(), [&](const FaceRecord &e) { return repeats(e, face); }))
            kept.push_back(&face);
    if (kept.empty())
        return;
    sqlite::Statement s = prepare("INSERT INTO faces (image_id, box_x, box_y, box_w, box_h, quality, person_name) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?);");
    for (const FaceRecord *face : kept) {
        // A statement that has been stepped must be reset before it takes new values. All seven
        // parameters are bound again for each face, so nothing carries over from the one before.
        s.reset();
        s.bindInt64(1, imageId);
        s.bindDouble(2, face->boxX);
        s.bindDouble(3, face->boxY);
        s.bindDouble(4, face->boxW);
        s.bindDouble(5, face->boxH);
        s.bindDouble(6, face->quality);
        s.bindText(7, face->personName);
        if (s.step() != sqlite::Step::done)
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
    }
}

void DatabaseService::saveFaces(int64_t imageId, const std::vector<FaceRecord> &faces)
{
    Lock lock(*this);
    connection();
    if (faces.empty())
        return;
    // One savepoint: a failed save stores none of the faces, so the item is not marked scanned
    // with part of its faces missing.
    inTransaction([&] { insertNewFaces(imageId, faces); });
}

// Returns the ids that were stored and marked. An item that failed is missing from the result,
// which is how the caller can tell it from the others.
std::vector<int64_t> DatabaseService::saveFaceScanBatch(const std::vector<ScannedImageFaces> &batch)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    if (batch.empty())
        return {};
    // Faces and marks commit together: a kill between them would leave items with faces and
    // no mark, which the next scan passes over and never marks.
    return inTransaction([&] {
        std::vector<int64_t> stored;
        for (const ScannedImageFaces &item : batch) {
            // The catch sits around the inner transaction and inside the outer one, so a failing
            // item loses its own faces while the rest of the batch goes on.
            try {
                if (!item.faces.empty())
                    inTransaction([&] { insertNewFaces(item.imageId, item.faces); });
                // Also reached for an item without faces: it gets its mark too, which records that
                // the scan found nothing there.
                stored.push_back(item.imageId);
            } catch (const DatabaseError &error) {
                // Left out of the marks as well: the next scan tries the item again.
                sqlite::logError("saveFaceScanBatch", error.message());
            }
        }
        // Without this check a batch in which every item failed would run a statement with no
        // values. An error from the marks is not caught here; it leaves the outer transaction, so
        // the faces are not kept without their marks.
        if (!stored.empty())
            sqlite::execute(db, scanMarksStatement(stored));
        return stored;
    });
}

// An empty list means either that the item has no faces or that reading failed; only the log tells
// them apart, and a connection error is not logged.
std::vector<FaceRecord> DatabaseService::fetchFaces(int64_t imageId)
{
    Lock lock(*this);
    return quietly<std::vector<FaceRecord>>("fetchFaces", [&] { return readFaces(imageId); });
}

std::unordered_set<int64_t> DatabaseService::fetchImageIdsWithFaces()
{
    Lock lock(*this);
    return quietly<std::unordered_set<int64_t>>("fetchImageIdsWithFaces", [&] {
        sqlite::Statement s = prepare("SELECT DISTINCT image_id FROM faces;");
        std::unordered_set<int64_t> ids;
        readRows(dbPointer_, s, [&] { ids.insert(s.int64At(0)); });
        return ids;
    });
}

// Can hold ids that fetchImageIdsWithFaces lacks, because items in which no face was found are
// marked as well.
std::unordered_set<int64_t> DatabaseService::fetchFaceScannedImageIds()
{
    Lock lock(*this);
    return quietly<std::unordered_set<int64_t>>("fetchFaceScannedImageIds", [&] {
        sqlite::Statement s = prepare("SELECT image_id FROM face_scans;");
        std::unordered_set<int64_t> ids;
        readRows(dbPointer_, s, [&] { ids.insert(s.int64At(0)); });
        return ids;
    });
}

// Unlike the readers around it, this one lets errors reach the caller. The whole list goes into a
// single statement, so either all marks are written or none.
void DatabaseService::markFacesScanned(const std::vector<int64_t> &imageIds)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    if (imageIds.empty())
        return;
    sqlite::execute(db, scanMarksStatement(imageIds));
}

// One entry per stored name, most faces first. The face columns are neither grouped nor
// aggregated, so SQLite takes them from some row of the group: the sample face is not a chosen
// best one and may change between calls.
std::vector<PersonSummary> DatabaseService::fetchNamedPersons()
{
    Lock lock(*this);
    return quietly<std::vector<PersonSummary>>("fetchNamedPersons", [&] {
        sqlite::Statement s = prepare(std::string("SELECT f.person_name, count(f.id) as cnt, ") + kFaceColumns +
                                      "\nFROM faces f"
                                      "\nWHERE f.person_name IS NOT NULL AND TRIM(f.person_name) != ''"
                                      "\nGROUP BY f.person_name"
                                      "\nORDER BY cnt DESC;");
        std::vector<PersonSummary> persons;
        readRows(dbPointer_, s, [&] {
            PersonSummary person;
            person.name = s.textAt(0);
            person.faceCount = s.intAt(1);
            // Name and count take columns 0 and 1 and shift the face columns by two, so parseFace
            // cannot be used here.
            FaceRecord &face = person.sampleFace;
            face.id = s.int64At(2);
            face.imageId = s.int64At(3);
            face.boxX = s.doubleAt(4);
            face.boxY = s.doubleAt(5);
            face.boxW = s.doubleAt(6);
            face.boxH = s.doubleAt(7);
            face.quality = s.optionalDoubleAt(8);
            face.personName = person.name;
            std::optional<ImageRecord> image;
            // Caught inside the row callback on purpose: an error that got as far as quietly would
            // empty the whole list because of one item.
            try {
                image = fetchImage(face.imageId);
            } catch (const DatabaseError &) {
                image.reset();  // a person whose sample item cannot be read is left out
            }
            if (!image)
                return;
            person.sampleImage = std::move(*image);
            persons.push_back(std::move(person));
        });
        return persons;
    });
}

// The limit counts faces before their items are looked up, so the result can be shorter than the
// limit even when more unnamed faces exist. Faces without a quality come last, as SQLite sorts
// NULL lowest.
std::vector<FaceOnImage> DatabaseService::fetchUnnamedFaces(int limit)
{
    Lock lock(*this);
    return quietly<std::vector<FaceOnImage>>("fetchUnnamedFaces", [&] {
        sqlite::Statement s = prepare(std::string("SELECT ") + kFaceColumns +
                                      "\nFROM faces f"
                                      "\nWHERE f.person_name IS NULL OR TRIM(f.person_name) = ''"
                                      "\nORDER BY f.quality DESC"
                                      "\nLIMIT ?;");
        s.bindInt(1, limit);
        std::vector<FaceRecord> faces;
        // The faces are read to the end before the first item is loaded, so both ways of loading
        // below work from the same list.
        readRows(dbPointer_, s, [&] { faces.push_back(parseFace(s, false)); });
        std::vector<int64_t> imageIds;
        imageIds.reserve(faces.size());
        for (const FaceRecord &face : faces)
            imageIds.push_back(face.imageId);
        // Keyed by id, so neither the order in which items come back nor several faces on one item
        // matter.
        QHash<int64_t, ImageRecord> images;
        try {
            for (ImageRecord &image : fetchImagesByIds(imageIds))
                images.insert(image.id, std::move(image));
        } catch (const DatabaseError &) {
            // One item that cannot be read fails the whole batch: then one at a time.
            for (const int64_t id : imageIds) {
                // Each id gets its own try, so an unreadable item costs only its own faces and not
                // those of the items after it.
                try {
                    if (auto image = fetchImage(id))
                        images.insert(id, std::move(*image));
                } catch (const DatabaseError &) {
                    images.remove(id);  // a face whose item cannot be read is left out
                }
            }
        }
        std::vector<FaceOnImage> result;
        for (FaceRecord &face : faces) {
            // Going through the faces, not the hash, keeps the order by quality. The item is
            // copied because another face may need it again; the face is used once and can be
            // moved.
            const auto image = images.constFind(face.imageId);
            if (image != images.cend())
                result.push_back({std::move(face), *image});
        }
        return result;
    });
}

void DatabaseService::setPersonName(int64_t faceId, const QString &name)
{
    setPersonName(std::vector<int64_t>{faceId}, name);
}

// A name that is blank after trimming clears the name to NULL. A closed database or an empty list
// is a silent no-op, while an SQL failure is logged and thrown again after the transaction has
// ended.
void DatabaseService::setPersonName(const std::vector<int64_t> &faceIds, const QString &name)
{
    Lock lock(*this);
    if (!dbPointer_ || faceIds.empty())
        return;
    const QString trimmed = name.trimmed();
    const bool clear = trimmed.isEmpty();
    // One placeholder per id would fail beyond SQLite's parameter limit: chunks, all inside
    // one savepoint.
    const int variables = sqlite3_limit(dbPointer_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // One parameter is kept back for the name. With a limit of 100 a chunk holds 99 ids; with 999
    // it is capped at 500, so 1200 ids run as 500, 500 and 200.
    const size_t chunk = size_t(std::clamp(variables - 1, 1, 500));
    try {
        inTransaction([&] {
            for (size_t start = 0; start < faceIds.size(); start += chunk) {
                const size_t n = std::min(chunk, faceIds.size() - start);
                std::string placeholders;
                for (size_t i = 0; i < n; ++i)
                    placeholders += i == 0 ? "?" : ", ?";
                // Prepared anew for each chunk, because the last one can have fewer placeholders.
                sqlite::Statement s =
                    prepare(clear ? "UPDATE faces SET person_name = NULL WHERE id IN (" + placeholders + ");"
                                  : "UPDATE faces SET person_name = ? WHERE id IN (" + placeholders + ");");
                // With a name, it takes parameter 1 and the ids start at 2. When clearing, the SQL
                // has no name parameter and the ids start at 1.
                int index = 1;
                if (!clear)
                    s.bindText(index++, trimmed);
                for (size_t i = 0; i < n; ++i)
                    s.bindInt64(index++, faceIds[start + i]);
                if (s.step() != sqlite::Step::done)
                    throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
            }
        });
    } catch (const DatabaseError &error) {
        sqlite::logError("setPersonName", error.message());
        throw;
    }
}

// The new name is trimmed, but the old one must match the stored text exactly. If the new name is
// already in use, the faces of both end up under it, and nothing records which face came from
// which.
void DatabaseService::renamePerson(const QString &from, const QString &to)
{
    Lock lock(*this);
    if (!dbPointer_)
        return;
    const QString name = to.trimmed();
    try {
        // The marks "this face is not <name>" follow the person to the new name, in the same
        // transaction, so a rename neither drops them nor leaves them on a name nobody has.
        inTransaction([&] {
            sqlite::Statement rename = prepare("UPDATE faces SET person_name = ? WHERE person_name = ?;");
            rename.bindText(1, name);
            rename.bindText(2, from);
            if (rename.step() != sqlite::Step::done)
                throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
            // With equal names the DELETE below would remove every rejection mark of this person,
            // so the work ends here.
            if (name == from)
                return;
            // OR IGNORE skips a row whose new name would duplicate a mark the face already has. If
            // face 5 is rejected for both the old and the new name, its old row stays where it is
            // and is left to the DELETE.
            sqlite::Statement move =
                prepare("UPDATE OR IGNORE face_person_rejections SET person_name = ? WHERE person_name = ?;");
            move.bindText(1, name);
            move.bindText(2, from);
            if (move.step() != sqlite::Step::done)
                throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
            // Marks the face already had under the new name.
            sqlite::Statement left = prepare("DELETE FROM face_person_rejections WHERE person_name = ?;");
            // Must run after the move: before it, this would delete the marks that are to be
            // carried over.
            left.bindText(1, from);
            if (left.step() != sqlite::Step::done)
                throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        });
    } catch (const DatabaseError &error) {
        sqlite::logError("renamePerson", error.message());
        throw;
    }
}

// A missing face and a failed read both give an empty result; the failure is thrown below the
// switch, then logged by quietly unless it is a connection error.
std::optional<FaceRecord> DatabaseService::fetchFace(int64_t faceId)
{
    Lock lock(*this);
    return quietly<std::optional<FaceRecord>>("fetchFace", [&]() -> std::optional<FaceRecord> {
        // The two added columns become 7 and 8, where parseFace and the createdAt line expect
        // them.
        sqlite::Statement s = prepare(std::string("SELECT ") + kFaceColumns + ", f.person_name, f.created_at" +
                                      " FROM faces f WHERE f.id = ?;");
        s.bindInt64(1, faceId);
        switch (s.step()) {
        case sqlite::Step::row: {
            FaceRecord face = parseFace(s, true);
            face.createdAt = s.optionalTextAt(8);
            return face;
        }
        case sqlite::Step::done:
            return std::nullopt;
        case sqlite::Step::failed:
            break;
        }
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
    });
}

// The name must match the stored text exactly. Only the faces table is read, so items in the trash
// are included.
std::vector<int64_t> DatabaseService::fetchImageIdsForPerson(const QString &name)
{
    Lock lock(*this);
    return quietly<std::vector<int64_t>>("fetchImageIdsForPerson", [&] {
        sqlite::Statement s = prepare("SELECT DISTINCT image_id FROM faces WHERE person_name = ?;");
        s.bindText(1, name);
        std::vector<int64_t> ids;
        readRows(dbPointer_, s, [&] { ids.push_back(s.int64At(0)); });
        return ids;
    });
}

void DatabaseService::rotateFaces(int64_t imageId, int byQuarters)
{
    // Keeps the two lowest bits, which brings any number of turns into 0 to 3, negative ones too:
    // 5 becomes 1, and -1 becomes 3, the same position reached the other way round.
    const int quarters = byQuarters & 3;
    if (quarters == 0)
        return;
    Lock lock(*this);
    sqlite3 *db = connection();
    const std::string id = std::to_string(imageId);
    inTransaction([&] {
        // All right-hand sides of an SQL UPDATE see the old row, so the swap needs no temporary
        // values. A box at x 0.1, y 0.2, width 0.3, height 0.4 becomes x 1 - 0.6 = 0.4, y 0.1,
        // width 0.4, height 0.3. Two or three quarters repeat the same step.
        for (int i = 0; i < quarters; ++i)
            sqlite::execute(db, "UPDATE faces SET\n"
                                "box_x = 1.0 - (box_y + box_h),\n"
                                "box_y = box_x,\n"
                                "box_w = box_h,\n"
                                "box_h = box_w\n"
                                "WHERE image_id = " +
                                    id + ";");
        // With their vectors gone, these faces are listed by fetchFacesWithoutEmbedding again. It
        // shares the transaction with the boxes, so no old vector stays beside a turned box.
        sqlite::execute(db, "DELETE FROM face_embeddings WHERE face_id IN (SELECT id FROM faces WHERE image_id = " +
                                id + ");");
    });
}

// Takes the name off this person's faces on the given items and records each as rejected for that
// name. Returns the number of faces that lost the name.
int DatabaseService::removePerson(const QString &name, const std::vector<int64_t> &imageIds)
{
    Lock lock(*this);
    if (!dbPointer_ || imageIds.empty())
        return 0;
    // Written into the SQL as digits, so a long list does not run into the parameter limit; only
    // the name is bound.
    const std::string ids = joinedIds(imageIds, ",");
    return inTransaction([&] {
        // Must come before the UPDATE: it finds the faces by the name that the UPDATE then clears.
        sqlite::Statement reject = prepare("INSERT OR IGNORE INTO face_person_rejections (face_id, person_name) "
                                           "SELECT id, person_name FROM faces WHERE person_name = ? AND image_id IN (" +
                                           ids + ");");
        reject.bindText(1, name);
        if (reject.step() != sqlite::Step::done)
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        sqlite::Statement unname =
            prepare("UPDATE faces SET person_name = NULL WHERE person_name = ? AND image_id IN (" + ids + ");");
        unname.bindText(1, name);
        if (unname.step() != sqlite::Step::done)
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        // Reports the rows of the last completed write, here the UPDATE. Another write placed
        // before this line would change the returned count.
        return sqlite3_changes(dbPointer_);
    });
}

// Names are stored in lower case in the result, so a caller must lower-case a name before looking
// it up. Marks that differ only in case fall together.
std::unordered_map<int64_t, QSet<QString>> DatabaseService::fetchPersonRejections()
{
    Lock lock(*this);
    return quietly<std::unordered_map<int64_t, QSet<QString>>>("fetchPersonRejections", [&] {
        sqlite::Statement s = prepare("SELECT face_id, person_name FROM face_person_rejections;");
        std::unordered_map<int64_t, QSet<QString>> rejections;
        readRows(dbPointer_, s, [&] { rejections[s.int64At(0)].insert(s.textAt(1).toLower()); });
        return rejections;
    });
}

namespace {
// Shared by the list and the count so that both mean the same faces. The revision test is in the
// ON clause, so a face whose only vector has revision 1 counts as missing when revision 2 is asked
// for. The revision is the first parameter of any query built on this.
constexpr const char *kWithoutEmbeddingJoins = "\nFROM faces f"
                                               "\nJOIN images i ON i.id = f.image_id"
                                               "\nLEFT JOIN face_embeddings e ON e.face_id = f.id AND e.revision = ?"
                                               "\nWHERE e.face_id IS NULL AND i.trashed_at IS NULL";
}  // namespace

// Sorting by item keeps the faces of one item next to each other, though the limit may cut through
// the last item's faces.
std::vector<FaceRecord> DatabaseService::fetchFacesWithoutEmbedding(int revision, int limit)
{
    Lock lock(*this);
    return quietly<std::vector<FaceRecord>>("fetchFacesWithoutEmbedding", [&] {
        sqlite::Statement s = prepare(std::string("SELECT ") + kFaceColumns + ", f.person_name" +
                                      kWithoutEmbeddingJoins + "\nORDER BY f.image_id\nLIMIT ?;");
        s.bindInt(1, revision);
        s.bindInt(2, limit);
        std::vector<FaceRecord> faces;
        readRows(dbPointer_, s, [&] { faces.push_back(parseFace(s, true)); });
        return faces;
    });
}

// Counts without a limit, so it can exceed the length of the list above. A failure also gives 0,
// so 0 alone does not prove that no work is left.
int64_t DatabaseService::countFacesWithoutEmbedding(int revision)
{
    Lock lock(*this);
    return quietly<int64_t>("countFacesWithoutEmbedding", [&]() -> int64_t {
        sqlite::Statement s = prepare(std::string("SELECT count(*)") + kWithoutEmbeddingJoins + ";");
        s.bindInt(1, revision);
        if (s.step() != sqlite::Step::row)
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        return s.int64At(0);
    });
}

// Saves all vectors or none. A new row takes the place of one with the same key, so saving again
// is allowed. All entries get the one revision passed in.
void DatabaseService::saveFaceEmbeddings(const std::vector<FaceVector> &vectors, int revision)
{
    Lock lock(*this);
    if (!dbPointer_ || vectors.empty())
        return;
    sqlite::Statement s = prepare("INSERT OR REPLACE INTO face_embeddings (face_id, vec, revision) VALUES (?, ?, ?);");
    sqlite::withSavepoint(dbPointer_, "ov_face_emb", [&] {
        // Declared outside the loop so that the bound bytes live until the step has run; the next
        // entry replaces them only after the reset.
        QByteArray blob;
        for (const FaceVector &entry : vectors) {
            s.reset();
            s.bindInt64(1, entry.faceId);
            blob = encodeVectorBlob(entry.vector);
            s.bindBlob(2, blob.constData(), blob.size());
            s.bindInt(3, revision);
            if (s.step() != sqlite::Step::done) {
                // The message is copied before the reset, since further calls on the connection
                // may change its last error.
                const QString message = sqlite::errorMessage(dbPointer_);
                s.reset();  // no running statement while the savepoint rolls back
                throw DatabaseError::executionFailed(message);
            }
        }
    });
}

// Leaves out faces of trashed items and empty vectors in the SQL itself; a vector that does not
// decode is skipped while reading. The result can therefore hold fewer faces than there are stored
// rows.
std::vector<FaceWithVector> DatabaseService::fetchFaceEmbeddings(int revision)
{
    Lock lock(*this);
    return quietly<std::vector<FaceWithVector>>("fetchFaceEmbeddings", [&] {
        sqlite::Statement s = prepare(std::string("SELECT ") + kFaceColumns + ", f.person_name, e.vec" +
                                      "\nFROM face_embeddings e"
                                      "\nJOIN faces f ON f.id = e.face_id"
                                      "\nJOIN images i ON i.id = f.image_id"
                                      "\nWHERE e.revision = ? AND length(e.vec) > 0 AND i.trashed_at IS NULL;");
        s.bindInt(1, revision);
        std::vector<FaceWithVector> result;
        readRows(dbPointer_, s, [&] {
            // Column 8 is the vector, after the seven face columns and the name. The pointer is
            // valid only until the next step, so the bytes are decoded within this callback.
            const void *bytes = sqlite3_column_blob(s.get(), 8);
            const int length = sqlite3_column_bytes(s.get(), 8);
            // The length is clamped before the cast, as a negative int would turn into a huge
            // size.
            auto vector = decodeFaceVectorBlob(bytes, size_t(std::max(length, 0)));
            if (vector)
                result.push_back({parseFace(s, true), std::move(*vector)});
        });
        return result;
    });
}

// Counts named and unnamed faces alike, including those on trashed items. A failed read gives 0 as
// well.
int DatabaseService::countTotalFaces()
{
    Lock lock(*this);
    return quietly<int>("countTotalFaces", [&] {
        sqlite::Statement s = prepare("SELECT count(*) FROM faces;");
        if (s.step() != sqlite::Step::row)
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        return s.intAt(0);
    });
}

}  // namespace orvalis
