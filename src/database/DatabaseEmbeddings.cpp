// Embedding store: one image vector per item and kind, as a raw little-endian float32 blob.

#include "database/DatabaseService.hpp"

#include <sqlite3.h>

namespace orvalis {

namespace {

// The readers depend on this column order: image_id is 0 and vec is 1 for both users of the
// statement, and fetchAllEmbeddings also takes kind from 2 and created_at from 3.
constexpr const char *kSelectAllOfKind = "SELECT image_id, vec, kind, created_at FROM embeddings WHERE kind = ?;";

// Gives a view into memory that SQLite owns, not a copy. It ends with the next step, reset or
// finalize of the statement, so callers must decode or copy the bytes while the row is current. A
// NULL or zero-length blob gives an empty span.
std::span<const std::byte> blobOf(const sqlite::Statement &s, int column)
{
    // The blob is asked for before its length, because fetching it may convert the value and the
    // length must describe the converted form.
    const void *data = sqlite3_column_blob(s.get(), column);
    const int bytes = sqlite3_column_bytes(s.get(), column);
    if (!data || bytes <= 0)
        return {};
    return {static_cast<const std::byte *>(data), size_t(bytes)};
}

}  // namespace

// Keeps one row per image_id and kind: a second save replaces the vector and renews created_at.
// The time comes from the database clock, so a creation time held in the record is not stored.
void DatabaseService::saveEmbedding(const EmbeddingRecord &record)
{
    Lock lock(*this);
    sqlite::Statement s = prepare("    INSERT INTO embeddings (image_id, vec, kind, created_at)\n"
                                  "    VALUES (?, ?, ?, CURRENT_TIMESTAMP)\n"
                                  "    ON CONFLICT(image_id, kind) DO UPDATE SET vec = excluded.vec, "
                                  "created_at = CURRENT_TIMESTAMP;");
    // Held in a local so that the bound bytes are still alive when the statement steps.
    const QByteArray blob = record.toData();
    s.bindInt64(1, record.imageId);
    s.bindBlob(2, blob.constData(), blob.size());
    s.bindText(3, record.kind);
    if (s.step() != sqlite::Step::done)
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
}

// Rows with an empty or undecodable blob are skipped, so the list can be shorter than the number
// of stored rows. An SQL failure throws.
std::vector<EmbeddingRecord> DatabaseService::fetchAllEmbeddings(const QString &kind)
{
    Lock lock(*this);
    sqlite::Statement s = prepare(kSelectAllOfKind);
    s.bindText(1, kind);
    std::vector<EmbeddingRecord> records;
    for (;;) {
        switch (s.step()) {
        case sqlite::Step::done:
            return records;
        // A partial list would leave items out of the index without notice.
        case sqlite::Step::failed:
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        case sqlite::Step::row:
            break;
        }
        const std::span<const std::byte> blob = blobOf(s, 1);
        if (blob.empty())
            continue;
        auto vector = decodeEmbeddingBlob(blob);
        if (!vector)
            continue;
        records.push_back({s.int64At(0), std::move(*vector), s.textAt(2), s.optionalTextAt(3)});
    }
}

// An empty result means no row, an empty blob or one that does not decode; only an SQL failure
// throws.
std::optional<EmbeddingRecord> DatabaseService::fetchEmbedding(int64_t imageId, const QString &kind)
{
    Lock lock(*this);
    sqlite::Statement s = prepare("SELECT image_id, vec, kind, created_at FROM embeddings "
                                  "WHERE image_id = ? AND kind = ? LIMIT 1;");
    s.bindInt64(1, imageId);
    s.bindText(2, kind);
    switch (s.step()) {
    case sqlite::Step::done:
        return std::nullopt;
    case sqlite::Step::failed:
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
    case sqlite::Step::row:
        break;
    }
    const std::span<const std::byte> blob = blobOf(s, 1);
    if (blob.empty())
        return std::nullopt;
    auto vector = decodeEmbeddingBlob(blob);
    if (!vector)
        return std::nullopt;
    return EmbeddingRecord{s.int64At(0), std::move(*vector), s.textAt(2), s.optionalTextAt(3)};
}

// Wraps the throwing reader for callers that want no exception. An empty list can therefore also
// mean failure: a connection error stays silent, any other database error is logged.
std::vector<int64_t> DatabaseService::fetchImageIdsWithoutEmbeddings(const QString &kind)
{
    try {
        return readImageIdsWithoutEmbeddings(kind);
    } catch (const DatabaseError &error) {
        if (error.kind() != DatabaseError::Kind::connectionFailed)
            sqlite::logError("fetchImageIdsWithoutEmbeddings", error.message());
        return {};
    }
}

// The kind test belongs in the ON clause: in WHERE it would drop the unmatched rows this query
// looks for. An item with a vector of another kind is still listed. Only the presence of a row
// counts, not whether its blob decodes.
std::vector<int64_t> DatabaseService::readImageIdsWithoutEmbeddings(const QString &kind)
{
    Lock lock(*this);
    sqlite::Statement s = prepare("    SELECT i.id FROM images i\n"
                                  "    LEFT JOIN embeddings e ON e.image_id = i.id AND e.kind = ?\n"
                                  "    WHERE e.image_id IS NULL AND i.trashed_at IS NULL\n"
                                  "    ORDER BY i.id ASC;");
    s.bindText(1, kind);
    std::vector<int64_t> ids;
    for (;;) {
        switch (s.step()) {
        case sqlite::Step::row:
            ids.push_back(s.int64At(0));
            break;
        case sqlite::Step::done:
            return ids;
        case sqlite::Step::failed:
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        }
    }
}

// Uses the same join and filter as readImageIdsWithoutEmbeddings; change both together, or the
// count and the list will disagree. A closed database, a failed prepare and a failed step all give
// 0, the last two with a log entry.
int DatabaseService::countImagesWithoutEmbeddings(const QString &kind)
{
    Lock lock(*this);
    if (!dbPointer_)
        return 0;
    sqlite::Statement s(dbPointer_, "    SELECT COUNT(i.id) FROM images i\n"
                                    "    LEFT JOIN embeddings e ON e.image_id = i.id AND e.kind = ?\n"
                                    "    WHERE e.image_id IS NULL AND i.trashed_at IS NULL;");
    if (!s.ok()) {
        sqlite::logError("countImagesWithoutEmbeddings", sqlite::errorMessage(dbPointer_));
        return 0;
    }
    s.bindText(1, kind);
    if (s.step() != sqlite::Step::row) {
        sqlite::logError("countImagesWithoutEmbeddings", sqlite::errorMessage(dbPointer_));
        return 0;
    }
    return s.intAt(0);
}

// Errors are read from the handle passed in, not from dbPointer_, because the statement runs on
// that connection.
int64_t DatabaseService::countEmbeddingRows()
{
    return onReader([&](sqlite3 *db) {
        sqlite::Statement s = prepareOn(db, "SELECT count(*) FROM embeddings;");
        if (s.step() != sqlite::Step::row)
            throw DatabaseError::executionFailed(sqlite::errorMessage(db));
        return s.int64At(0);
    });
}

// Hands over one row at a time without building a list. The span is valid only during the call, so
// the visitor must copy what it keeps. A failing step throws after earlier rows were already
// visited.
void DatabaseService::forEachEmbeddingBlob(
    const QString &kind, const std::function<void(int64_t imageId, std::span<const std::byte> blob)> &visit)
{
    onReader([&](sqlite3 *db) {
        sqlite::Statement s = prepareOn(db, kSelectAllOfKind);
        s.bindText(1, kind);
        for (;;) {
            switch (s.step()) {
            case sqlite::Step::done:
                return;
            case sqlite::Step::failed:
                throw DatabaseError::executionFailed(sqlite::errorMessage(db));
            case sqlite::Step::row:
                break;
            }
            const std::span<const std::byte> blob = blobOf(s, 1);
            // A float32 takes four bytes: a 12-byte blob passes as three values, a 10-byte one is
            // skipped.
            if (blob.empty() || blob.size() % 4 != 0)
                continue;
            visit(s.int64At(0), blob);
        }
    });
}

}  // namespace orvalis
