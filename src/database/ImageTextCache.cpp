#include "database/ImageTextCache.hpp"

#include "database/SqliteStatement.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvalis {

namespace {

// Rows written since the last read beyond which every row is read again.
size_t rereadLimit(size_t rows) { return 64 + rows / 32; }

// Lowers ASCII capitals in place; other bytes stay.
void lowerAscii(char *text, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        text[i] = static_cast<char>(sqlite::asciiLower(static_cast<unsigned char>(text[i])));
}

constexpr const char *kTextsPointer = "orvalis-image-texts";

// Appends the value's text up to its first NUL, lowered in ASCII and closed by a NUL (NULL
// gives the NUL alone); whether it is not NULL.
bool appendText(sqlite3_value *value, std::string &bytes)
{
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        bytes.push_back('\0');
        return false;
    }
    const std::string_view kept = sqlite::textUpToNul(value);
    const size_t start = bytes.size();
    bytes.append(kept);
    lowerAscii(bytes.data() + start, kept.size());
    bytes.push_back('\0');
    return true;
}

// Where `folded` first occurs in the bytes from `from` on; npos when nowhere.
size_t findFrom(const std::string &bytes, size_t from, std::string_view folded)
{
    if (from >= bytes.size())
        return std::string::npos;
    const void *found = memmem(bytes.data() + from, bytes.size() - from, folded.data(), folded.size());
    return found ? static_cast<size_t>(static_cast<const char *>(found) - bytes.data()) : std::string::npos;
}

int64_t integerOf(sqlite3 *db, const char *sql, bool &ok)
{
    sqlite::Statement statement(db, sql);
    ok = ok && statement.ok() && statement.step() == sqlite::Step::row;
    return ok ? statement.int64At(0) : 0;
}

}  // namespace

bool ImageTextCache::versionOf(sqlite3 *db, Version &version)
{
    bool ok = true;
    version.dataVersion = integerOf(db, "PRAGMA data_version;", ok);
    version.schemaVersion = integerOf(db, "PRAGMA schema_version;", ok);
    return ok;
}

