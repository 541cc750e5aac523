// Image queries: pages, counts, month counts, single records, insert, update and delete.

#include "database/DatabaseService.hpp"

#include "database/ImageTextCache.hpp"

#include <QDateTime>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvalis {

namespace {

// Backslash doubled, then "%" and "_" preceded by a backslash; for LIKE … ESCAPE '\'.
QString likeEscaped(const QString &text)
{
    QString result = text;
    // The backslash goes first: replaced last, it would also double the backslashes put before "%"
    // and "_". With this order `50%_a` becomes `50\%\_a`.
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    result.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return result;
}

// An absent value and an empty one both mean that the filter is not set. Nothing is trimmed here,
// so text made of blanks alone counts as given.
bool given(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// The local calendar day of the instant.
QString localDay(const Timestamp &timestamp)
{
    // Converting to local time before taking the date matters near midnight: 23:30 UTC on
    // 2024-03-01 is "2024-03-02" at UTC+2. Year first and zero-padded, the text sorts in calendar
    // order, which the date range clauses rely on.
    return timestamp.toDateTime().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// A base-10 integer with an optional sign.
bool isInteger(const QString &text)
{
    int start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // Rejects empty text and a lone sign: "+" has size 1 and start 1, so no digit is left.
    if (text.size() <= start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A text query or a tag is decided row by row: no index narrows it, and the trash index matches
// nearly every row outside the trash, so walking it would only add a lookup per row. Such
// counts scan the table (the trash view keeps its index: few rows are in the trash).
bool decidedRowByRow(const SearchFilter &filter)
{
    // The query is trimmed here just as in buildFilterClauses, so a blank query counts as no query
    // in both places.
    return (!filter.query.trimmed().isEmpty() || given(filter.selectedTag)) && !filter.isTrashView;
}

// NOT INDEXED keeps SQLite from using a secondary index on the table. The leading space lets the
// text be appended straight to a select list.
std::string imagesTable(const SearchFilter &filter)
{
    return decidedRowByRow(filter) ? " FROM images NOT INDEXED" : " FROM images";
}

// Rows of the gallery order's index a first try of a filtered page reads, per row of the page.
constexpr int kWindowRowsPerPageRow = 8;
// Pages up to this end take that first try.
constexpr int kWindowedPageEnd = 1000;

// The window is the head of the gallery order's index, so it can only serve a page sorted by date,
// in either direction.
bool ordersByDate(const SearchFilter &filter)
{
    return filter.sortOption == SearchFilter::SortOption::dateDesc ||
           filter.sortOption == SearchFilter::SortOption::dateAsc;
}

// Whether a page of a filter decided row by row may first try a window of the gallery order's
// index: where matches are common, the newest (or oldest) rows hold the page.
bool windowMayHoldPage(const SearchFilter &filter, int limit, int offset)
{
    // The sum is widened to 64 bits before the addition, so a large limit and offset cannot
    // overflow int. Limit 200 at offset 800 ends at 1000 and qualifies; offset 801 does not. A
    // limit of zero or less is excluded because there is no page size to derive a window from.
    return decidedRowByRow(filter) && ordersByDate(filter) && limit > 0 &&
           int64_t(limit) + std::max(offset, 0) <= kWindowedPageEnd;
}

// The page statements fetchImages runs in turn until one gives a full page (the last one's
// rows are the page). Binds the filter, then limit and offset. `tryWindow` (only where
// windowMayHoldPage): a window of the gallery order's index first.
std::vector<std::string> pageStatements(const SearchFilter &filter, const FilterClauses &clauses, const char *columns,
                                        int limit, int offset, bool tryWindow)
{
    // Whatever its shape, each statement takes its parameters in the same order: the filter's,
    // then limit, then offset. That lets fetchImages bind them all in the same way, so a new
    // statement must keep to it.
    const std::string order = std::string(" ORDER BY ") + SortOptions::sqlOrderBy(filter.sortOption);
    const std::string where = clauses.whereClause.toStdString();
    const std::string select = std::string("SELECT ") + columns;
    if (!decidedRowByRow(filter))
        return {select + " FROM images" + where + order + " LIMIT ? OFFSET ?;"};
    // Import order is the table's own: it is read backwards and stops at the page's last row.
    if (filter.sortOption == SearchFilter::SortOption::recentlyAdded)
        return {select + " FROM images NOT INDEXED" + where + order + " LIMIT ? OFFSET ?;"};
    // The page's ids from one pass over the table, keeping only the best sort keys, then their
    // rows.
    std::vector<std::string> statements;
    // Filter, limit and offset sit in the inner select, which yields just the ids of the page. The
    // order is repeated outside because IN keeps no order: without it the right rows could come
    // back in the wrong sequence.
    const std::string scan = select + " FROM images NOT INDEXED WHERE id IN (SELECT id FROM images NOT INDEXED" +
                             where + order + " LIMIT ? OFFSET ?)" + order + ";";
    if (tryWindow) {
        // The window has to cover the skipped rows as well as the page. Limit 100 at offset 50
        // ends at 150, which gives a window of 150 * 8 = 1200 rows.
        const int64_t end = int64_t(limit) + std::max(offset, 0);
        const std::string window = std::to_string(end * kWindowRowsPerPageRow);
        // The window is the head of the page's own order, so a full page found inside it needs no
        // further search, while a short one proves nothing. Its size is written as text and adds
        // no parameter. Appending " AND" requires a non-empty WHERE clause, which the trash
        // condition guarantees, and the fixed "trashed_at IS NULL" fits because the trash view is
        // never decided row by row.
        statements.push_back(select + " FROM images NOT INDEXED" + where +
                             " AND id IN (SELECT id FROM images WHERE trashed_at IS NULL" + order + " LIMIT " + window +
                             ")" + order + " LIMIT ? OFFSET ?;");
    }
    // The scan comes last because it covers the whole table, so its rows are the answer even when
    // they do not fill the page.
    statements.push_back(scan);
    return statements;
}

// The shortcut is recognised by the exact text buildFilterClauses gives when no filter is set. If
// that wording changed, the general statement would still count correctly, only with more work.
// With 1000 rows, 40 of them in the trash, the result is 1000 - 40 = 960. The shortcut has no
// parameters, which fits the empty list that comes with this clause.
std::string countStatement(const SearchFilter &filter, const FilterClauses &clauses)
{
    // Everything outside the trash: SQLite counts a whole table from its b-tree pages without
    // reading a row, and the trash is found through its index, where the condition alone would
    // visit every row's index entry.
    if (clauses.whereClause == QLatin1String(" WHERE trashed_at IS NULL"))
        return "SELECT (SELECT count(*) FROM images) - (SELECT count(*) FROM images WHERE trashed_at IS NOT NULL);";
    return "SELECT count(*)" + imagesTable(filter) + clauses.whereClause.toStdString() + ";";
}

// A filter decided row by row counts each match's month into a table bound as the first
// parameter, before the filter's: a table of months is cheaper than sorting the matches to
// group them, and the rows stay inside the statement. The tally takes the month's first
// characters itself, which spares a substr value for each match.
std::string monthCountStatement(const SearchFilter &filter, const FilterClauses &clauses, const char *month,
                                const char *monthSource)
{
    // In this form the counts arrive in the bound table and not in the result columns, so
    // fetchMonthCounts must read them there. The 7 is the length of a month: "2024-05-17" is
    // tallied under "2024-05".
    if (decidedRowByRow(filter))
        return std::string("SELECT orvalis_count_by(?, ") + monthSource + ", 7)" + imagesTable(filter) +
               clauses.whereClause.toStdString() + ";";
    return std::string("SELECT ") + month + " AS ym, count(*)" + imagesTable(filter) +
           clauses.whereClause.toStdString() + " GROUP BY ym;";
}

// Sums the statement's rows of (month, count) by month, in the byte order SQLite groups by.
bool sumByMonth(sqlite::Statement &statement, std::vector<std::pair<std::string, int64_t>> &months)
{
    // Rows that repeat a month are added together, so the statement does not have to group
    // completely. A failed step returns before `months` is touched.
    std::unordered_map<std::string, int64_t> sums;
    std::string key;
    for (;;) {
        const sqlite::Step step = statement.step();
        if (step == sqlite::Step::failed)
            return false;
        if (step == sqlite::Step::done)
            break;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0));
        // The text is fetched before its byte count, so that the count refers to the UTF-8 form. A
        // NULL column gives an empty key of length 0.
        key.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
        sums[key] += sqlite3_column_int64(statement.get(), 1);
    }
    months.assign(sums.begin(), sums.end());
    // Pairs compare by month first, and the months are unique after the summing, so the count
    // never decides the order.
    std::sort(months.begin(), months.end());
    return true;
}

// Checks the shape only: seven characters that split at "-" into two integers. "2024-05" is kept,
// while an empty text, "2024/05" or "undated" becomes "unknown".
QString monthKey(const QString &month)
{
    if (month.size() == 7) {
        const QStringList pieces = month.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (pieces.size() == 2 && isInteger(pieces[0]) && isInteger(pieces[1]))
            return month;
    }
    return QStringLiteral("unknown");
}

}  // namespace

// parseImageRecord reads these 27 columns by position, 0 for id to 26 for pick_flag. A column
// added, removed or moved here needs the same change there, or fields would silently take their
// neighbours' values.
const char *const DatabaseService::imageColumnList =
    "id, filename, width, height, colored, tags, normalized_tags, information, ocr_text, caption, description, "
    "title, date, location, photographer, source, latitude, longitude, altitude, location_name, created_at, "
    "updated_at, rating, is_favorite, trashed_at, color_label, pick_flag";

// The date wins over the creation time, so "2024-05-17 10:00:00" gives "2024-05". Only NULL falls
// through coalesce: an empty date stays empty, and monthKey then files the image under "unknown".
const char *const DatabaseService::monthOfImage = "substr(coalesce(date, created_at, ''), 1, 7)";
// The same value before the cut, for the tally that takes the first seven characters itself. Both
// expressions must choose the same column, or a month's count would change with the kind of
// filter.
const char *const DatabaseService::monthSourceOfImage = "coalesce(date, created_at, '')";

// Every condition is added together with its parameters, so the order of `params` is the order of
// the question marks in the finished text. The text query has to stay first, because
// textMatchesLookCommon takes its phrase and needle from the first two entries.
FilterClauses DatabaseService::buildFilterClauses(const SearchFilter &filter)
{
    QStringList clauses;
    std::vector<FilterParameter> params;
    const auto addText = [&params](QString value) { params.push_back(FilterParameter::ofText(std::move(value))); };

    const QString query = filter.query.trimmed();
    if (!query.isEmpty()) {
        // The full-text match's rows, or "column LIKE '%query%'" on the file name, tags, title or
        // place, in one call; its two parameters come first.
        clauses << QStringLiteral("orvalis_text_match(?, ?, id)");
        // Inside a quoted full-text phrase a quote is written twice, and the quoting keeps words
        // such as AND from being read as operators. The "*" after the closing quote makes the last
        // word a prefix: `red "car` becomes `"red ""car"*`.
        QString phrase = query;
        phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        addText(QLatin1Char('"') + phrase + QStringLiteral("\"*"));
        // The needle is the plain trimmed query, without wildcards or LIKE escapes;
        // textMatchesLookCommon searches for these same bytes.
        addText(query);
    }
    if (given(filter.selectedTag)) {
        // Both sides lower-cased Unicode-aware: SQLite's lower() and LIKE fold ASCII only.
        clauses << QStringLiteral("orvalis_has_tag(tags, ?)");
        addText(filter.selectedTag->trimmed().toLower());
    }
    if (given(filter.selectedLocation)) {
        // The location must match exactly, while the place name may contain the text anywhere.
        // Escaping makes "%" and "_" in the user's text ordinary characters.
        clauses << QStringLiteral("(location = ? OR location_name LIKE ? ESCAPE '\\')");
        addText(*filter.selectedLocation);
        addText(QLatin1Char('%') + likeEscaped(*filter.selectedLocation) + QLatin1Char('%'));
    }
    if (given(filter.selectedPhotographer)) {
        clauses << QStringLiteral("photographer = ?");
        addText(*filter.selectedPhotographer);
    }
    // The option has three states: absent adds no condition, true asks for coloured images and
    // false for the others.
    if (filter.onlyColored) {
        clauses << QStringLiteral("colored = ?");
        params.push_back(FilterParameter::ofInt(*filter.onlyColored ? 1 : 0));
    }
    // A zero on either axis counts as no position, so latitude 0.0 with longitude 10.0 is left
    // out.
    if (filter.onlyGeolocated)
        clauses << QStringLiteral(
            "(latitude IS NOT NULL AND longitude IS NOT NULL AND latitude != 0.0 AND longitude != 0.0)");
    if (filter.onlyUntagged)
        clauses << QStringLiteral("(tags IS NULL OR trim(tags) = '')");
    // A subquery, unlike a join, cannot list an image twice, so counts and pages stay right
    // however many rows match it.
    if (filter.albumId) {
        clauses << QStringLiteral("id IN (SELECT image_id FROM album_images WHERE album_id = ?)");
        params.push_back(FilterParameter::ofInt64(*filter.albumId));
    }
    // Dates are compared as text. A stored "2024-05-01 08:00:00" sorts after the bare day
    // "2024-05-01", so the first day is included. Images with a NULL date fail either bound and
    // drop out.
    if (filter.startDate) {
        clauses << QStringLiteral("date >= ?");
        addText(localDay(*filter.startDate));
    }
    if (filter.endDate) {
        clauses << QStringLiteral("date <= ?");
        // The time is added so that the last day counts in full: "2024-05-17 14:30:00" sorts after
        // "2024-05-17" but before "2024-05-17 23:59:59".
        addText(localDay(*filter.endDate) + QStringLiteral(" 23:59:59"));
    }
    // Zero or a negative minimum means no limit, as for height, pixel count and rating below. With
    // a real limit, images of unknown width are left out.
    if (filter.minWidth && *filter.minWidth > 0) {
        clauses << QStringLiteral("width >= ?");
        params.push_back(FilterParameter::ofInt(*filter.minWidth));
    }
    if (filter.minHeight && *filter.minHeight > 0) {
        clauses << QStringLiteral("height >= ?");
        params.push_back(FilterParameter::ofInt(*filter.minHeight));
    }
    if (filter.minPixelCount && *filter.minPixelCount > 0) {
        // The product is compared, not the sides: a minimum of 12000000 admits 4000 x 3000 as well
        // as 3000 x 4000.
        clauses << QStringLiteral("(width IS NOT NULL AND height IS NOT NULL AND width * height >= ?)");
        params.push_back(FilterParameter::ofInt64(*filter.minPixelCount));
    }
    // An image that lacks a dimension has no orientation and appears only under `all`.
    switch (filter.orientation) {
    case SearchFilter::OrientationFilter::landscape:
        clauses << QStringLiteral("(width IS NOT NULL AND height IS NOT NULL AND width > height)");
        break;
    case SearchFilter::OrientationFilter::portrait:
        clauses << QStringLiteral("(width IS NOT NULL AND height IS NOT NULL AND height > width)");
        break;
    case SearchFilter::OrientationFilter::square:
        clauses << QStringLiteral("(width IS NOT NULL AND height IS NOT NULL AND width = height)");
        break;
    case SearchFilter::OrientationFilter::all:
        break;
    }
    // This condition is added for every filter, so the WHERE clause is never empty. pageStatements
    // needs that to append its own AND, and countStatement recognises the unfiltered library by
    // this condition standing alone.
    clauses << (filter.isTrashView ? QStringLiteral("trashed_at IS NOT NULL") : QStringLiteral("trashed_at IS NULL"));
    if (filter.onlyFavorites)
        clauses << QStringLiteral("is_favorite = 1");
    if (filter.minRating && *filter.minRating > 0) {
        clauses << QStringLiteral("rating >= ?");
        params.push_back(FilterParameter::ofInt(*filter.minRating));
    }
    // An image with several matching faces is still returned once, since IN only tests membership.
    if (filter.personName && !filter.personName->trimmed().isEmpty()) {
        clauses << QStringLiteral("id IN (SELECT image_id FROM faces WHERE person_name = ?)");
        addText(filter.personName->trimmed());
    }
    if (given(filter.colorLabel)) {
        clauses << QStringLiteral("color_label = ?");
        addText(*filter.colorLabel);
    }
    // Any value that is present filters, 0 included, so unflagged images can be asked for. This
    // differs from the minimum rating, where 0 means no limit.
    if (filter.pickFlag) {
        clauses << QStringLiteral("pick_flag = ?");
        params.push_back(FilterParameter::ofInt(*filter.pickFlag));
    }
    return {QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND ")), std::move(params)};
}

void DatabaseService::bindFilterParameters(sqlite::Statement &statement, const std::vector<FilterParameter> &params,
                                           int first)
{
    // SQLite numbers its parameters from 1. fetchMonthCounts starts at 2 when the first place is
    // taken by its table of counts.
    int index = first;
    for (const FilterParameter &param : params) {
        switch (param.type) {
        case FilterParameter::Type::text:
            statement.bindText(index, param.text);
            break;
        case FilterParameter::Type::int32:
            statement.bindInt(index, static_cast<int>(param.number));
            break;
        case FilterParameter::Type::int64:
            statement.bindInt64(index, param.number);
            break;
        }
        ++index;
    }
}

ImageRecord DatabaseService::parseImageRecord(const sqlite::Statement &s)
{
    // Result columns count from 0 and follow imageColumnList, so the statement passed in must
    // select exactly that list and already stand on a row. The optional reads keep a missing value
    // apart from zero or empty text.
    ImageRecord record;
    record.id = s.int64At(0);
    record.filename = s.textAt(1);
    record.width = s.optionalIntAt(2);
    record.height = s.optionalIntAt(3);
    record.colored = s.intAt(4) != 0;
    record.tags = s.optionalTextAt(5);
    record.normalizedTags = s.optionalTextAt(6);
    record.information = s.optionalTextAt(7);
    record.ocrText = s.optionalTextAt(8);
    record.caption = s.optionalTextAt(9);
    record.description = s.optionalTextAt(10);
    record.title = s.optionalTextAt(11);
    record.date = s.optionalTextAt(12);
    record.location = s.optionalTextAt(13);
    record.photographer = s.optionalTextAt(14);
    record.source = s.optionalTextAt(15);
    record.latitude = s.optionalDoubleAt(16);
    record.longitude = s.optionalDoubleAt(17);
    record.altitude = s.optionalDoubleAt(18);
    record.locationName = s.optionalTextAt(19);
    record.createdAt = s.optionalTextAt(20);
    record.updatedAt = s.optionalTextAt(21);
    record.rating = s.intAt(22);
    record.isFavorite = s.intAt(23) != 0;
    record.trashedAt = s.optionalTextAt(24);
    record.colorLabel = s.optionalTextAt(25);
    record.pickFlag = s.intAt(26);
    return record;
}

std::vector<ImageRecord> DatabaseService::fetchImages(const SearchFilter &filter, int limit, int offset)
{
    Lock lock(*this);
    connection();
    const FilterClauses clauses = buildFilterClauses(filter);
    // The conditions run from cheap to costly: the text is probed only when a window is possible
    // at all. The check for an empty query also protects the probe, which reads two parameters
    // that exist only with a query. A filter by tag alone tries the window without a probe.
    const bool tryWindow = windowMayHoldPage(filter, limit, offset) &&
                           (filter.query.trimmed().isEmpty() || textMatchesLookCommon(clauses));
    const std::vector<std::string> statements =
        pageStatements(filter, clauses, imageColumnList, limit, offset, tryWindow);
    std::vector<ImageRecord> records;
    for (const std::string &sql : statements) {
        sqlite::Statement statement = prepare(sql);
        bindFilterParameters(statement, clauses.params);
        // With three filter parameters, limit is number 4 and offset number 5.
        const int next = static_cast<int>(clauses.params.size()) + 1;
        statement.bindInt(next, limit);
        statement.bindInt(next + 1, offset);
        // Drops the rows of a window that gave a short page; the scan finds them again, and they
        // would otherwise appear twice.
        records.clear();
        if (!sqlite::forEachRow(statement, [&] { records.push_back(parseImageRecord(statement)); }))
            throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        // A full page ends the search. With limit 50, a window that yields 30 rows is followed by
        // the scan, whose result stands even if it also has 30. A negative limit counts as 0 here,
        // so the first statement is enough.
        if (records.size() >= static_cast<size_t>(std::max(limit, 0)))
            break;
    }
    return records;
}

// Estimates whether matches are dense enough for a window to fill the page. The clauses must come
// from a filter with a non-empty query. A row found both by the index and by the needle is counted
// twice, so the estimate can be too high; that costs a wasted window but never a wrong page. Among
// 10000 rows, 1250 matches are enough, as 1250 * 8 = 10000.
bool DatabaseService::textMatchesLookCommon(const FilterClauses &clauses)
{
    sqlite3 *db = connection();
    // Rows of the full-text match and rows containing the needle: at most the text's matches.
    sqlite::Statement statement = prepare("SELECT count(*) FROM fts WHERE fts MATCH ?;");
    bindFilterParameters(statement, {clauses.params[0]});
    if (statement.step() != sqlite::Step::row)
        throw DatabaseError::executionFailed(sqlite::errorMessage(db));
    const auto indexed = static_cast<size_t>(std::max(statement.int64At(0), int64_t(0)));
    const QByteArray needle = clauses.params[1].text.toUtf8();
    std::vector<int64_t> containing;
    size_t rows = 0;
    if (!textCache_->matchingIds(db, std::string_view(needle.constData(), static_cast<size_t>(needle.size())),
                                 containing, &rows))
        throw DatabaseError::executionFailed(sqlite::errorMessage(db));
    // The window holds kWindowRowsPerPageRow rows per row of the page.
    return (indexed + containing.size()) * kWindowRowsPerPageRow >= rows;
}

// Unlike fetchImages this does not throw: a missing connection or a failed statement gives 0, the
// latter with a log entry. A caller cannot tell that 0 from an empty result.
int DatabaseService::countImages(const SearchFilter &filter)
{
    Lock lock(*this);
    if (!dbPointer_)
        return 0;
    const FilterClauses clauses = buildFilterClauses(filter);
    sqlite::Statement statement(dbPointer_, countStatement(filter, clauses));
    if (!statement.ok()) {
        sqlite::logError("countImages", sqlite::errorMessage(dbPointer_));
        return 0;
    }
    bindFilterParameters(statement, clauses.params);
    // A count yields one row even when nothing matches, so any other outcome is an error.
    if (statement.step() != sqlite::Step::row) {
        sqlite::logError("countImages", sqlite::errorMessage(dbPointer_));
        return 0;
    }
    return statement.intAt(0);
}

// Returns an empty list when there is no connection or the query fails, and logs the failure.
// Otherwise the months come in ascending byte order, with all unusable ones merged into a single
// "unknown" entry.
std::vector<MonthCount> DatabaseService::fetchMonthCounts(const SearchFilter &filter)
{
    Lock lock(*this);
    if (!dbPointer_)
        return {};
    const FilterClauses clauses = buildFilterClauses(filter);
    sqlite::Statement statement(dbPointer_, monthCountStatement(filter, clauses, monthOfImage, monthSourceOfImage));
    if (!statement.ok()) {
        sqlite::logError("fetchMonthCounts", sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<std::pair<std::string, int64_t>> months;
    bool complete = false;
    // This must be the same test monthCountStatement makes, because it decides whether parameter 1
    // is the table of counts or the filter's first value.
    if (decidedRowByRow(filter)) {
        sqlite::KeyCounts counted;
        // The statement receives the address of `counted` and fills it while stepping, so the
        // table has to live until the step is over.
        statement.bindPointer(1, &counted, sqlite::keyCountsType);
        bindFilterParameters(statement, clauses.params, 2);
        // The tally is an aggregate: one step visits all matches and returns a single row, after
        // which the table is complete.
        complete = statement.step() == sqlite::Step::row;
        months.assign(counted.begin(), counted.end());
        std::sort(months.begin(), months.end());
    } else {
        bindFilterParameters(statement, clauses.params);
        complete = sumByMonth(statement, months);
    }
    if (!complete) {
        // A partial timeline would be a wrong one.
        sqlite::logError("fetchMonthCounts", sqlite::errorMessage(dbPointer_));
        return {};
    }
    std::vector<MonthCount> counts;
    QHash<QString, size_t> positions;
    // Different raw months can share a key, so counts are added to the entry made first. From ("",
    // 3), ("2024-05", 10), ("n/a", 2) come "unknown" with 5 and "2024-05" with 10. Positions are
    // kept as indexes because the vector may move its elements as it grows.
    for (const auto &[month, count] : months) {
        const QString key = monthKey(QString::fromUtf8(month.data(), static_cast<qsizetype>(month.size())));
        const auto found = positions.constFind(key);
        if (found != positions.constEnd()) {
            counts[*found].count += count;
        } else {
            positions.insert(key, counts.size());
            counts.push_back({key, count});
        }
    }
    return counts;
}

// Gives three lists of plan lines, in this order: page, count, month counts. The statements come
// from the same builders the real queries use. No parameter is bound, since EXPLAIN QUERY PLAN
// describes a statement without running it.
std::vector<QStringList> DatabaseService::queryPlansForTesting(const SearchFilter &filter)
{
    Lock lock(*this);
    const FilterClauses clauses = buildFilterClauses(filter);
    std::vector<QStringList> plans;
    constexpr int firstPageRows = 200;
    const auto planOf = [&](const std::vector<std::string> &statements) {
        QStringList lines;
        for (const std::string &sql : statements) {
            sqlite::Statement statement = prepare("EXPLAIN QUERY PLAN " + sql);
            // Column 3 of EXPLAIN QUERY PLAN holds the readable description of the step.
            if (!sqlite::forEachRow(statement, [&] { lines << statement.textAt(3); }))
                throw DatabaseError::executionFailed(sqlite::errorMessage(connection()));
        }
        return lines;
    };
    // Only the filter and the page size decide about the window here. The plans can therefore show
    // a window that fetchImages would skip after probing the text.
    plans.push_back(planOf(pageStatements(filter, clauses, imageColumnList, firstPageRows, 0,
                                          windowMayHoldPage(filter, firstPageRows, 0))));
    plans.push_back(planOf({countStatement(filter, clauses)}));
    plans.push_back(planOf({monthCountStatement(filter, clauses, monthOfImage, monthSourceOfImage)}));
    return plans;
}

// An empty result means that no row has this id; a failed query throws. Rows in the trash are
// found too. editImage calls this while holding the lock, so the lock has to allow the same thread
// in again.
std::optional<ImageRecord> DatabaseService::fetchImage(int64_t id)
{
    Lock lock(*this);
    sqlite::Statement statement =
        prepare(std::string("SELECT ") + imageColumnList + " FROM images WHERE id = ? LIMIT 1;");
    statement.bindInt64(1, id);
    switch (statement.step()) {
    case sqlite::Step::row:
        return parseImageRecord(statement);
    case sqlite::Step::done:
        return std::nullopt;
    case sqlite::Step::failed:
        break;
    }
    throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
}

std::vector<ImageRecord> DatabaseService::fetchImagesByIds(const std::vector<int64_t> &ids)
{
    Lock lock(*this);
    if (ids.empty())
        return {};
    // Only integers go into the statement text, so one statement takes every id.
    sqlite::Statement statement =
        prepare(std::string("SELECT ") + imageColumnList + " FROM images WHERE id IN (" + sqlite::idList(ids) + ");");
    // IN returns rows in an order of its own, so they are collected by id first and then laid out
    // in the caller's order.
    QHash<int64_t, ImageRecord> found;
    const bool complete = sqlite::forEachRow(statement, [&] {
        ImageRecord record = parseImageRecord(statement);
        found.insert(record.id, std::move(record));
    });
    if (!complete)
        throw DatabaseError::executionFailed(sqlite::errorMessage(connection()));
    std::vector<ImageRecord> records;
    records.reserve(ids.size());
    // Ids without a row are skipped and repeated ones repeat their record: asking for 7, 3, 7, 9
    // when 9 does not exist gives 7, 3, 7. The result can therefore be shorter than the request,
    // and its positions need not match.
    for (const int64_t id : ids) {
        const auto record = found.constFind(id);
        if (record != found.constEnd())
            records.push_back(*record);
    }
    return records;
}

// The trash is not excluded, so a file name whose image lies in the trash still counts as
// existing.
bool DatabaseService::imageExists(const QString &filename)
{
    Lock lock(*this);
    sqlite::Statement statement = prepare("SELECT 1 FROM images WHERE filename = ? LIMIT 1;");
    statement.bindText(1, filename);
    switch (statement.step()) {
    case sqlite::Step::row:
        return true;
    case sqlite::Step::done:
        return false;
    case sqlite::Step::failed:
        break;
    }
    throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
}

// The id, both time stamps, the colour label and the pick flag are not among the columns, so
// whatever the record holds there is ignored and the table's defaults apply. The bind numbers
// follow the column list, so a new column needs its question mark and its bind at the same place.
int64_t DatabaseService::insertImage(const ImageRecord &image)
{
    Lock lock(*this);
    sqlite::Statement s =
        prepare("INSERT INTO images (filename, width, height, colored, tags, normalized_tags, information, ocr_text, "
                "caption, description, title, date, location, photographer, source, latitude, longitude, altitude, "
                "location_name, rating, is_favorite, trashed_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    s.bindText(1, image.filename);
    s.bindInt(2, image.width);
    s.bindInt(3, image.height);
    s.bindInt(4, image.colored ? 1 : 0);
    s.bindText(5, image.tags);
    s.bindText(6, image.normalizedTags);
    s.bindText(7, image.information);
    s.bindText(8, image.ocrText);
    s.bindText(9, image.caption);
    s.bindText(10, image.description);
    s.bindText(11, image.title);
    s.bindText(12, image.date);
    s.bindText(13, image.location);
    s.bindText(14, image.photographer);
    s.bindText(15, image.source);
    s.bindDouble(16, image.latitude);
    s.bindDouble(17, image.longitude);
    s.bindDouble(18, image.altitude);
    s.bindText(19, image.locationName);
    s.bindInt(20, image.rating);
    s.bindInt(21, image.isFavorite ? 1 : 0);
    s.bindText(22, image.trashedAt);
    if (s.step() != sqlite::Step::done)
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
    // SQLite keeps this value per connection, so it is read while the lock is still held, before
    // another insert through this service could replace it.
    return sqlite3_last_insert_rowid(dbPointer_);
}

// Writes all the listed columns from the record, changed or not, so the record should start as a
// full copy of the stored one, as in editImage. The file name, the colour label and the pick flag
// are among those left alone. An id without a row changes nothing and raises no error.
void DatabaseService::updateImage(const ImageRecord &image)
{
    Lock lock(*this);
    sqlite::Statement s =
        prepare("UPDATE images SET width = ?, height = ?, title = ?, tags = ?, normalized_tags = ?, caption = ?, "
                "description = ?, location = ?, photographer = ?, latitude = ?, longitude = ?, altitude = ?, "
                "location_name = ?, date = ?, rating = ?, is_favorite = ?, trashed_at = ?, "
                "updated_at = CURRENT_TIMESTAMP WHERE id = ?;");
    s.bindInt(1, image.width);
    s.bindInt(2, image.height);
    s.bindText(3, image.title);
    s.bindText(4, image.tags);
    s.bindText(5, image.normalizedTags);
    s.bindText(6, image.caption);
    s.bindText(7, image.description);
    s.bindText(8, image.location);
    s.bindText(9, image.photographer);
    s.bindDouble(10, image.latitude);
    s.bindDouble(11, image.longitude);
    s.bindDouble(12, image.altitude);
    s.bindText(13, image.locationName);
    s.bindText(14, image.date);
    s.bindInt(15, image.rating);
    s.bindInt(16, image.isFavorite ? 1 : 0);
    s.bindText(17, image.trashedAt);
    s.bindInt64(18, image.id);
    if (s.step() != sqlite::Step::done)
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
}

std::optional<ImageRecord>
DatabaseService::editImage(int64_t id, const std::function<std::optional<ImageRecord>(const ImageRecord &)> &edit)
{
    Lock lock(*this);
    // Reading, editing and writing share one transaction and one lock, so no other change through
    // this service can slip in between and be overwritten.
    return inTransaction([&]() -> std::optional<ImageRecord> {
        const std::optional<ImageRecord> stored = fetchImage(id);
        if (!stored)
            return std::nullopt;
        std::optional<ImageRecord> edited = edit(*stored);
        // Declining the edit writes nothing, so updated_at stays as it was, and the stored record
        // is returned. An empty result thus means only that the image does not exist.
        if (!edited)
            return stored;
        // The edit works on a whole record and could change its id; resetting it keeps the write
        // on the row that was read.
        edited->id = id;
        updateImage(*edited);
        // Read again because the database sets updated_at itself and updateImage does not write
        // every field, so the edited copy may differ from the row.
        return fetchImage(id);
    });
}

// The caller supplies the time stamp, where updateImage takes the database's current time.
void DatabaseService::updateImageDimensions(int64_t id, int width, int height, const QString &updatedAt)
{
    Lock lock(*this);
    sqlite::Statement s = prepare("UPDATE images SET width = ?, height = ?, updated_at = ? WHERE id = ?;");
    s.bindInt(1, width);
    s.bindInt(2, height);
    s.bindText(3, updatedAt);
    s.bindInt64(4, id);
    if (s.step() != sqlite::Step::done)
        throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
}

void DatabaseService::deleteImage(int64_t id)
{
    Lock lock(*this);
    inTransaction([&] {
        // The rows that refer to the image go before the image itself. Each statement has the id
        // as its only parameter, which is what lets one loop serve them all; a failure throws out
        // of the transaction.
        for (const char *sql : {"DELETE FROM album_images WHERE image_id = ?;",
                                "DELETE FROM embeddings WHERE image_id = ?;", "DELETE FROM images WHERE id = ?;"}) {
            sqlite::Statement statement = prepare(sql);
            statement.bindInt64(1, id);
            if (statement.step() != sqlite::Step::done)
                throw DatabaseError::executionFailed(sqlite::errorMessage(dbPointer_));
        }
    });
}

void DatabaseService::deleteImages(const std::vector<int64_t> &ids)
{
    Lock lock(*this);
    connection();
    if (ids.empty())
        return;
    // deleteImage opens a transaction of its own, so inTransaction has to work when nested. The
    // outer one joins the deletions into a single unit, and an error on one id ends the loop.
    inTransaction([&] {
        for (int64_t id : ids)
            deleteImage(id);
    });
}

}  // namespace orvalis
