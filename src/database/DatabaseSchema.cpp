// Connection, schema, migration, transactions and backup.

#include "database/DatabaseService.hpp"

#include "database/ImageTextCache.hpp"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

namespace {

const char *const kSchemaScriptStart = R"SQL(
CREATE TABLE IF NOT EXISTS images (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filename TEXT UNIQUE NOT NULL,
    width INTEGER,
    height INTEGER,
    colored INTEGER DEFAULT 1,
    tags TEXT,
    normalized_tags TEXT,
    information TEXT,
    ocr_text TEXT,
    caption TEXT,
    description TEXT,
    title TEXT,
    date TEXT,
    location TEXT,
    photographer TEXT,
    source TEXT,
    latitude REAL,
    longitude REAL,
    altitude REAL,
    location_name TEXT,
    rating INTEGER DEFAULT 0,
    is_favorite INTEGER DEFAULT 0,
    trashed_at TIMESTAMP DEFAULT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS embeddings (
    image_id INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
    vec BLOB NOT NULL,
    kind TEXT DEFAULT 'siglip2-so400m-patch16-naflex-v1',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY(image_id, kind)
);
CREATE TABLE IF NOT EXISTS collections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    color TEXT DEFAULT '#3B82F6',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS albums (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    parent_album_id INTEGER REFERENCES albums(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    color TEXT DEFAULT '#10B981',
    is_smart INTEGER DEFAULT 0,
    filter_json TEXT DEFAULT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS album_images (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    image_id INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
    added_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(album_id, image_id)
);
CREATE INDEX IF NOT EXISTS idx_embeddings_image_id ON embeddings(image_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_embeddings_unique ON embeddings(image_id, kind);
CREATE INDEX IF NOT EXISTS idx_images_filename ON images(filename);
CREATE INDEX IF NOT EXISTS idx_albums_collection_id ON albums(collection_id);
CREATE INDEX IF NOT EXISTS idx_albums_parent_id ON albums(parent_album_id);
CREATE INDEX IF NOT EXISTS idx_album_images_album_id ON album_images(album_id);
CREATE INDEX IF NOT EXISTS idx_album_images_image_id ON album_images(image_id);
CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(
    filename, tags, caption, ocr_text, normalized_tags,
    content='images', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS images_ai AFTER INSERT ON images BEGIN
    INSERT INTO fts(rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES (new.id, new.filename, new.tags, new.caption, new.ocr_text, new.normalized_tags);
END;
CREATE TRIGGER IF NOT EXISTS images_au AFTER UPDATE OF filename, tags, caption, ocr_text, normalized_tags ON images BEGIN
    INSERT INTO fts(fts, rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES ('delete', old.id, old.filename, old.tags, old.caption, old.ocr_text, old.normalized_tags);
    INSERT INTO fts(rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES (new.id, new.filename, new.tags, new.caption, new.ocr_text, new.normalized_tags);
END;
CREATE TRIGGER IF NOT EXISTS images_ad AFTER DELETE ON images BEGIN
    INSERT INTO fts(fts, rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES ('delete', old.id, old.filename, old.tags, old.caption, old.ocr_text, old.normalized_tags);
END;
)SQL";

const char *const kFacesTable = R"SQL(
CREATE TABLE IF NOT EXISTS faces (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    image_id INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
    box_x REAL NOT NULL,
    box_y REAL NOT NULL,
    box_w REAL NOT NULL,
    box_h REAL NOT NULL,
    quality REAL,
    person_name TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_faces_image_id ON faces(image_id);
CREATE INDEX IF NOT EXISTS idx_faces_person_name ON faces(person_name);
)SQL";

// The schema script ends with the face table and its indexes, the face step's first text.
std::string schemaScript() { return std::string(kSchemaScriptStart) + kFacesTable; }

const char *const kFacePersonRejectionsTable = R"SQL(
CREATE TABLE IF NOT EXISTS face_person_rejections (
    face_id INTEGER NOT NULL REFERENCES faces(id) ON DELETE CASCADE,
    person_name TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (face_id, person_name)
);
)SQL";

const char *const kFaceEmbeddingsTable = R"SQL(
CREATE TABLE IF NOT EXISTS face_embeddings (
    face_id INTEGER PRIMARY KEY REFERENCES faces(id) ON DELETE CASCADE,
    vec BLOB NOT NULL,
    revision INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
)SQL";

const char *const kFaceScansTable = R"SQL(
CREATE TABLE IF NOT EXISTS face_scans (
    image_id INTEGER PRIMARY KEY REFERENCES images(id) ON DELETE CASCADE,
    scanned_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
)SQL";

const char *const kTriggerScript = R"SQL(
DROP TRIGGER IF EXISTS images_au;
DROP TRIGGER IF EXISTS images_ad;
CREATE TRIGGER images_au AFTER UPDATE OF filename, tags, caption, ocr_text, normalized_tags ON images BEGIN
    INSERT INTO fts(fts, rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES ('delete', old.id, old.filename, old.tags, old.caption, old.ocr_text, old.normalized_tags);
    INSERT INTO fts(rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES (new.id, new.filename, new.tags, new.caption, new.ocr_text, new.normalized_tags);
END;
CREATE TRIGGER images_ad AFTER DELETE ON images BEGIN
    INSERT INTO fts(fts, rowid, filename, tags, caption, ocr_text, normalized_tags)
    VALUES ('delete', old.id, old.filename, old.tags, old.caption, old.ocr_text, old.normalized_tags);
END;
INSERT INTO fts(fts) VALUES('rebuild');
)SQL";

constexpr int kSchemaVersion = 2;

struct ColumnStep {
    const char *column;
    const char *addColumn;
    const char *createIndex;  // may be null
};

const ColumnStep kImageColumnSteps[] = {
    {"rating", "ALTER TABLE images ADD COLUMN rating INTEGER DEFAULT 0;",
     "CREATE INDEX IF NOT EXISTS idx_images_rating ON images(rating);"},
    {"is_favorite", "ALTER TABLE images ADD COLUMN is_favorite INTEGER DEFAULT 0;",
     "CREATE INDEX IF NOT EXISTS idx_images_favorite ON images(is_favorite);"},
    {"trashed_at", "ALTER TABLE images ADD COLUMN trashed_at TIMESTAMP DEFAULT NULL;",
     "CREATE INDEX IF NOT EXISTS idx_images_trashed ON images(trashed_at);"},
    {"color_label", "ALTER TABLE images ADD COLUMN color_label TEXT DEFAULT NULL;",
     "CREATE INDEX IF NOT EXISTS idx_images_color_label ON images(color_label);"},
    {"pick_flag", "ALTER TABLE images ADD COLUMN pick_flag INTEGER DEFAULT 0;",
     "CREATE INDEX IF NOT EXISTS idx_images_pick_flag ON images(pick_flag);"},
};

const ColumnStep kAlbumColumnSteps[] = {
    {"is_smart", "ALTER TABLE albums ADD COLUMN is_smart INTEGER DEFAULT 0;", nullptr},
    {"filter_json", "ALTER TABLE albums ADD COLUMN filter_json TEXT DEFAULT NULL;", nullptr},
};

// What the planner knows of the trash indexes, whatever the library's size: nearly every row
// shares one trash value (none), so a filter should not walk these indexes for it and then look
// up every row. Written where missing (SQLite creates the table on the first ANALYZE) and loaded
// by analysing the schema table, which reads the statistics anew.
const char *const kTrashIndexStatistics = R"SQL(
ANALYZE sqlite_schema;
INSERT INTO sqlite_stat1 (tbl, idx, stat)
SELECT 'images', column1, column2 FROM (VALUES ('idx_images_trashed', '1000000 1000000'),
                                              ('idx_images_trashed_date_id', '1000000 1000000 2 1'),
                                              ('idx_images_trashed_month', '1000000 1000000 10000')) AS wanted
WHERE NOT EXISTS (SELECT 1 FROM sqlite_stat1 WHERE tbl = 'images' AND idx = wanted.column1);
ANALYZE sqlite_schema;
)SQL";

// The closing index step, with idx_images_trashed_month after these. The last one here serves
// the default gallery order ("date DESC, id DESC") outside the trash without sorting the table.
const char *const kClosingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_images_rating ON images(rating);",
    "CREATE INDEX IF NOT EXISTS idx_images_favorite ON images(is_favorite);",
    "CREATE INDEX IF NOT EXISTS idx_images_trashed ON images(trashed_at);",
    "CREATE INDEX IF NOT EXISTS idx_images_trashed_date_id ON images(trashed_at, date, id);",
};

// Column names of a table in lower case; none when the pragma does not prepare.
std::optional<QSet<QString>> columnNames(sqlite3 *db, const char *pragma)
{
    sqlite::Statement statement(db, pragma);
    if (!statement.ok())
        return std::nullopt;
    QSet<QString> names;
    while (statement.step() == sqlite::Step::row)
        names.insert(statement.textAt(1).toLower());
    return names;
}

void addMissingColumns(sqlite3 *db, const char *pragma, const ColumnStep *begin, const ColumnStep *end)
{
    const auto names = columnNames(db, pragma);
    if (!names)
        return;
    for (const ColumnStep *step = begin; step != end; ++step) {
        if (names->contains(QString::fromLatin1(step->column)))
            continue;
        sqlite::executeQuietly(db, step->addColumn);
        if (step->createIndex)
            sqlite::executeQuietly(db, step->createIndex);
    }
}

// The lower-case form of UTF-8 text whose only letters outside ASCII are those of Latin-1
// (U+00C0 … U+00FF), written into `out` (of the same length); false for any other text, which
// the caller hands to Qt. Case folding differs from lowering for some of them, so only lowering
// takes this path.
bool lowerLatin1(const unsigned char *text, int bytes, unsigned char *out)
{
    for (int i = 0; i < bytes; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out[i] = sqlite::asciiLower(c);
            continue;
        }
        if (c != 0xC3 || i + 1 >= bytes || (text[i + 1] & 0xC0) != 0x80)
            return false;
        const unsigned char next = text[i + 1];
        // U+00C0 … U+00DE lower by 0x20, except U+00D7 (the multiplication sign).
        out[i] = c;
        out[i + 1] = (next >= 0x80 && next <= 0x9E && next != 0x97) ? static_cast<unsigned char>(next + 0x20) : next;
        ++i;
    }
    return true;
}

// orvalis_lower(text) and orvalis_casefold(text): Unicode-aware forms of the text (SQLite's
// lower() and LIKE fold ASCII only). ASCII text, and Latin-1 text for lowering, take a short path.
template <bool fold> void unicodeLower(sqlite3_context *context, int, sqlite3_value **arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *text = sqlite3_value_text(arguments[0]);
    const int bytes = sqlite3_value_bytes(arguments[0]);
    auto *out = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes) + 1));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    bool shortPath = true;
    if (fold) {
        for (int i = 0; i < bytes && shortPath; ++i) {
            shortPath = text[i] < 0x80;
            out[i] = sqlite::asciiLower(text[i]);
        }
    } else {
        shortPath = lowerLatin1(text, bytes, out);
    }
    if (shortPath) {
        sqlite3_result_text64(context, reinterpret_cast<const char *>(out), static_cast<sqlite3_uint64>(bytes),
                              sqlite3_free, SQLITE_UTF8);
        return;
    }
    sqlite3_free(out);
    const QString decoded = QString::fromUtf8(reinterpret_cast<const char *>(text), bytes);
    const QByteArray lowered = (fold ? decoded.toCaseFolded() : decoded.toLower()).toUtf8();
    sqlite3_result_text64(context, lowered.constData(), static_cast<sqlite3_uint64>(lowered.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

// The rowids of one full-text match, tested row by row: a bitmap over their range where that
// takes no more memory than the sorted ids, else the sorted ids.
class RowidSet {
public:
    explicit RowidSet(std::vector<int64_t> ids) : ids_(std::move(ids))
    {
        std::sort(ids_.begin(), ids_.end());
        if (ids_.empty())
            return;
        first_ = ids_.front();
        const uint64_t span = static_cast<uint64_t>(ids_.back()) - static_cast<uint64_t>(first_);
        if (span / 64 >= ids_.size())
            return;
        bits_.assign(span / 64 + 1, 0);
        for (const int64_t id : ids_) {
            const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(first_);
            bits_[offset / 64] |= uint64_t(1) << (offset % 64);
        }
        ids_.clear();
    }

    bool contains(int64_t id) const
    {
        if (bits_.empty())
            return std::binary_search(ids_.begin(), ids_.end(), id);
        const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(first_);
        return offset / 64 < bits_.size() && (bits_[offset / 64] >> (offset % 64) & 1) != 0;
    }

private:
    std::vector<int64_t> ids_;
    std::vector<uint64_t> bits_;
    int64_t first_ = 0;
};

// The set of the ids, kept with the statement while argument `index` stays the same; null when
// out of memory (the error is set).
const RowidSet *keptRowids(sqlite3_context *context, int index, std::vector<int64_t> ids)
{
    sqlite3_set_auxdata(context, index, new RowidSet(std::move(ids)),
                        [](void *data) { delete static_cast<RowidSet *>(data); });
    const auto *kept = static_cast<const RowidSet *>(sqlite3_get_auxdata(context, index));
    if (!kept)
        sqlite3_result_error_nomem(context);
    return kept;
}

// The rowids of "SELECT rowid FROM fts WHERE fts MATCH <argument>", kept with the statement
// while the argument stays the same; null when the query fails (the error is set). A NULL
// expression matches nothing.
const RowidSet *matchedRowids(sqlite3_context *context, int index, sqlite3_value *expression)
{
    if (const auto *kept = static_cast<const RowidSet *>(sqlite3_get_auxdata(context, index)))
        return kept;
    std::vector<int64_t> ids;
    if (sqlite3_value_type(expression) != SQLITE_NULL) {
        sqlite3 *db = sqlite3_context_db_handle(context);
        sqlite3_stmt *prepared = nullptr;
        int result = sqlite3_prepare_v2(db, "SELECT rowid FROM fts WHERE fts MATCH ?;", -1, &prepared, nullptr);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(prepared, sqlite3_finalize);
        if (result == SQLITE_OK)
            result = sqlite3_bind_value(statement.get(), 1, expression);
        while (result == SQLITE_OK && (result = sqlite3_step(statement.get())) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(statement.get(), 0));
            result = SQLITE_OK;
        }
        if (result != SQLITE_DONE) {
            sqlite3_result_error(context, sqlite3_errmsg(db), -1);
            return nullptr;
        }
    }
    return keptRowids(context, index, std::move(ids));
}

// The rows whose texts contain the needle of argument `index`, from the connection's text
// cache, kept with the statement while the argument stays the same; null when reading fails or
// memory runs out (the error is set).
const RowidSet *containingRowids(sqlite3_context *context, int index, sqlite3_value *argument)
{
    if (const auto *kept = static_cast<const RowidSet *>(sqlite3_get_auxdata(context, index)))
        return kept;
    auto *cache = static_cast<ImageTextCache *>(sqlite3_user_data(context));
    sqlite3 *db = sqlite3_context_db_handle(context);
    std::vector<int64_t> ids;
    if (!cache->matchingIds(db, sqlite::textUpToNul(argument), ids)) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return nullptr;
    }
    return keptRowids(context, index, std::move(ids));
}

// orvalis_text_match(expression, needle, id): 1 when the row id is among the rows of the
// full-text match "fts MATCH expression", or among the rows whose file name, tags, title or
// place contains the needle as LIKE '%needle%' ESCAPE '\' (needle escaped) would find it, else
// 0. Both sets are found once per statement.
void textMatchRow(sqlite3_context *context, sqlite3_value **arguments)
{
    const int64_t id = sqlite3_value_int64(arguments[2]);
    const RowidSet *matched = matchedRowids(context, 0, arguments[0]);
    if (!matched)
        return;
    if (matched->contains(id)) {
        sqlite3_result_int(context, 1);
        return;
    }
    const RowidSet *containing = containingRowids(context, 1, arguments[1]);
    if (!containing)
        return;
    sqlite3_result_int(context, containing->contains(id) ? 1 : 0);
}

// No C++ exception may cross SQLite's frames.
void textMatch(sqlite3_context *context, int, sqlite3_value **arguments)
{
    try {
        textMatchRow(context, arguments);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

// Whether the entry, whose letters are ASCII or two-byte Latin-1 (C3 xx), lowers to the tag of
// the same length in bytes.
bool entryLowersTo(const unsigned char *entry, std::string_view tag)
{
    const auto *wanted = reinterpret_cast<const unsigned char *>(tag.data());
    for (size_t i = 0; i < tag.size(); ++i) {
        const unsigned char c = entry[i];
        if (c < 0x80) {
            if (sqlite::asciiLower(c) != wanted[i])
                return false;
            continue;
        }
        const unsigned char next = entry[++i];
        if (wanted[i - 1] != c || wanted[i] != ((next <= 0x9E && next != 0x97) ? next + 0x20 : next))
            return false;
    }
    return true;
}

// What hasTag finds for a tag without a comma, read in place: 1 when an entry of the list (the
// text between commas, less one space after a comma) lowers to the tag, an entry cut off by a
// NUL matching nothing; -1 when a letter before any NUL lies outside what lowerLatin1 lowers.
// Lowering Latin-1 keeps each letter's length in bytes, so only entries as long as the tag are
// compared.
int hasEntryLatin1(const unsigned char *text, size_t bytes, std::string_view tag)
{
    size_t start = 0;
    for (size_t i = 0;; ++i) {
        while (i < bytes && text[i] != ',' && text[i] != '\0' && text[i] < 0x80)
            ++i;
        if (i < bytes && text[i] >= 0x80) {
            if (text[i] != 0xC3 || i + 1 >= bytes || (text[i + 1] & 0xC0) != 0x80)
                return -1;
            ++i;  // the letter's second byte
            continue;
        }
        if (i >= bytes || text[i] == '\0')
            return i >= bytes && i - start == tag.size() && entryLowersTo(text + start, tag) ? 1 : 0;
        if (i - start == tag.size() && entryLowersTo(text + start, tag))
            return 1;
        start = i + 1;
        if (start < bytes && text[start] == ' ')
            ++start;
        i = start - 1;
    }
}

// The tag argument of orvalis_has_tag, read once per statement while it stays the same.
struct TagArgument {
    std::string text;  // up to its first NUL
    bool plain;        // without a comma
};

// Null when out of memory (the error is set).
const TagArgument *tagArgument(sqlite3_context *context, sqlite3_value *argument)
{
    if (const auto *kept = static_cast<const TagArgument *>(sqlite3_get_auxdata(context, 1)))
        return kept;
    const std::string_view tag = sqlite::textUpToNul(argument);
    sqlite3_set_auxdata(context, 1, new TagArgument{std::string(tag), tag.find(',') == std::string_view::npos},
                        [](void *data) { delete static_cast<TagArgument *>(data); });
    const auto *kept = static_cast<const TagArgument *>(sqlite3_get_auxdata(context, 1));
    if (!kept)
        sqlite3_result_error_nomem(context);
    return kept;
}

// orvalis_has_tag(tags, tag): 1 when the lower-cased tag list, with each ", " written as ","
// and a comma at each end, contains "," || tag || "," (the tag given in lower case), else 0;
// text after a NUL is not read, as LIKE reads none.
void hasTagRow(sqlite3_context *context, sqlite3_value **arguments)
{
    const TagArgument *argument = tagArgument(context, arguments[1]);
    if (!argument)
        return;
    const std::string_view tag = argument->text;
    if (argument->plain && sqlite3_value_type(arguments[0]) != SQLITE_NULL) {
        const auto *text = sqlite3_value_text(arguments[0]);
        const int found = hasEntryLatin1(text, static_cast<size_t>(sqlite3_value_bytes(arguments[0])), tag);
        if (found >= 0) {
            sqlite3_result_int(context, found);
            return;
        }
    }
    unsigned char stack[256];
    std::unique_ptr<unsigned char[]> heap;
    QByteArray loweredByQt;
    char *list = nullptr;
    size_t size = 0;
    if (sqlite3_value_type(arguments[0]) != SQLITE_NULL) {
        const auto *text = sqlite3_value_text(arguments[0]);
        const int bytes = sqlite3_value_bytes(arguments[0]);
        unsigned char *out = stack;
        if (static_cast<size_t>(bytes) > sizeof stack) {
            heap.reset(new unsigned char[static_cast<size_t>(bytes)]);
            out = heap.get();
        }
        if (lowerLatin1(text, bytes, out)) {
            list = reinterpret_cast<char *>(out);
            size = static_cast<size_t>(bytes);
        } else {
            loweredByQt = QString::fromUtf8(reinterpret_cast<const char *>(text), bytes).toLower().toUtf8();
            list = loweredByQt.data();
            size = static_cast<size_t>(loweredByQt.size());
        }
    }
    // ", " becomes "," in place, left to right; a NUL ends the list and its closing comma.
    size_t length = 0;
    bool closed = true;
    for (size_t i = 0; i < size; ++i) {
        if (list[i] == '\0') {
            closed = false;
            break;
        }
        list[length++] = list[i];
        if (list[i] == ',' && i + 1 < size && list[i + 1] == ' ')
            ++i;
    }
    // Position p of "," || list || ",", and of "," || tag || ",".
    const size_t listSize = length + (closed ? 2 : 1);
    const auto listAt = [&](size_t p) { return (p == 0 || p == length + 1) ? ',' : list[p - 1]; };
    const size_t wanted = tag.size() + 2;
    const auto tagAt = [&](size_t k) { return (k == 0 || k == wanted - 1) ? ',' : tag[k - 1]; };
    for (size_t start = 0; start + wanted <= listSize; ++start) {
        size_t k = 0;
        while (k < wanted && listAt(start + k) == tagAt(k))
            ++k;
        if (k == wanted) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    sqlite3_result_int(context, 0);
}

// No C++ exception may cross SQLite's frames.
void hasTag(sqlite3_context *context, int, sqlite3_value **arguments)
{
    try {
        hasTagRow(context, arguments);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

// What orvalis_count_by keeps in its aggregate context (zeroed by SQLite): the bound counts,
// taken at the first row, and the counts of keys of up to seven bytes, packed with their length
// into one word, in a small open table; they go into the bound counts at the end. Other keys,
// and keys that find the table three quarters full, go into the bound counts at once.
struct KeyTally {
    static constexpr size_t capacity = 256;
    static constexpr size_t roomy = capacity / 4 * 3;
    sqlite::KeyCounts *counts;
    int64_t rows;
    size_t used;
    uint64_t keys[capacity];  // 0 for a free slot
    int64_t tallies[capacity];

    // The slot of the packed key, or null when the table has no room for a new one.
    int64_t *slotOf(uint64_t packed)
    {
        for (size_t i = size_t((packed * 0x9E3779B97F4A7C15ull) >> 56);; i = (i + 1) % capacity) {
            if (keys[i] == packed)
                return &tallies[i];
            if (keys[i] == 0) {
                if (used == roomy)
                    return nullptr;
                ++used;
                keys[i] = packed;
                return &tallies[i];
            }
        }
    }
};

// orvalis_count_by(counts, key, n): adds the row to the count of the key's first n characters,
// as substr(key, 1, n) gives them (NULL counts as the empty text), in the bound
// sqlite::KeyCounts; gives the number of rows counted.
void countByStep(sqlite3_context *context, int, sqlite3_value **arguments)
{
    auto *tally = static_cast<KeyTally *>(sqlite3_aggregate_context(context, sizeof(KeyTally)));
    if (!tally) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (!tally->counts) {
        tally->counts = static_cast<sqlite::KeyCounts *>(sqlite3_value_pointer(arguments[0], sqlite::keyCountsType));
        if (!tally->counts) {
            sqlite3_result_error(context, "orvalis_count_by needs its counts bound", -1);
            return;
        }
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[1]));
    std::string_view key(text ? text : "", text ? static_cast<size_t>(sqlite3_value_bytes(arguments[1])) : 0);
    // UTF-8 continuation bytes belong to the character before them.
    size_t end = 0;
    for (int64_t left = sqlite3_value_int64(arguments[2]); left > 0 && end < key.size(); --left) {
        ++end;
        while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80)
            ++end;
    }
    key = key.substr(0, end);
    int64_t *slot = nullptr;
    if (key.size() <= 7) {
        uint64_t packed = uint64_t(key.size() + 1) << 56;
        for (size_t i = 0; i < key.size(); ++i)
            packed |= uint64_t(static_cast<unsigned char>(key[i])) << (8 * i);
        slot = tally->slotOf(packed);
    }
    if (slot) {
        ++*slot;
    } else {
        const auto found = tally->counts->find(key);
        if (found != tally->counts->end()) {
            ++found->second;
        } else {
            try {
                tally->counts->emplace(key, 1);
            } catch (const std::bad_alloc &) {
                sqlite3_result_error_nomem(context);
                return;
            }
        }
    }
    ++tally->rows;
}

void countByFinal(sqlite3_context *context)
{
    auto *tally = static_cast<KeyTally *>(sqlite3_aggregate_context(context, 0));
    if (!tally) {
        sqlite3_result_int64(context, 0);
        return;
    }
    try {
        for (size_t i = 0; i < KeyTally::capacity; ++i) {
            const uint64_t packed = tally->keys[i];
            if (packed == 0)
                continue;
            char key[7];
            const size_t length = size_t(packed >> 56) - 1;
            for (size_t k = 0; k < length; ++k)
                key[k] = char(packed >> (8 * k));
            (*tally->counts)[std::string(key, length)] += tally->tallies[i];
        }
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_int64(context, tally->rows);
}

int interruptHandler(void *) { return 1; }

// Tells the text cache of every row of images this connection writes.
void rowChanged(void *cache, int, const char *database, const char *table, sqlite3_int64 rowid)
{
    if (std::strcmp(database, "main") == 0 && std::strcmp(table, "images") == 0)
        static_cast<ImageTextCache *>(cache)->changed(rowid);
}

}  // namespace

// Lock

DatabaseService::Lock::Lock(const DatabaseService &service) : service_(service)
{
    service_.mutex_.lock();
    if (service_.lockDepth_++ == 0)
        service_.owner_.store(std::this_thread::get_id());
}

DatabaseService::Lock::~Lock()
{
    if (--service_.lockDepth_ == 0)
        service_.owner_.store(std::thread::id{});
    service_.mutex_.unlock();
}

void DatabaseService::assertLocked() const
{
    assert(owner_.load() == std::this_thread::get_id() && "DatabaseService used without its lock");
}

// Connection

DatabaseService::DatabaseService() : textCache_(std::make_unique<ImageTextCache>()) {}

DatabaseService::~DatabaseService()
{
    Lock lock(*this);
    closeLocked();
}

sqlite3 *DatabaseService::connection() const
{
    assertLocked();
    if (!dbPointer_)
        throw DatabaseError::notOpen();
    return dbPointer_;
}

sqlite::Statement DatabaseService::prepare(const std::string &sql) const { return prepareOn(connection(), sql); }

sqlite::Statement DatabaseService::prepareOn(sqlite3 *db, const std::string &sql)
{
    sqlite::Statement statement(db, sql);
    if (!statement.ok())
        throw DatabaseError::prepareFailed(sqlite::errorMessage(db));
    return statement;
}

void DatabaseService::closeLocked()
{
    assertLocked();
    {
        // Waits for a read still running on it.
        const std::lock_guard readerLock(readerMutex_);
        sqlite3_close_v2(readerPointer_);
        readerPointer_ = nullptr;
    }
    if (dbPointer_) {
        sqlite3_close_v2(dbPointer_);
        dbPointer_ = nullptr;
    }
    textCache_->clear();
}

void DatabaseService::open(const QString &path)
{
    Lock lock(*this);
    closeLocked();

    sqlite3 *db = nullptr;
    const int result = sqlite3_open_v2(QFileInfo(path).filePath().toUtf8().constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_busy_timeout(db, busyTimeoutMs);
        // Opening is lazy: read the header now, so that a file that is no database fails here,
        // before any pragma could write to it.
        sqlite::Statement probe(db, "SELECT count(*) FROM sqlite_master;");
        if (!probe.ok() || probe.step() != sqlite::Step::row) {
            const QString message = sqlite::errorMessage(db);
            probe.finalize();
            sqlite3_close_v2(db);
            throw DatabaseError::connectionFailed(message);
        }
    } else {
        const QString message = db ? sqlite::errorMessage(db) : QStringLiteral("Unbekannter Fehler");
        sqlite3_close_v2(db);
        throw DatabaseError::connectionFailed(message);
    }

    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "orvalis_lower", 1, flags, nullptr, unicodeLower<false>, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "orvalis_casefold", 1, flags, nullptr, unicodeLower<true>, nullptr, nullptr,
                               nullptr);
    // Reads the full-text table, so only the program's own statements call it.
    textCache_->clear();
    sqlite3_update_hook(db, rowChanged, textCache_.get());
    ImageTextCache::registerOn(db);
    sqlite3_create_function_v2(db, "orvalis_text_match", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, textCache_.get(),
                               textMatch, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "orvalis_has_tag", 2, flags, nullptr, hasTag, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "orvalis_count_by", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                               countByStep, countByFinal, nullptr);
    dbPointer_ = db;
    currentURL_ = path;

    sqlite::execute(db, "PRAGMA journal_mode = WAL;");
    sqlite::execute(db, "PRAGMA synchronous = NORMAL;");
    sqlite::execute(db, "PRAGMA foreign_keys = ON;");
    sqlite::execute(db, schemaScript());
    migrateIfNeeded();
    for (const char *index : kClosingIndexes)
        sqlite::execute(db, index);
    // Covers the month counts: they read this index alone, already grouped. SQLite matches an
    // indexed expression only when the query spells it the same.
    sqlite::execute(db, std::string("CREATE INDEX IF NOT EXISTS idx_images_trashed_month ON images(trashed_at, ") +
                            monthOfImage + ");");
    sqlite::execute(db, kTrashIndexStatistics);
    openReaderLocked(path);
}

void DatabaseService::openReaderLocked(const QString &path)
{
    assertLocked();
    sqlite3 *reader = nullptr;
    if (sqlite3_open_v2(QFileInfo(path).filePath().toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // The main connection reads instead.
        sqlite3_close_v2(reader);
        return;
    }
    sqlite3_busy_timeout(reader, busyTimeoutMs);
    const std::lock_guard readerLock(readerMutex_);
    readerPointer_ = reader;
}

void DatabaseService::close()
{
    Lock lock(*this);
    closeLocked();
    currentURL_.reset();
}

bool DatabaseService::isOpen() const
{
    Lock lock(*this);
    return dbPointer_ != nullptr;
}

std::optional<QString> DatabaseService::currentURL() const
{
    Lock lock(*this);
    return currentURL_;
}

int64_t DatabaseService::execute(const std::string &sql)
{
    Lock lock(*this);
    return sqlite::execute(connection(), sql);
}

void DatabaseService::initializeSchemaIfNeeded()
{
    Lock lock(*this);
    sqlite::execute(connection(), schemaScript());
}

void DatabaseService::migrateIfNeeded()
{
    Lock lock(*this);
    sqlite3 *db = dbPointer_;
    if (!db)
        return;

    // Version step.
    {
        sqlite::Statement version(db, "PRAGMA user_version;");
        const bool current = version.ok() && version.step() == sqlite::Step::row && version.intAt(0) >= kSchemaVersion;
        version.finalize();
        if (!current) {
            sqlite::execute(db, kTriggerScript);
            sqlite::execute(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";");
        }
    }

    // Column step: never throws; a column that cannot be added is tried again at the next open.
    addMissingColumns(db, "PRAGMA table_info(images);", std::begin(kImageColumnSteps), std::end(kImageColumnSteps));
    addMissingColumns(db, "PRAGMA table_info(albums);", std::begin(kAlbumColumnSteps), std::end(kAlbumColumnSteps));

    // Face step: failures dropped.
    sqlite::executeQuietly(db, kFacesTable);
    sqlite::executeQuietly(db, kFacePersonRejectionsTable);
    sqlite::executeQuietly(db, kFaceEmbeddingsTable);
    sqlite::executeQuietly(db, kFaceScansTable);
}

std::string DatabaseService::randomSavepointName()
{
    return "ov_sp_" + std::to_string(QRandomGenerator::system()->generate());
}

void DatabaseService::setBusyTimeoutForTesting(int milliseconds)
{
    Lock lock(*this);
    sqlite3_busy_timeout(connection(), milliseconds);
}

void DatabaseService::interruptStepsForTesting(int instructions)
{
    Lock lock(*this);
    sqlite3_progress_handler(connection(), instructions, instructions > 0 ? interruptHandler : nullptr, nullptr);
    const std::lock_guard readerLock(readerMutex_);
    if (readerPointer_)
        sqlite3_progress_handler(readerPointer_, instructions, instructions > 0 ? interruptHandler : nullptr, nullptr);
}

// Backup

void DatabaseService::createBackup(const QString &destinationPath)
{
    Lock lock(*this);
    sqlite3 *source = connection();

    sqlite3 *destination = nullptr;
    if (sqlite3_open_v2(destinationPath.toUtf8().constData(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString message =
            destination ? sqlite::errorMessage(destination) : QStringLiteral("Ziel-DB konnte nicht geöffnet werden");
        sqlite3_close_v2(destination);
        throw DatabaseError::backupFailed(message);
    }
    sqlite3_busy_timeout(destination, busyTimeoutMs);
    struct CloseDestination {
        sqlite3 *db;
        ~CloseDestination() { sqlite3_close_v2(db); }
    } closeDestination{destination};

    sqlite3_backup *backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup)
        throw DatabaseError::backupFailed(QStringLiteral("Backup-Initialisierung fehlgeschlagen: ") +
                                          sqlite::errorMessage(destination));
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        throw DatabaseError::backupFailed(QStringLiteral("Backup-Schritt fehlgeschlagen (") + QString::number(step) +
                                          QStringLiteral("): ") + sqlite::errorMessage(destination));
}

}  // namespace orvalis
