/*
 * Tests how DatabaseService turns a SearchFilter into SQL and how it pages, counts, groups,
 * inserts, edits and deletes pictures. The first tests compare the generated clause text and
 * parameters without a database; the ImageQueries tests then run filters on real rows and look at
 * names, ids, counts and query plans. PlainQueries answers the same filters with simple SQL on its
 * own connection, and a large mixed data set must give equal results on both sides. Further tests
 * force failures with triggers, interrupted steps or a closed service, to show which calls throw
 * and which fall back to an empty result.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis::test {
namespace {

using Kind = DatabaseError::Kind;
using P = FilterParameter;

// Builds the time in the local zone, because the date filters below are expected to yield the
// local calendar day.
Timestamp localTime(int year, int month, int day, int hour)
{
    return Timestamp::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0)));
}

// One filter setting with the SQL it should add. The params stand in the order of the question
// marks in the clause.
struct ClauseCase {
    const char *name;
    std::function<void(SearchFilter &)> set;
    QString clause;  // before the trash clause, or "" for none
    std::vector<FilterParameter> params;
};

TEST(FilterClauses, EachFieldAddsItsClause)
{
    // The text query and the tag are trimmed, and the tag is also lowercased, but the photographer
    // is compared exactly as given. LIKE wildcards are escaped for the place name only, so
    // "Bad_Ems" becomes "%Bad\_Ems%". Minimums of 0, blank texts and the collection id add
    // nothing. An end date is stretched to 23:59:59 of its day, while a start date is the bare
    // day, which sorts before any time on it.
    const std::vector<ClauseCase> cases = {
        {"empty", [](SearchFilter &) {}, "", {}},
        {"blank query", [](SearchFilter &f) { f.query = " \n\t "; }, "", {}},
        {"query",
         [](SearchFilter &f) { f.query = "  sky \n"; },
         "orvalis_text_match(?, ?, id)",
         {P::ofText("\"sky\"*"), P::ofText("sky")}},
        {"tag",
         [](SearchFilter &f) { f.selectedTag = " ÄGYPTEN_1 "; },
         "orvalis_has_tag(tags, ?)",
         {P::ofText("ägypten_1")}},
        {"empty tag", [](SearchFilter &f) { f.selectedTag = ""; }, "", {}},
        {"location",
         [](SearchFilter &f) { f.selectedLocation = "Bad_Ems"; },
         "(location = ? OR location_name LIKE ? ESCAPE '\\')",
         {P::ofText("Bad_Ems"), P::ofText("%Bad\\_Ems%")}},
        {"photographer",
         [](SearchFilter &f) { f.selectedPhotographer = " Ada "; },
         "photographer = ?",
         {P::ofText(" Ada ")}},
        {"colored false", [](SearchFilter &f) { f.onlyColored = false; }, "colored = ?", {P::ofInt(0)}},
        {"colored true", [](SearchFilter &f) { f.onlyColored = true; }, "colored = ?", {P::ofInt(1)}},
        {"geolocated",
         [](SearchFilter &f) { f.onlyGeolocated = true; },
         "(latitude IS NOT NULL AND longitude IS NOT NULL AND latitude != 0.0 AND longitude != 0.0)",
         {}},
        {"untagged", [](SearchFilter &f) { f.onlyUntagged = true; }, "(tags IS NULL OR trim(tags) = '')", {}},
        {"album",
         [](SearchFilter &f) { f.albumId = 5000000000LL; },
         "id IN (SELECT image_id FROM album_images WHERE album_id = ?)",
         {P::ofInt64(5000000000LL)}},
        {"start date",
         [](SearchFilter &f) { f.startDate = localTime(2024, 3, 9, 0); },
         "date >= ?",
         {P::ofText("2024-03-09")}},
        {"end date",
         [](SearchFilter &f) { f.endDate = localTime(2024, 3, 9, 23); },
         "date <= ?",
         {P::ofText("2024-03-09 23:59:59")}},
        {"min width", [](SearchFilter &f) { f.minWidth = 800; }, "width >= ?", {P::ofInt(800)}},
        {"min width 0", [](SearchFilter &f) { f.minWidth = 0; }, "", {}},
        {"min height", [](SearchFilter &f) { f.minHeight = 600; }, "height >= ?", {P::ofInt(600)}},
        {"min pixels",
         [](SearchFilter &f) { f.minPixelCount = 1; },
         "(width IS NOT NULL AND height IS NOT NULL AND width * height >= ?)",
         {P::ofInt64(1)}},
        {"landscape",
         [](SearchFilter &f) { f.orientation = SearchFilter::OrientationFilter::landscape; },
         "(width IS NOT NULL AND height IS NOT NULL AND width > height)",
         {}},
        {"portrait",
         [](SearchFilter &f) { f.orientation = SearchFilter::OrientationFilter::portrait; },
         "(width IS NOT NULL AND height IS NOT NULL AND height > width)",
         {}},
        {"square",
         [](SearchFilter &f) { f.orientation = SearchFilter::OrientationFilter::square; },
         "(width IS NOT NULL AND height IS NOT NULL AND width = height)",
         {}},
        {"collection", [](SearchFilter &f) { f.collectionId = 3; }, "", {}},
        {"min rating 0", [](SearchFilter &f) { f.minRating = 0; }, "", {}},
        {"blank person", [](SearchFilter &f) { f.personName = "  "; }, "", {}},
    };
    for (const ClauseCase &c : cases) {
        // A fresh filter for each case, so that a clause can only come from the one field set.
        SearchFilter filter;
        c.set(filter);
        const FilterClauses clauses = DatabaseService::buildFilterClausesForTesting(filter);
        // The trash condition is there even for an empty filter, so the clause always starts with
        // WHERE and a caller may append to it.
        const QString expected =
            " WHERE " + (c.clause.isEmpty() ? QString() : c.clause + " AND ") + "trashed_at IS NULL";
        EXPECT_EQ(clauses.whereClause, expected) << c.name;
        EXPECT_TRUE(clauses.params == c.params) << c.name;
    }
}

// Parameters are bound by position, so their order must follow the clauses. The photographer comes
// before the trash condition and the rest after it. The favourites clause holds a literal 1 and
// adds no parameter, which is why five values serve six conditions. The person name is trimmed.
TEST(FilterClauses, ClausesAfterTheTrashKeepTheirOrder)
{
    SearchFilter filter;
    filter.isTrashView = true;
    filter.onlyFavorites = true;
    filter.minRating = 3;
    filter.personName = " Anna ";
    filter.colorLabel = "red";
    filter.pickFlag = -1;
    filter.selectedPhotographer = "Ada";
    const FilterClauses clauses = DatabaseService::buildFilterClausesForTesting(filter);
    EXPECT_EQ(clauses.whereClause, " WHERE photographer = ? AND trashed_at IS NOT NULL AND is_favorite = 1 AND "
                                   "rating >= ? AND id IN (SELECT image_id FROM faces WHERE person_name = ?) AND "
                                   "color_label = ? AND pick_flag = ?");
    EXPECT_TRUE(clauses.params == (std::vector<FilterParameter>{P::ofText("Ada"), P::ofInt(3), P::ofText("Anna"),
                                                                P::ofText("red"), P::ofInt(-1)}));
}

TEST(FilterClauses, QueryQuotesAreEscapedForTheTextIndexOnly)
{
    SearchFilter filter;
    filter.query = R"(50% "rot"_\x)";
    const FilterClauses clauses = DatabaseService::buildFilterClausesForTesting(filter);
    ASSERT_EQ(clauses.params.size(), 2u);
    // The index query is one quoted phrase with a trailing star for prefix search. Inside it a
    // quote is written twice, or the phrase would end early: "rot" becomes ""rot"". The second
    // parameter is searched for as plain text and must stay as typed, with its percent sign,
    // underscore and backslash.
    EXPECT_EQ(clauses.params[0].text, R"("50% ""rot""_\x"*)");
    EXPECT_EQ(clauses.params[1].text, R"(50% "rot"_\x)");
}

class ImageQueries : public DatabaseTest {
protected:
    // Inserts a picture after letting the caller change the prepared record. An empty function is
    // allowed and leaves the defaults.
    int64_t add(const QString &filename, std::function<void(ImageRecord &)> set = {})
    {
        ImageRecord record = makeImage(filename);
        if (set)
            set(record);
        return insert(record);
    }
    // Returns the matching file names sorted, so the tests state which rows match and not in which
    // order. The page of 1000 is larger than any library it is used on here.
    QStringList names(const SearchFilter &filter)
    {
        QStringList result;
        for (const ImageRecord &record : db.fetchImages(filter, 1000, 0))
            result << record.filename;
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(ImageQueries, TagFilterMatchesWholeEntriesIgnoringUnicodeCase)
{
    // The inner lambda keeps only the pointer, which is sound because the tests pass string
    // literals.
    const auto tagged = [](const char *tags) {
        return [tags](ImageRecord &r) {
            r.tags = QString::fromUtf8(tags);
            r.normalizedTags = r.tags->toLower();
        };
    };
    add("1.jpg", tagged("See, berg"));
    add("2.jpg", tagged("Bergsee"));
    add("3.jpg", tagged("Wien, Österreich"));
    add("4.jpg", tagged("ägypten"));
    add("5.jpg", tagged("100%"));
    add("6.jpg", tagged("1000"));
    add("7.jpg", tagged("Berg"));
    // Capitals inside and outside Latin-1, signs beside them, letters of several scripts.
    add("8.jpg", tagged("ÀÉÎÕÜÞ, 3×4"));
    add("9.jpg", tagged("STRASSE, Straße"));
    add("10.jpg", tagged("ΑΘΗΝΑ, МОСКВА"));
    add("11.jpg", tagged("Ÿ, ĞÜNEŞ"));

    // A tag has to equal a whole entry, so "see" finds "See, berg" but not "Bergsee", and "100%"
    // does not find "1000". The sign × (U+00D7) lies among the Latin-1 capitals, and ÷ (U+00F7) is
    // exactly 32 above it, the distance between a capital and its small letter. Lowercasing by
    // that distance alone would make "3÷4" match. Ÿ becomes ÿ, which lies in a different block.
    // Case folding leaves ß alone, so "straße" and "STRASSE" stay two different tags.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"BERG", {"1.jpg", "7.jpg"}},
        {"österreich", {"3.jpg"}},
        {"ÖSTERREICH", {"3.jpg"}},
        {" Ägypten ", {"4.jpg"}},
        {"100%", {"5.jpg"}},
        {"see", {"1.jpg"}},
        {"Bergsee", {"2.jpg"}},
        {"àéîõüþ", {"8.jpg"}},
        {"3×4", {"8.jpg"}},
        {"3÷4", {}},
        {"straße", {"9.jpg"}},
        {"STRASSE", {"9.jpg"}},
        {"αθηνα", {"10.jpg"}},
        {"москва", {"10.jpg"}},
        {"ÿ", {"11.jpg"}},
        {"ğüneş", {"11.jpg"}},
    };
    for (const auto &[tag, expected] : cases) {
        SearchFilter filter;
        filter.selectedTag = tag;
        EXPECT_EQ(names(filter), expected) << tag.toStdString();
        EXPECT_EQ(db.countImages(filter), expected.size()) << tag.toStdString();
    }
}

TEST_F(ImageQueries, TextQueryUsesTheIndexAndContainment)
{
    add("a/skyline.jpg");
    add("b/x.jpg", [](ImageRecord &r) { r.ocrText = "Skyscraper downtown"; });
    add("c/y.jpg", [](ImageRecord &r) { r.title = "Blue sky"; });
    add("d/z.jpg", [](ImageRecord &r) { r.location = "Himmel"; });
    add("e/\"quote\".jpg");
    SearchFilter filter;
    // The hits come by different ways: the first file name and the title contain "sky", and
    // "Skyscraper" in the recognised text is found by the prefix search of the index.
    filter.query = " sky ";
    EXPECT_EQ(names(filter), (QStringList{"a/skyline.jpg", "b/x.jpg", "c/y.jpg"}));
    filter.query = "\"quote";
    EXPECT_EQ(names(filter), (QStringList{"e/\"quote\".jpg"}));
    // A percent sign is an ordinary character in a query. As a LIKE wildcard it would return every
    // row.
    filter.query = "%";
    EXPECT_TRUE(names(filter).isEmpty());
    // Full-text matches far apart in id, below and above the other rows.
    db.execute("INSERT INTO images (id, filename, ocr_text) VALUES (-7, 'f/fern.jpg', 'Leuchtturm'), "
               "(5000000000, 'g/weit.jpg', 'Leuchtturm am Meer');");
    filter.query = "leuchtturm";
    EXPECT_EQ(names(filter), (QStringList{"f/fern.jpg", "g/weit.jpg"}));
    EXPECT_EQ(db.countImages(filter), 2);
}

TEST_F(ImageQueries, TextQueriesSeeEveryCommittedWriteAndNoneRolledBack)
{
    const int64_t first = add("a/1.jpg");
    add("b/2.jpg");
    const int64_t third = add("c/3.jpg");
    SearchFilter filter;
    filter.query = "Kirche";
    // Asks again with the same filter after each write, so a result or text kept from an earlier
    // query would show up as a stale number.
    const auto count = [&] { return db.countImages(filter); };
    EXPECT_EQ(count(), 0);
    ImageRecord edited = *db.fetchImage(first);
    edited.title = "Alte KIRCHE";
    db.updateImage(edited);
    EXPECT_EQ(count(), 1);
    // A commit of another connection.
    runRaw(path(), "UPDATE images SET location = 'Kirchenweg' WHERE filename = 'b/2.jpg';");
    EXPECT_EQ(names(filter), (QStringList{"a/1.jpg", "b/2.jpg"}));
    // Inside a transaction its own writes count; once it is rolled back, they no longer do.
    EXPECT_THROW(db.inTransactionForTesting([&] {
        db.execute("UPDATE images SET title = NULL, location = NULL;");
        // Both matching texts are NULL at this point, so the count must drop before the commit.
        // The exception then rolls the update back, and the two matches return.
        EXPECT_EQ(count(), 0);
        throw std::runtime_error("rolled back");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 2);
    // "Kirche" sits inside the word here, where a prefix search cannot find it, so this match
    // rests on the containment test.
    db.inTransactionForTesting(
        [&] { db.execute("UPDATE images SET tags = 'Dorfkirche' WHERE id = " + std::to_string(third) + ";"); });
    EXPECT_EQ(count(), 3);
    db.execute("DELETE FROM images WHERE filename = 'b/2.jpg';");
    add("d/Kirchenbank.jpg");
    EXPECT_EQ(names(filter), (QStringList{"a/1.jpg", "c/3.jpg", "d/Kirchenbank.jpg"}));
    // More rows written than are read again one by one.
    db.inTransactionForTesting([&] {
        // None of these hundred names contains the query, so the count must stay at 3 although
        // many rows are new. The update that follows then makes all 103 match.
        for (int i = 0; i < 100; ++i)
            add(QStringLiteral("e/%1.jpg").arg(i));
    });
    EXPECT_EQ(count(), 3);
    db.execute("UPDATE images SET location = 'Kirchenplatz';");
    EXPECT_EQ(count(), 103);
    // Another library opened on the same service.
    TempLibrary other;
    // An empty library must answer 0, so nothing remembered from the first one may be used for it.
    db.open(other.file(QStringLiteral("orvalis.db")));
    EXPECT_EQ(count(), 0);
}

TEST_F(ImageQueries, FieldFiltersSelectTheirRows)
{
    add("grau.jpg", [](ImageRecord &r) {
        r.colored = false;
        r.location = "Köln";
        r.date = "2024-03-09 00:00:00";
    });
    add("ort.jpg", [](ImageRecord &r) {
        r.locationName = "Altstadt, Köln";
        r.date = "2024-03-09 23:59:59";
        r.width = 10;
        r.height = 5;
    });
    add("spaet.jpg", [](ImageRecord &r) {
        r.date = "2024-03-10 00:00:00";
        r.width = 5;
        r.height = 5;
    });
    add("ohne.jpg");
    const int64_t trashed = add("papierkorb.jpg", [](ImageRecord &r) { r.trashedAt = "2024-01-01 00:00:00"; });

    SearchFilter filter;
    filter.onlyColored = false;
    EXPECT_EQ(names(filter), (QStringList{"grau.jpg"}));

    // Assigning an empty filter drops the earlier condition. Without it the settings would add up.
    filter = {};
    // One row matches by its exact location, the other because its longer place name contains the
    // text.
    filter.selectedLocation = "Köln";
    EXPECT_EQ(names(filter), (QStringList{"grau.jpg", "ort.jpg"}));

    filter = {};
    // Start and end at 15:00 still cover the whole day: the rows at 00:00:00 and at 23:59:59 are
    // in, the one at midnight of the next day is out. The dates are compared as text, and
    // "2024-03-09 00:00:00" sorts after its own prefix "2024-03-09".
    filter.startDate = localTime(2024, 3, 9, 15);
    filter.endDate = localTime(2024, 3, 9, 15);
    EXPECT_EQ(names(filter), (QStringList{"grau.jpg", "ort.jpg"}));

    filter = {};
    // Even a minimum of 1 leaves out the pictures without a stored width and height. The filter is
    // kept for the next check, where square is added to it.
    filter.minPixelCount = 1;
    EXPECT_EQ(names(filter), (QStringList{"ort.jpg", "spaet.jpg"}));
    filter.orientation = SearchFilter::OrientationFilter::square;
    EXPECT_EQ(names(filter), (QStringList{"spaet.jpg"}));

    filter = {};
    filter.isTrashView = true;
    EXPECT_EQ(names(filter), (QStringList{"papierkorb.jpg"}));
    EXPECT_EQ(db.countImages(filter), 1);
    EXPECT_EQ(db.countImages(SearchFilter{}), 4);
    // Looking a picture up by id ignores the trash condition that the lists apply.
    EXPECT_TRUE(db.fetchImage(trashed).has_value());
}

TEST_F(ImageQueries, FilteredQueriesDoNotWalkTheTrashIndexes)
{
    add("a.jpg", [](ImageRecord &r) { r.tags = "Berg"; });
    // Returns three query plans for a filter, in this order: the page, the count and the month
    // counts. The indexes used below rely on that order.
    const auto plansOf = [&](std::function<void(SearchFilter &)> set) {
        SearchFilter filter;
        set(filter);
        return db.queryPlansForTesting(filter);
    };
    const auto usesTrashIndex = [](const QStringList &plan) {
        // The name is also the start of idx_images_trashed_date_id and idx_images_trashed_month,
        // so any of these indexes counts.
        return plan.join(QLatin1Char('\n')).contains(QLatin1String("idx_images_trashed"));
    };
    // A trash index read for rows rather than for the gallery order's ids alone.
    const auto looksUpRowsFromTrashIndex = [](const QStringList &plan) {
        // A covering index supplies the ids without reading the table and is therefore allowed.
        // The same index without COVERING means a table lookup for each entry.
        return std::any_of(plan.begin(), plan.end(), [](const QString &line) {
            return line.contains(QLatin1String("idx_images_trashed")) &&
                   !line.contains(QLatin1String("COVERING INDEX idx_images_trashed_date_id"));
        });
    };
    // A text query or a tag is decided row by row: count and month counts scan the table (the
    // months are counted without sorting the matches); a page first tries a window of the gallery order's ids, then takes its ids from a scan,
    // and reads its rows by id.
    const std::pair<const char *, std::function<void(SearchFilter &)>> rowByRow[] = {
        {"text", [](SearchFilter &f) { f.query = "berg"; }},
        {"tag", [](SearchFilter &f) { f.selectedTag = "Berg"; }},
        {"both",
         [](SearchFilter &f) {
             f.query = "see";
             f.selectedTag = "Berg";
         }},
        {"tag and favourites",
         [](SearchFilter &f) {
             f.selectedTag = "Berg";
             f.onlyFavorites = true;
         }},
        {"tag, oldest first",
         [](SearchFilter &f) {
             f.selectedTag = "Berg";
             f.sortOption = SearchFilter::SortOption::dateAsc;
         }},
        {"text, by file name",
         [](SearchFilter &f) {
             f.query = "berg";
             f.sortOption = SearchFilter::SortOption::filenameAsc;
         }},
    };
    for (const auto &[name, set] : rowByRow) {
        const std::vector<QStringList> plans = plansOf(set);
        ASSERT_EQ(plans.size(), 3u);
        for (const QStringList &plan : plans) {
            // contains on a string list compares whole lines, so this asks for a plain table scan.
            // A line such as "SCAN images USING INDEX ..." would not satisfy it.
            EXPECT_TRUE(plan.contains(QStringLiteral("SCAN images"))) << name << ": " << plan.join(" | ").toStdString();
            EXPECT_FALSE(looksUpRowsFromTrashIndex(plan)) << name << ": " << plan.join(" | ").toStdString();
        }
        for (size_t k : {1, 2})
            EXPECT_FALSE(usesTrashIndex(plans[k])) << name << ": " << plans[k].join(" | ").toStdString();
        EXPECT_TRUE(plans[0].join(' ').contains("USING INTEGER PRIMARY KEY"))
            << name << ": " << plans[0].join(" | ").toStdString();
        // TEMP B-TREE is SQLite's note for a sort or grouping that first has to collect its rows.
        // The month counts must not need one.
        EXPECT_FALSE(plans[2].join(' ').contains("TEMP B-TREE")) << name << ": " << plans[2].join(" | ").toStdString();
    }
    // Import order reads the table backwards and stops at the page's end.
    const std::vector<QStringList> imported = plansOf([](SearchFilter &f) {
        f.selectedTag = "Berg";
        f.sortOption = SearchFilter::SortOption::recentlyAdded;
    });
    // The plan has to be this single line: any further line would mean a sort or a second lookup,
    // and then the scan could not stop once the page is full.
    EXPECT_EQ(imported[0], QStringList{QStringLiteral("SCAN images")}) << imported[0].join(" | ").toStdString();
    // Other filters take their own index, not the trash index alone.
    for (const QStringList &plan : plansOf([](SearchFilter &f) { f.onlyFavorites = true; }))
        EXPECT_TRUE(plan.join(' ').contains("idx_images_favorite")) << plan.join(" | ").toStdString();
    // Rating and person are narrower conditions, so the planner should not fall back on the trash
    // condition that every filter carries.
    for (const QStringList &plan : plansOf([](SearchFilter &f) {
             f.minRating = 2;
             f.personName = "Anna";
         }))
        EXPECT_FALSE(usesTrashIndex(plan)) << plan.join(" | ").toStdString();
    // Without a filter the gallery order and the month counts come from their indexes, already
    // in order; the trash view's counts read only the trashed rows.
    const std::vector<QStringList> all = plansOf([](SearchFilter &) {});
    EXPECT_TRUE(all[0].join(' ').contains("idx_images_trashed_date_id")) << all[0].join(" | ").toStdString();
    EXPECT_TRUE(all[2].join(' ').contains("idx_images_trashed_month")) << all[2].join(" | ").toStdString();
    for (const QStringList &plan : {all[0], all[2]})
        EXPECT_FALSE(plan.join(' ').contains("TEMP B-TREE")) << plan.join(" | ").toStdString();
    const std::vector<QStringList> trash = plansOf([](SearchFilter &f) { f.isTrashView = true; });
    // Only the count and the month counts are checked here, as the page of the trash view may take
    // another way.
    for (size_t k : {1, 2})
        EXPECT_TRUE(usesTrashIndex(trash[k])) << trash[k].join(" | ").toStdString();

    // The statistics are written once, not again on every opening.
    db.close();
    db.open(path());
    EXPECT_EQ(value("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'images';"), QStringLiteral("3"));
}

// The gallery filters written plainly, on a connection of the test's own with Qt's lowering:
// each text column compared with LIKE, the tag list rewritten and matched with LIKE.
class PlainQueries {
public:
    explicit PlainQueries(const QString &path)
    {
        // The connection is read-only, so the comparison cannot change the rows under test.
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // SQLite's own lower handles ASCII only, hence this function. It is fed coalesce(tags,
        // ''), so the argument is never NULL. The text is fetched before its byte length because
        // fetching may convert the value, and using the length keeps characters after a NUL.
        // SQLITE_TRANSIENT makes SQLite copy the result, as the byte array ends with the call.
        const auto lower = [](sqlite3_context *context, int, sqlite3_value **arguments) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[0]));
            const QByteArray lowered = QString::fromUtf8(text, sqlite3_value_bytes(arguments[0])).toLower().toUtf8();
            sqlite3_result_text(context, lowered.constData(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
        };
        sqlite3_create_function_v2(db_, "qt_lower", 1, SQLITE_UTF8, nullptr, lower, nullptr, nullptr, nullptr);
    }
    ~PlainQueries() { sqlite3_close_v2(db_); }

    // Takes the ORDER BY text from SortOptions, so rows with equal sort values must come out in
    // the same order on both sides. The order itself is checked against fixed ids in
    // SortOrderAndPaging.
    std::vector<int64_t> page(const SearchFilter &filter, int limit, int offset)
    {
        std::vector<int64_t> ids;
        run(std::string("SELECT id FROM images") + where(filter) + " ORDER BY " +
                SortOptions::sqlOrderBy(filter.sortOption) + " LIMIT " + std::to_string(limit) + " OFFSET " +
                std::to_string(offset),
            filter, [&](sqlite3_stmt *row) { ids.push_back(sqlite3_column_int64(row, 0)); });
        return ids;
    }
    int count(const SearchFilter &filter)
    {
        // Stays -1 when the statement cannot be prepared, a value no real count can equal.
        int result = -1;
        run("SELECT count(*) FROM images" + where(filter), filter,
            [&](sqlite3_stmt *row) { result = sqlite3_column_int(row, 0); });
        return result;
    }
    std::vector<MonthCount> months(const SearchFilter &filter)
    {
        // The key is the first seven characters of the date, or of created_at where there is no
        // date: "2020-06-03 10:00:00" gives "2020-06". Unlike fetchMonthCounts it does not gather
        // malformed keys under "unknown", so the comparison needs rows whose dates are well
        // formed.
        std::vector<MonthCount> result;
        run("SELECT substr(coalesce(date, created_at, ''), 1, 7), count(*) FROM images" + where(filter) +
                " GROUP BY 1 ORDER BY 1",
            filter, [&](sqlite3_stmt *row) {
                result.push_back({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0))),
                                  sqlite3_column_int64(row, 1)});
            });
        return result;
    }

private:
    static QString escaped(QString text)
    {
        // The backslash must be handled first. Done last, it would double the ones just put before
        // the wildcards. "50%_rabatt" becomes "50\%\_rabatt".
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
        text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
        return text;
    }
    static std::string where(const SearchFilter &filter)
    {
        std::string clause = " WHERE ";
        // The outer parentheses keep the OR chain together, since the tag and trash conditions are
        // joined to it with AND.
        if (!filter.query.trimmed().isEmpty())
            clause += "(id IN (SELECT rowid FROM fts WHERE fts MATCH ?) OR filename LIKE ? ESCAPE '\\' OR tags LIKE ? "
                      "ESCAPE '\\' OR title LIKE ? ESCAPE '\\' OR location LIKE ? ESCAPE '\\') AND ";
        // Wraps the list in commas so that LIKE can only match whole entries: "berg, See" becomes
        // ",berg,see," and is searched for "%,berg,%". Only a comma with one space is tightened,
        // so "a,  b" turns into ",a, b," and is found by the tag "a, b" but not by "a,  b".
        if (filter.selectedTag)
            clause += "(',' || replace(qt_lower(coalesce(tags, '')), ', ', ',') || ',') LIKE ? ESCAPE '\\' AND ";
        clause += filter.isTrashView ? "trashed_at IS NOT NULL" : "trashed_at IS NULL";
        if (filter.onlyFavorites)
            clause += " AND is_favorite = 1";
        return clause;
    }
    // Runs the statement and hands each row to the callback. A failed prepare ends only this
    // function, so the callers go on with the value they started from.
    template <typename Row> void run(const std::string &sql, const SearchFilter &filter, Row &&row)
    {
        QStringList texts;
        const QString query = filter.query.trimmed();
        if (!query.isEmpty()) {
            QString phrase = query;
            phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            texts << QLatin1Char('"') + phrase + QStringLiteral("\"*");
            // One pattern for each of filename, tags, title and location, in the order where lists
            // them. The phrase for the index goes first.
            for (int i = 0; i < 4; ++i)
                texts << QLatin1Char('%') + escaped(query) + QLatin1Char('%');
        }
        if (filter.selectedTag)
            texts << QStringLiteral("%,") + escaped(filter.selectedTag->trimmed().toLower()) + QStringLiteral(",%");
        sqlite3_stmt *statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        for (int i = 0; i < texts.size(); ++i) {
            const QByteArray text = texts[i].toUtf8();
            // SQLite numbers parameters from 1. The text lives for one pass of the loop, so SQLite
            // has to make its own copy.
            sqlite3_bind_text(statement, i + 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        while (sqlite3_step(statement) == SQLITE_ROW)
            row(statement);
        sqlite3_finalize(statement);
    }

    sqlite3 *db_ = nullptr;
};

TEST_F(ImageQueries, FilteredCountsMonthsAndPagesMatchThePlainQueries)
{
    // Mixed case and umlauts in every searched column, tag lists with odd spacing, texts with a
    // NUL, ties of date and size, items without a date, in the trash and among the favourites.
    const char *const names[] = {"Österreich", "STRASSE", "straße", "Bild", "50%_rabatt", "ägypten"};
    const char *const tagLists[] = {nullptr,
                                    "",
                                    "Berg",
                                    "berg, See",
                                    "Wien, Österreich",
                                    "ÖSTERREICH,Alpen",
                                    "a,  b",
                                    "STRASSE, Straße",
                                    "ΑΘΗΝΑ, Berg",
                                    " Berg ,See",
                                    "Ägypten, , Berg"};
    // One transaction for all 420 rows saves a commit for each insert.
    db.inTransactionForTesting([&] {
        for (int i = 0; i < 420; ++i) {
            // The running number at the end keeps the file names unique, as a repeated name would
            // be rejected.
            ImageRecord record = makeImage(QStringLiteral("ordner%1/%2_%3.jpg").arg(i % 7).arg(names[i % 6]).arg(i));
            // The periods differ: 6 names, 11 tag lists, 4 for titles, 5 for locations. Names,
            // tags and titles therefore meet in many combinations and not in fixed groups.
            const char *tags = tagLists[i % std::size(tagLists)];
            record.tags = tags ? std::optional<QString>(QString::fromUtf8(tags)) : std::nullopt;
            if (i % 4 == 0)
                record.title = QStringLiteral("Blick auf Österreich");
            else if (i % 4 == 1)
                record.title = QStringLiteral("BERGSEE");
            if (i % 5 == 0)
                record.location = QStringLiteral("Köln");
            if (i % 11 == 0)
                record.ocrText = QStringLiteral("Hauptbahnhof Gleis 3");
            // Month and day depend on i modulo 12 and 3, so there are just twelve dates and dozens
            // of rows share each one; i = 5 gives 2020-06-03. Paging through such ties shows
            // whether the order is complete. Every thirteenth row has no date at all.
            if (i % 13 != 0)
                record.date = QStringLiteral("2020-%1-%2 10:00:00")
                                  .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                  .arg(i * 7 % 3 + 1, 2, 10, QLatin1Char('0'));
            // Five widths and three heights make 15 sizes, so sorting by size runs into ties as
            // well.
            record.width = 100 + i % 5;
            record.height = 100 + i % 3;
            if (i % 17 == 0)
                record.trashedAt = QStringLiteral("2024-01-01 00:00:00");
            record.isFavorite = i % 3 == 0;
            // LIKE reads a text only up to a NUL.
            if (i % 29 == 3) {
                record.location = QStringLiteral("Blick") + QChar(0) + QStringLiteral("Hauptbahnhof");
                record.tags = QStringLiteral("Wien") + QChar(0) + QStringLiteral(", See");
            }
            insert(record);
        }
    });

    struct FilterCase {
        const char *query;
        const char *tag;  // null for none
        bool favourites = false;
        bool trash = false;
    };
    // Pairs that differ in case or spacing need not give equal results; what counts is agreement
    // with the plain query. The tag " " is not the same as no tag: trimmed, it gives the pattern
    // "%,,%", which matches pictures without tags and the list with an empty entry.
    const FilterCase filters[] = {
        {"", "berg"},
        {"", "ÖSTERREICH"},
        {"", "österreich"},
        {"", "a, b"},
        {"", "a,  b"},
        {"", "straße"},
        {"", "STRASSE"},
        {"", "αθηνα"},
        {"", " "},
        {"", "see"},
        {"", "wien"},
        {"", "nichts"},
        {"öster", nullptr},
        {"ÖSTER", nullptr},
        {"Österreich", nullptr},
        {"strasse", nullptr},
        {"straße", nullptr},
        {"STRASSE", nullptr},
        {"50%", nullptr},
        {"_", nullptr},
        {"hauptbahnhof", nullptr},
        {"Bild_1", nullptr},
        {"KÖLN", nullptr},
        {"köln", nullptr},
        {"o", nullptr},
        {"see", "berg"},
        {"hauptbahnhof", "Berg"},
        {"x", "berg"},
        {"", "berg", true},
        {"öster", nullptr, true},
        {"", "berg", false, true},
        {"bild", nullptr, false, true},
    };
    // Limit and offset. Besides ordinary pages there are the empty page, one that takes
    // everything, one that starts behind the last row, and deeper offsets that a selective filter
    // may not reach.
    const std::pair<int, int> pages[] = {{5, 0}, {37, 0}, {5, 12}, {200, 0}, {0, 0}, {1000, 0}, {3, 1000}, {2, 60}};
    // Opened after the transaction has committed, so the second connection sees all rows.
    PlainQueries plain(path());
    for (const FilterCase &c : filters) {
        SearchFilter filter;
        filter.query = QString::fromUtf8(c.query);
        if (c.tag)
            filter.selectedTag = QString::fromUtf8(c.tag);
        filter.onlyFavorites = c.favourites;
        filter.isTrashView = c.trash;
        const std::string name = std::string("query \"") + c.query + "\", tag \"" + (c.tag ? c.tag : "-") + "\"" +
                                 (c.favourites ? ", favourites" : "") + (c.trash ? ", trash" : "");
        EXPECT_EQ(db.countImages(filter), plain.count(filter)) << name;
        std::vector<MonthCount> months = db.fetchMonthCounts(filter);
        // fetchMonthCounts is not held to an order here, while the plain query sorts by key.
        std::sort(months.begin(), months.end(), [](const MonthCount &l, const MonthCount &r) { return l.key < r.key; });
        EXPECT_EQ(months, plain.months(filter)) << name;
        // Count and months do not depend on the order, so they are checked once for each filter
        // and the pages for every sort option.
        for (const SearchFilter::SortOption order : SortOptions::allCases) {
            filter.sortOption = order;
            for (const auto &[limit, offset] : pages) {
                std::vector<int64_t> ids;
                for (const ImageRecord &record : db.fetchImages(filter, limit, offset))
                    ids.push_back(record.id);
                // Compares the ids as a sequence, so a wrong order among ties fails just like a
                // missing row.
                EXPECT_EQ(ids, plain.page(filter, limit, offset))
                    << name << ", " << SortOptions::rawValue(order).toStdString() << ", " << limit << " from "
                    << offset;
            }
        }
    }
}

TEST_F(ImageQueries, SortOrderAndPaging)
{
    const int64_t a = add("a.jpg", [](ImageRecord &r) { r.date = "2024-01-01 10:00:00"; });
    const int64_t b = add("b.jpg", [](ImageRecord &r) { r.date = "2024-01-01 10:00:00"; });
    const int64_t c = add("c.jpg");
    const int64_t d = add("d.jpg", [](ImageRecord &r) { r.date = "2023-06-01 10:00:00"; });
    const auto ids = [&](SearchFilter::SortOption option, int limit, int offset) {
        SearchFilter filter;
        filter.sortOption = option;
        std::vector<int64_t> result;
        for (const ImageRecord &record : db.fetchImages(filter, limit, offset))
            result.push_back(record.id);
        return result;
    };
    // a and b share a date, so the id decides: the higher one first when descending, the lower one
    // first when ascending. c has no date and counts as the oldest. Two rows from offset 1 of b,
    // a, d, c are a and d, and offset 4 is already past the end.
    EXPECT_EQ(ids(SearchFilter::SortOption::dateDesc, 10, 0), (std::vector<int64_t>{b, a, d, c}));
    EXPECT_EQ(ids(SearchFilter::SortOption::dateAsc, 10, 0), (std::vector<int64_t>{c, d, a, b}));
    EXPECT_EQ(ids(SearchFilter::SortOption::dateDesc, 2, 1), (std::vector<int64_t>{a, d}));
    EXPECT_TRUE(ids(SearchFilter::SortOption::dateDesc, 10, 4).empty());
}

TEST_F(ImageQueries, MonthCountsGroupValidMonthsAndCollectTheRest)
{
    add("a.jpg", [](ImageRecord &r) { r.date = "2024-02-01 08:00:00"; });
    add("b.jpg", [](ImageRecord &r) { r.date = "2024-02-29 23:00:00"; });
    add("c.jpg", [](ImageRecord &r) { r.date = "02/2024 01"; });
    add("d.jpg", [](ImageRecord &r) { r.date = "2024-13-01"; });
    const int64_t e = add("e.jpg");
    // Without created_at there is no date left to fall back on, so this picture has to land in
    // "unknown".
    db.execute("UPDATE images SET created_at = NULL WHERE id = " + std::to_string(e) + ";");
    add("f.jpg", [](ImageRecord &r) { r.date = "2024-5x"; });
    add("g.jpg", [](ImageRecord &r) { r.date = "2024-02"; });
    add("h.jpg", [](ImageRecord &r) { r.date = "2024-\u00e4-01"; });
    add("i.jpg", [](ImageRecord &r) { r.date = "2024"; });

    // Unfiltered, grouped by SQLite; with a text query, tallied match by match.
    SearchFilter everyItem;
    everyItem.query = QStringLiteral("jpg");
    for (const SearchFilter &filter : {SearchFilter{}, everyItem}) {
        auto counts = db.fetchMonthCounts(filter);
        std::sort(counts.begin(), counts.end(), [](const MonthCount &l, const MonthCount &r) { return l.key < r.key; });
        // A key needs the form of four digits, a hyphen and two digits; whether the month exists
        // is not checked, so "2024-13" keeps its own group. The five unknown ones are c, d's
        // neighbour f with "2024-5x", h with a letter in the month, i with the year alone, and e
        // without any date.
        EXPECT_EQ(counts, (std::vector<MonthCount>{{"2024-02", 3}, {"2024-13", 1}, {"unknown", 5}}))
            << filter.query.toStdString();
    }
}

// More months than the tally keeps in its small table, so some go on through the map, and
// each month with its own count.
TEST_F(ImageQueries, MonthCountsOfManyMonthsAgreeFilteredAndNot)
{
    std::vector<MonthCount> expected;
    // 300 months run from 1900-01 to 1924-12 and get one to four pictures in turn. For m = 13 the
    // key is 1901-02 with 2 pictures. Zero padding keeps the expected list in sorted order as it
    // is built.
    for (int m = 0; m < 300; ++m) {
        // Holds exactly the seven characters of a key and the closing NUL.
        char key[8];
        std::snprintf(key, sizeof key, "%04d-%02d", 1900 + m / 12, 1 + m % 12);
        for (int k = 0; k <= m % 4; ++k)
            add(QStringLiteral("m%1_%2.jpg").arg(m).arg(k),
                [&](ImageRecord &r) { r.date = QString::fromLatin1(key) + QStringLiteral("-03 10:00:00"); });
        expected.push_back({QString::fromLatin1(key), 1 + m % 4});
    }
    SearchFilter everyItem;
    everyItem.query = QStringLiteral("jpg");
    for (const SearchFilter &filter : {SearchFilter{}, everyItem}) {
        auto counts = db.fetchMonthCounts(filter);
        std::sort(counts.begin(), counts.end(), [](const MonthCount &l, const MonthCount &r) { return l.key < r.key; });
        EXPECT_EQ(counts, expected) << filter.query.toStdString();
    }
}

TEST_F(ImageQueries, InsertReadsBackAndRejectsDuplicates)
{
    ImageRecord record = makeImage("2024/urlaub.heic");
    record.width = 4032;
    record.height = 3024;
    record.colored = false;
    record.tags = "Meer, Strand";
    record.normalizedTags = "meer, strand";
    record.latitude = 54.5;
    record.longitude = -0.0001;
    record.rating = 4;
    record.isFavorite = true;
    record.colorLabel = "red";
    record.pickFlag = 1;
    // An id set by the caller is ignored; the database assigns one and insertImage returns it.
    record.id = 999;
    const int64_t id = db.insertImage(record);
    EXPECT_TRUE(db.imageExists("2024/urlaub.heic"));
    // File names are told apart by case.
    EXPECT_FALSE(db.imageExists("2024/URLAUB.heic"));

    const auto stored = db.fetchImage(id);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->createdAt && stored->updatedAt);
    ImageRecord expected = record;
    expected.id = id;
    // Inserting does not store the colour label and the pick flag, although the record carries
    // both, so they read back as unset and 0.
    expected.colorLabel.reset();
    expected.pickFlag = 0;
    // The database side supplies the two timestamps, so they are taken over from the stored row
    // and only required to be present.
    expected.createdAt = stored->createdAt;
    expected.updatedAt = stored->updatedAt;
    EXPECT_EQ(*stored, expected);
    EXPECT_FALSE(db.fetchImage(id + 1).has_value());

    // The file name is already taken. The failed insert must leave the first row alone and add
    // none.
    EXPECT_EQ(errorKindOf([&] { db.insertImage(record); }), Kind::executionFailed);
    EXPECT_EQ(value("SELECT count(*) FROM images;"), "1");
}

TEST_F(ImageQueries, UpdateWritesOnlyTheEditableColumns)
{
    const int64_t id = add("a.jpg", [](ImageRecord &r) {
        r.ocrText = "Text";
        r.information = "Info";
        r.source = "Scan";
    });
    // Set by SQL because an insert leaves out the label and the flag. The old timestamp makes a
    // renewed updated_at visible without waiting.
    db.execute("UPDATE images SET color_label = 'blue', pick_flag = -1, updated_at = '2000-01-01 00:00:00';");
    // The copy changes columns of both kinds. Title, rating and trash date must arrive; file name,
    // colour state, recognised text, information, source, label and flag must keep their stored
    // values, even where the copy holds none.
    ImageRecord edit = *db.fetchImage(id);
    edit.filename = "b.jpg";
    edit.colored = false;
    edit.ocrText = "anders";
    edit.information.reset();
    edit.source.reset();
    edit.colorLabel.reset();
    edit.pickFlag = 1;
    edit.title = "Titel";
    edit.rating = 5;
    edit.trashedAt = "2024-05-05 05:05:05";
    db.updateImage(edit);
    db.updateImage(makeImage("fehlt.jpg"));  // id 0: no row, no error

    const ImageRecord stored = *db.fetchImage(id);
    EXPECT_EQ(stored.filename, "a.jpg");
    EXPECT_TRUE(stored.colored);
    EXPECT_EQ(stored.ocrText, "Text");
    EXPECT_EQ(stored.information, "Info");
    EXPECT_EQ(stored.source, "Scan");
    EXPECT_EQ(stored.colorLabel, "blue");
    EXPECT_EQ(stored.pickFlag, -1);
    EXPECT_EQ(stored.title, "Titel");
    EXPECT_EQ(stored.rating, 5);
    EXPECT_EQ(stored.trashedAt, "2024-05-05 05:05:05");
    EXPECT_NE(stored.updatedAt, "2000-01-01 00:00:00");
}

TEST_F(ImageQueries, DeleteRemovesLinksVectorsFacesAndTextEntry)
{
    const int64_t id = add("a.jpg", [](ImageRecord &r) { r.tags = "Leuchtturm"; });
    const int64_t other = add("b.jpg");
    const std::string i = std::to_string(id);
    // The tables are empty before this, so the collection, the album and the face each get id 1,
    // which the later inserts count on.
    db.execute("INSERT INTO collections (name) VALUES ('K'); INSERT INTO albums (collection_id, name) VALUES (1, 'A');"
               "INSERT INTO album_images (album_id, image_id) VALUES (1, " +
               i +
               ");"
               "INSERT INTO embeddings (image_id, vec) VALUES (" +
               i +
               ", x'00000000');"
               "INSERT INTO faces (image_id, box_x, box_y, box_w, box_h) VALUES (" +
               i +
               ", 0, 0, 1, 1);"
               "INSERT INTO face_embeddings (face_id, vec) VALUES (1, x'00');"
               "INSERT INTO face_scans (image_id) VALUES (" +
               i + ");");
    db.deleteImage(id);
    // Deleting an id that does not exist is no error.
    db.deleteImage(12345);
    // Counts cannot be negative, so a sum of 0 means that each of the five tables is empty. The
    // face vector hangs on the face and not on the picture, so it has to go by way of the face.
    EXPECT_EQ(value("SELECT (SELECT count(*) FROM album_images) + (SELECT count(*) FROM embeddings) + "
                    "(SELECT count(*) FROM faces) + (SELECT count(*) FROM face_embeddings) + "
                    "(SELECT count(*) FROM face_scans);"),
              "0");
    // The text index is a separate table and would go on finding the deleted picture if its entry
    // stayed.
    EXPECT_EQ(value("SELECT count(*) FROM fts WHERE fts MATCH 'leuchtturm';"), "0");
    EXPECT_TRUE(db.fetchImage(other).has_value());
    EXPECT_EQ(value("PRAGMA integrity_check;"), "ok");
}

TEST_F(ImageQueries, DeleteOfOneItemIsAllOrNothing)
{
    const int64_t id = add("a.jpg");
    const std::string i = std::to_string(id);
    db.execute("INSERT INTO collections (name) VALUES ('K'); INSERT INTO albums (collection_id, name) VALUES (1, 'A');"
               "INSERT INTO album_images (album_id, image_id) VALUES (1, " +
               i +
               ");"
               "INSERT INTO embeddings (image_id, vec) VALUES (" +
               i +
               ", x'00000000');"
               "CREATE TRIGGER refuse BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    try {
        db.deleteImage(id);
        FAIL() << "deleted";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::executionFailed);
        EXPECT_EQ(error.message(), "gesperrt");
    }
    EXPECT_EQ(value("SELECT (SELECT count(*) FROM album_images) || ',' || (SELECT count(*) FROM embeddings) || ',' || "
                    "(SELECT count(*) FROM images);"),
              "1,1,1");
}

TEST_F(ImageQueries, DeleteImagesRollsBackEveryDeletionOnFailure)
{
    const int64_t a = add("a.jpg");
    const int64_t b = add("b.jpg");
    const int64_t c = add("c.jpg");
    // Refuses only c, the last id given, so the deletions of a and b have already run and must be
    // taken back with it.
    db.execute("CREATE TRIGGER refuse BEFORE DELETE ON images WHEN old.id = " + std::to_string(c) +
               " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    EXPECT_EQ(errorKindOf([&] { db.deleteImages({a, b, c}); }), Kind::executionFailed);
    EXPECT_EQ(value("SELECT count(*) FROM images;"), "3");
    // An empty list does nothing on an open database, but it throws on a closed one, as the last
    // test shows.
    db.deleteImages({});
    db.deleteImages({a, b});
    EXPECT_EQ(value("SELECT count(*) FROM images;"), "1");
}

TEST_F(ImageQueries, FailingStepsAreErrorsNotTheEndOfTheList)
{
    for (int n = 0; n < 300; ++n)
        add(QString("bild_%1.jpg").arg(n),
            [n](ImageRecord &r) { r.date = QString("2024-%1-01").arg(n % 12 + 1, 2, 10, QChar('0')); });
    // The first picture of a new database gets id 1.
    const int64_t id = 1;
    ASSERT_EQ(db.fetchImages(SearchFilter{}, 1000, 0).size(), 300u);
    // From here running statements are broken off. A page must then throw, because the rows read
    // so far would look like a complete short list. The month counts give up everything and return
    // an empty list.
    db.interruptStepsForTesting(100);
    EXPECT_EQ(errorKindOf([&] { db.fetchImages(SearchFilter{}, 1000, 0); }), Kind::executionFailed);
    EXPECT_TRUE(db.fetchMonthCounts(SearchFilter{}).empty());
    // The limit for the month query is still too generous for the count, so it is lowered. The
    // count then answers 0, while the lookups by id and by name throw: "not found" would be a
    // wrong answer.
    db.interruptStepsForTesting(1);
    // The whole library is counted from the b-tree in a few steps.
    EXPECT_EQ(db.countImages(SearchFilter{}), 0);
    EXPECT_EQ(errorKindOf([&] { db.fetchImage(id); }), Kind::executionFailed);
    EXPECT_EQ(errorKindOf([&] { db.imageExists("bild_1.jpg"); }), Kind::executionFailed);
    // Zero switches the interruption off, and the same connection must work again with full
    // results.
    db.interruptStepsForTesting(0);
    EXPECT_EQ(db.countImages(SearchFilter{}), 300);
    EXPECT_EQ(db.fetchMonthCounts(SearchFilter{}).size(), 12u);
}

TEST_F(ImageQueries, ImagesByIdsKeepTheGivenOrderAcrossStatements)
{
    // More ids than one statement takes.
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
               "INSERT INTO images (filename, date) SELECT 'data/x' || i || '.jpg', '2020-01-01' FROM n;");
    std::vector<int64_t> ids;
    for (int64_t id = 1200; id >= 1; --id)
        ids.push_back(id);
    ids.insert(ids.begin() + 600, 999999);  // no such row
    ids.push_back(1200);                    // asked twice
    const std::vector<ImageRecord> records = db.fetchImagesByIds(ids);
    // 1202 ids are asked for. The unknown one is left out without a gap and the repeated one is
    // returned twice, which makes 1201.
    ASSERT_EQ(records.size(), 1201u);
    for (size_t i = 0; i < 1200; ++i)
        ASSERT_EQ(records[i].id, int64_t(1200 - i)) << i;
    EXPECT_EQ(records.back().id, 1200);
    // The ids run downwards from 1200, so index 7 holds 1193.
    EXPECT_EQ(records[7].filename, "data/x1193.jpg");
    EXPECT_EQ(records[7], *db.fetchImage(1193));
    EXPECT_TRUE(db.fetchImagesByIds({}).empty());

    db.interruptStepsForTesting(1);
    EXPECT_EQ(errorKindOf([&] { db.fetchImagesByIds({1, 2}); }), Kind::executionFailed);
    db.interruptStepsForTesting(0);
    db.close();
    EXPECT_EQ(errorKindOf([&] { db.fetchImagesByIds({1}); }), Kind::connectionFailed);
}

TEST(ImageQueriesClosed, EachOperationFailsAsDocumented)
{
    DatabaseService db;
    // The two counting calls answer with nothing on a closed database, just as they do after an
    // interrupted step, while the calls below must throw.
    EXPECT_EQ(db.countImages(SearchFilter{}), 0);
    EXPECT_TRUE(db.fetchMonthCounts(SearchFilter{}).empty());
    const std::vector<std::pair<const char *, std::function<void()>>> throwing = {
        {"fetchImages", [&] { db.fetchImages(SearchFilter{}, 10, 0); }},
        {"fetchImage", [&] { db.fetchImage(1); }},
        {"imageExists", [&] { db.imageExists("a.jpg"); }},
        {"insertImage", [&] { db.insertImage(makeImage("a.jpg")); }},
        {"updateImage", [&] { db.updateImage(makeImage("a.jpg")); }},
        {"deleteImage", [&] { db.deleteImage(1); }},
        {"deleteImages empty", [&] { db.deleteImages({}); }},
    };
    for (const auto &[name, call] : throwing) {
        try {
            call();
            // Records the failure and goes on, so one call that does not throw will not hide the
            // others.
            ADD_FAILURE() << name << " did not throw";
        } catch (const DatabaseError &error) {
            EXPECT_EQ(error.kind(), Kind::connectionFailed) << name;
            EXPECT_EQ(error.message(), "Datenbank nicht geöffnet.") << name;
        }
    }
}

}  // namespace
}  // namespace orvalis::test