void ImageTextCache::collectRow(sqlite3_context *context, int, sqlite3_value **arguments)
{
    auto *texts = static_cast<Texts *>(sqlite3_value_pointer(arguments[0], kTextsPointer));
    if (!texts) {
        sqlite3_result_error(context, "orvalis_collect_texts needs its texts bound", -1);
        return;
    }
    try {
        texts->ids.push_back(sqlite3_value_int64(arguments[1]));
        bool any = false;
        for (int i = 2; i < 6; ++i)
            any = appendText(arguments[i], texts->bytes) || any;
        texts->anyText.push_back(any);
        texts->ends.push_back(texts->bytes.size());
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

void ImageTextCache::registerOn(sqlite3 *db)
{
    sqlite3_create_function_v2(db, "orvalis_collect_texts", 6, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, collectRow,
                               nullptr, nullptr, nullptr);
}

bool ImageTextCache::readAll(sqlite3 *db, Texts &texts)
{
    texts = {};
    // One step: the rows are collected inside the statement, without a return to the caller
    // and a column call for each of their values.
    sqlite::Statement statement(
        db, "SELECT count(orvalis_collect_texts(?, id, filename, tags, title, location)) FROM images NOT INDEXED;");
    if (!statement.ok())
        return false;
    statement.bindPointer(1, &texts, kTextsPointer);
    if (statement.step() == sqlite::Step::row)
        return true;
    texts = {};
    return false;
}

bool ImageTextCache::readRows(sqlite3 *db, const std::unordered_set<int64_t> &ids, Overlay &overlay)
{
    if (ids.empty())
        return true;
    sqlite::Statement statement(
        db, "SELECT count(orvalis_collect_texts(?, id, filename, tags, title, location)) FROM images WHERE id = ?;");
    if (!statement.ok())
        return false;
    Texts texts;
    statement.bindPointer(1, &texts, kTextsPointer);
    for (const int64_t id : ids) {
        statement.bindInt64(2, id);
        if (statement.step() != sqlite::Step::row)
            return false;
        statement.reset();
        overlay[id] = Row{};  // gone unless read
    }
    size_t begin = 0;
    for (size_t k = 0; k < texts.ids.size(); ++k) {
        Row &row = overlay[texts.ids[k]];
        row.present = true;
        row.anyText = texts.anyText[k];
        row.bytes.assign(texts.bytes, begin, texts.ends[k] - begin);
        begin = texts.ends[k];
    }
    return true;
}

void ImageTextCache::match(const Texts &texts, const Overlay &overlay, std::string_view folded,
                           std::vector<int64_t> &ids)
{
    ids.clear();
    const auto hidden = [&overlay](int64_t id) { return !overlay.empty() && overlay.count(id) != 0; };
    if (folded.empty()) {
        for (size_t row = 0; row < texts.ids.size(); ++row)
            if (texts.anyText[row] && !hidden(texts.ids[row]))
                ids.push_back(texts.ids[row]);
    } else {
        size_t row = 0;
        for (size_t at = findFrom(texts.bytes, 0, folded); at != std::string::npos;
             at = findFrom(texts.bytes, texts.ends[row], folded)) {
            // The needle holds no NUL, so the match lies inside one text of one row.
            row = static_cast<size_t>(
                std::upper_bound(texts.ends.begin() + static_cast<std::ptrdiff_t>(row), texts.ends.end(), at) -
                texts.ends.begin());
            if (!hidden(texts.ids[row]))
                ids.push_back(texts.ids[row]);
        }
    }
    for (const auto &[id, row] : overlay)
        if (row.present && (folded.empty() ? row.anyText : findFrom(row.bytes, 0, folded) != std::string::npos))
            ids.push_back(id);
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
}

bool ImageTextCache::matchingIds(sqlite3 *db, std::string_view needle, std::vector<int64_t> &ids, size_t *rows)
{
    std::string folded(sqlite::upToNul(needle.data(), needle.size()));
    lowerAscii(folded.data(), folded.size());
    Version now;
    if (!versionOf(db, now))
        return false;
    const bool stale = version_ != now || allDirty_ || dirty_.size() + overlay_.size() > rereadLimit(texts_.ids.size());
    if (!sqlite3_get_autocommit(db) && (stale || !dirty_.empty())) {
        // Inside a transaction: what is read may still be rolled back, so it serves this query
        // alone, and the rows written stay to be read again.
        if (stale) {
            Texts texts;
            if (!readAll(db, texts))
                return false;
            match(texts, {}, folded, ids);
            if (rows)
                *rows = texts.ids.size();
            return true;
        }
        Overlay overlay = overlay_;
        if (!readRows(db, dirty_, overlay))
            return false;
        match(texts_, overlay, folded, ids);
        if (rows)
            *rows = texts_.ids.size();
        return true;
    }
    if (stale) {
        clear();
        if (!readAll(db, texts_))
            return false;
        version_ = now;
    } else if (!dirty_.empty()) {
        lastNeedle_.reset();
        if (!readRows(db, dirty_, overlay_)) {
            // Rows half read: read them all again next time.
            allDirty_ = true;
            return false;
        }
        dirty_.clear();
    }
    if (!lastNeedle_ || *lastNeedle_ != folded) {
        lastNeedle_.reset();
        match(texts_, overlay_, folded, lastIds_);
        lastNeedle_ = std::move(folded);
    }
    ids = lastIds_;
    if (rows)
        *rows = texts_.ids.size();
    return true;
}

void ImageTextCache::changed(int64_t id)
{
    // Nothing read yet, or everything to be read again.
    if (!version_ || allDirty_)
        return;
    try {
        dirty_.insert(id);
    } catch (const std::bad_alloc &) {
        allDirty_ = true;
    }
    if (dirty_.size() > rereadLimit(texts_.ids.size())) {
        allDirty_ = true;
        dirty_.clear();
    }
}

void ImageTextCache::clear()
{
    texts_ = {};
    overlay_.clear();
    dirty_.clear();
    allDirty_ = false;
    version_.reset();
    lastNeedle_.reset();
    lastIds_.clear();
}

}  // namespace orvalis
