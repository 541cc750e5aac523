// Tags, descriptions and the value lists of the search forms.

#include "database/DatabaseService.hpp"

#include <QHash>

#include <algorithm>

namespace orvalis {

namespace {

// Tags are compared whole and without regard to letter case, so "Sea" equals "SEA" but not
// "Seaside". Adding, removing, renaming and deleting all rely on this one rule.
bool sameTag(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

bool containsTag(const QStringList &entries, const QString &tag)
{
    return std::any_of(entries.begin(), entries.end(), [&](const QString &entry) { return sameTag(entry, tag); });
}

// Split at ",", empty pieces dropped, each piece trimmed (pieces that become empty stay).
QStringList splitTagText(const QString &text)
{
    // Empty pieces are dropped before trimming, so a blank between two commas survives as an empty
    // entry: "Sea, ,Sky" gives "Sea", "" and "Sky". Callers that must not see blanks have to skip
    // them.
    QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &entry : entries)
        entry = entry.trimmed();
    return entries;
}

QString joinTags(const QStringList &entries) { return entries.join(QStringLiteral(", ")); }

// Pre-filter of the library-wide rename and delete: the tag text contains the name, compared
// case-folded on both sides (SQLite's LIKE folds ASCII only).
const char *const kTagCandidates = "SELECT id, tags FROM images WHERE orvalis_casefold(tags) LIKE ? ESCAPE '\\';";

// Builds a LIKE pattern that finds the name anywhere in the text, with its wildcards taken
// literally: "50%_A" becomes "%50\%\_a%". It relies on the ESCAPE clause in kTagCandidates.
QString containsPattern(const QString &name)
{
    QString escaped = name.toCaseFolded();
    // The backslash has to be escaped first; done later, it would double the backslashes that the
    // other two replacements put in.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

struct TagRow {
    int64_t id;
    QString tags;
};

// A row waiting to be written. No tags means that both tag columns become NULL.
struct TagUpdate {
    int64_t id;
    std::optional<QString> tags;
};

}  // namespace

std::vector<TagCount> DatabaseService::fetchAllTags()
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    sqlite::Statement statement(dbPointer_, "SELECT tags FROM images WHERE tags IS NOT NULL AND trim(tags) != '';");
    if (!statement.ok()) {
        sqlite::logError("fetchAllTags", sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<TagCount> counts;
    // Maps each tag text to its index in counts. An index stays valid when the vector grows, which
    // a pointer or reference to an element would not. The hash compares exactly, so "Sea" and
    // "sea" are counted apart.
    QHash<QString, size_t> positions;
    const bool complete = sqlite::forEachRow(statement, [&] {
        for (const QString &entry : splitTagText(statement.textAt(0))) {
            if (entry.isEmpty())
                continue;
            const auto found = positions.constFind(entry);
            if (found != positions.constEnd()) {
                ++counts[*found].count;
            } else {
                // The size before the push is the index of the new element, so the insert has to
                // come first: for "Sea, Sky" it records 0, then 1.
                positions.insert(entry, counts.size());
                counts.push_back({entry, 1});
            }
        }
    });
    // A read that breaks off part-way gives an empty list, so a caller never takes partial counts
    // for the totals.
    if (!complete) {
        sqlite::logError("fetchAllTags", sqlite::errorMessage(dbPointer_));
        return {};
    }
    // The stable sort keeps tags with equal counts in the order in which they were first read.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const TagCount &a, const TagCount &b) { return a.count > b.count; });
    return counts;
}

void DatabaseService::batchAddTags(const QStringList &tags, const std::vector<int64_t> &ids)
{
    Lock lock(*this);
    // Called only for its exception: a closed database throws even when there is nothing to add.
    connection();
    QStringList wanted;
    for (const QString &tag : tags) {
        const QString trimmed = tag.trimmed();
        if (!trimmed.isEmpty())
            wanted << trimmed;
    }
    if (wanted.isEmpty() || ids.empty())
        return;
    inTransaction([&] {
        for (int64_t id : ids) {
            const std::optional<ImageRecord> record = fetchImage(id);
            if (!record)
                continue;
            QStringList entries = record->tagList();
            bool appended = false;
            for (const QString &tag : wanted) {
                // The check sees the entries added just before, so passing both "Sea" and "sea"
                // adds only the first. An item that already has every wanted tag is not written at
                // all.
                if (!containsTag(entries, tag)) {
                    entries << tag;
                    appended = true;
                }
            }
            if (appended)
                writeTagsOf(id, joinTags(entries), false);
        }
    });
}

void DatabaseService::batchRemoveTag(const QString &tag, const std::vector<int64_t> &ids)
{
    Lock lock(*this);
    connection();
    const QString trimmed = tag.trimmed();
    if (trimmed.isEmpty() || ids.empty())
        return;
    inTransaction([&] {
        for (int64_t id : ids) {
            const std::optional<ImageRecord> record = fetchImage(id);
            if (!record)
                continue;
            QStringList entries = record->tagList();
            // Removes every spelling of the tag at once; a result of 0 means the item did not
            // carry it, and the row is left alone.
            if (entries.removeIf([&](const QString &entry) { return sameTag(entry, trimmed); }) == 0)
                continue;
            writeTagsOf(id, joinTags(entries), false);
        }
    });
}

// tags and their lower-case copy. A failing write is printed and skipped where the batch
// operations allow it (strict == false); otherwise it is thrown.
void DatabaseService::writeTagsOf(int64_t id, const std::optional<QString> &tags, bool strict)
{
    assertLocked();
    // The strict form also stamps updated_at; the lenient one, used by the batch calls, leaves
    // that time as it was.
    const char *sql = strict ? "UPDATE images SET tags = ?, normalized_tags = ?, updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?;"
                             : "UPDATE images SET tags = ?, normalized_tags = ? WHERE id = ?;";
    sqlite3 *db = connection();
    sqlite::Statement statement(db, sql);
    if (!statement.ok()) {
        if (strict)
            throw DatabaseError::prepareFailed(sqlite::errorMessage(db));
        sqlite::logError("tag update", sqlite::errorMessage(db));
        return;
    }
    statement.bindText(1, tags);
    // The lower-case copy is derived here from the same text, so the two columns cannot drift
    // apart. Missing tags set both to NULL.
    statement.bindText(2, tags ? std::optional<QString>(tags->toLower()) : std::nullopt);
    statement.bindInt64(3, id);
    // An UPDATE that matches no row also ends with done, so an id without a row passes silently
    // even when strict.
    if (statement.step() != sqlite::Step::done) {
        if (strict)
            throw DatabaseError::executionFailed(sqlite::errorMessage(db));
        sqlite::logError("tag update", sqlite::errorMessage(db));
    }
}

// Applies change to the entries of every item whose tag text may hold name; change returns
// false when it left the entries alone. Every changed row is written in one savepoint.
template <typename Change>
static void rewriteTagTexts(sqlite3 *db, const QString &name, Change &&change, std::vector<TagUpdate> &updates)
{
    sqlite::Statement select(db, kTagCandidates);
    if (!select.ok())
        throw DatabaseError::prepareFailed(sqlite::errorMessage(db));
    select.bindText(1, containsPattern(name));
    // All candidates are read before any is changed. The LIKE filter is only a rough one: a search
    // for "sea" also brings in "Seaside", which the change callback then leaves alone by comparing
    // whole entries.
    std::vector<TagRow> rows;
    const bool complete = sqlite::forEachRow(select, [&] {
        if (!select.isNull(1))
            rows.push_back({select.int64At(0), select.textAt(1)});
    });
    if (!complete)
        throw DatabaseError::executionFailed(sqlite::errorMessage(db));
    for (const TagRow &row : rows) {
        QStringList entries = splitTagText(row.tags);
        std::optional<QString> text;
        // Only collects the new texts; the caller writes them afterwards in its own savepoint. A
        // text left unset by the callback stands for NULL.
        if (change(entries, text))
            updates.push_back({row.id, text});
    }
}

int DatabaseService::renameTag(const QString &oldTag, const QString &newTag)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    const QString from = oldTag.trimmed();
    const QString to = newTag.trimmed();
    // The comparison is exact, so a change of letter case alone, such as "sea" to "Sea", still
    // goes ahead.
    if (from.isEmpty() || to.isEmpty() || from == to)
        return 0;
    std::vector<TagUpdate> updates;
    rewriteTagTexts(
        db, from,
        [&](QStringList &entries, std::optional<QString> &text) {
            bool replaced = false;
            for (QString &entry : entries) {
                // An entry already written as the new name is left alone (a change of case).
                if (sameTag(entry, from) && entry != to) {
                    entry = to;
                    replaced = true;
                }
            }
            if (!replaced)
                return false;
            QStringList unique;
            // Merges duplicates, keeping the first spelling and its place. Renaming "Ocean" to
            // "Sea" in "Ocean, Beach, sea" first gives "Sea, Beach, sea" and then "Sea, Beach".
            // Only items with a replaced entry get this far.
            QSet<QString> seen;
            for (const QString &entry : entries) {
                if (!seen.contains(entry.toLower())) {
                    seen.insert(entry.toLower());
                    unique << entry;
                }
            }
            text = joinTags(unique);
            return true;
        },
        updates);
    // The rows were read before the savepoint opened, but the lock held since the start keeps
    // other callers of this service from changing them in between. Strict writes throw, which
    // undoes the whole rename.
    inTransaction([&] {
        for (const TagUpdate &update : updates)
            writeTagsOf(update.id, update.tags, true);
    });
    return static_cast<int>(updates.size());
}

void DatabaseService::deleteTag(const QString &tag)
{
    Lock lock(*this);
    sqlite3 *db = connection();
    const QString name = tag.trimmed();
    if (name.isEmpty())
        return;
    std::vector<TagUpdate> updates;
    rewriteTagTexts(
        db, name,
        [&](QStringList &entries, std::optional<QString> &text) {
            if (entries.removeIf([&](const QString &entry) { return sameTag(entry, name); }) == 0)
                return false;
            // When the last entry goes, text stays unset and the columns become NULL instead of
            // holding an empty text.
            if (!entries.isEmpty())
                text = joinTags(entries);
            return true;
        },
        updates);
    inTransaction([&] {
        for (const TagUpdate &update : updates)
            writeTagsOf(update.id, update.tags, true);
    });
}

void DatabaseService::batchUpdateDescription(const QString &description, bool append, const std::vector<int64_t> &ids)
{
    Lock lock(*this);
    connection();
    const QString text = description.trimmed();
    if (ids.empty())
        return;
    inTransaction([&] {
        for (int64_t id : ids) {
            std::optional<QString> value;
            // Replacing with a blank description leaves value unset and so clears the column,
            // while appending a blank one skips the item.
            if (!append) {
                if (!text.isEmpty())
                    value = text;
            } else {
                if (text.isEmpty())
                    continue;
                const std::optional<ImageRecord> record = fetchImage(id);
                const QString old = record && record->description ? record->description->trimmed() : QString();
                // Appends on a new line: "Harbour" and "at dusk" become two lines. The old text is
                // read afresh for each id, so an id listed twice gets the addition twice.
                value = old.isEmpty() ? text : old + QLatin1Char('\n') + text;
            }
            sqlite3 *db = connection();
            sqlite::Statement statement(
                db, "UPDATE images SET description = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;");
            if (statement.ok()) {
                statement.bindText(1, value);
                statement.bindInt64(2, id);
            }
            // A failed prepare short-circuits the step. Either failure is printed and the loop
            // goes on with the next id, so the other items keep their change.
            if (!statement.ok() || statement.step() != sqlite::Step::done)
                sqlite::logError("batchUpdateDescription", sqlite::errorMessage(db));
        }
    });
}

// Shared reader behind the value lists: it takes the values from the statement's first column and
// leaves order and duplicates to the SQL. The operation name serves only to label log lines.
QStringList DatabaseService::fetchTextColumn(const char *operation, const char *sql)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    sqlite::Statement statement(dbPointer_, sql);
    if (!statement.ok()) {
        sqlite::logError(operation, sqlite::errorMessage(dbPointer_));
        return {};
    }
    QStringList values;
    const bool complete = sqlite::forEachRow(statement, [&] {
        if (!statement.isNull(0))
            values << statement.textAt(0);
    });
    if (!complete) {
        sqlite::logError(operation, sqlite::errorMessage(dbPointer_));
        return {};
    }
    return values;
}

QStringList DatabaseService::fetchAllPhotographers()
{
    return fetchTextColumn("fetchAllPhotographers",
                           "SELECT DISTINCT photographer FROM images WHERE photographer IS NOT NULL AND "
                           "trim(photographer) != '' ORDER BY photographer ASC;");
}

QStringList DatabaseService::fetchAllLocations()
{
    // The trim only filters out blank values; the locations themselves come back as stored, with
    // any surrounding spaces.
    return fetchTextColumn("fetchAllLocations", "SELECT DISTINCT location FROM images WHERE location IS NOT NULL AND "
                                                "trim(location) != '' ORDER BY location ASC;");
}

}  // namespace orvalis
