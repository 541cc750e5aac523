/*
 * Pins the JSON form of a search filter, the raw values and SQL order of its sort options, and the
 * time scale of Timestamp. Filters go out through toJsonText and come back through fromJsonText,
 * while the decoding rules edit the object from toJson before handing it to fromJson. Input that
 * cannot be decoded throws DecodingError.
 */
#include "models/JsonCoding.hpp"
#include "models/SearchFilter.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace orvalis;
using SortOption = SearchFilter::SortOption;
using OrientationFilter = SearchFilter::OrientationFilter;

TEST(SearchFilter, EmptyFilterHasSevenKeysAndRoundTrips)
{
    const SearchFilter empty;
    const nlohmann::json encoded = nlohmann::json::parse(empty.toJsonText());
    // Optional fields that are unset are left out, so an empty filter writes just these seven
    // keys.
    EXPECT_EQ(encoded.size(), 7u);
    EXPECT_EQ(encoded["query"], "");
    EXPECT_EQ(encoded["onlyGeolocated"], false);
    EXPECT_EQ(encoded["onlyUntagged"], false);
    EXPECT_EQ(encoded["onlyFavorites"], false);
    EXPECT_EQ(encoded["isTrashView"], false);
    EXPECT_EQ(encoded["orientation"], "Alle");
    EXPECT_EQ(encoded["sortOption"], "Neueste zuerst");
    EXPECT_EQ(SearchFilter::fromJsonText(empty.toJsonText()), empty);
}

TEST(SearchFilter, EveryFieldRoundTrips)
{
    SearchFilter f;
    f.query = QStringLiteral("Strand \"Meer\"");
    f.selectedTag = QStringLiteral("Österreich");
    f.selectedLocation = QStringLiteral("Wien");
    f.selectedPhotographer = QStringLiteral("Ana");
    // onlyColored is not among the seven keys of an empty filter, so an explicit false must come
    // back as false and not as unset.
    f.onlyColored = false;
    f.onlyGeolocated = true;
    f.onlyUntagged = true;
    // Negative seconds lie before 2001, here one day and half a second; the fraction has to
    // survive.
    f.startDate = Timestamp{-86400.5};
    f.endDate = Timestamp{756864000.123456};
    f.minWidth = 100;
    f.minHeight = 200;
    // Above the 32-bit maximum of 2,147,483,647, so the value needs 64 bits all the way.
    f.minPixelCount = 5'000'000'000LL;
    f.orientation = OrientationFilter::square;
    f.albumId = 3;
    f.collectionId = 4;
    f.onlyFavorites = true;
    f.minRating = 4;
    f.isTrashView = true;
    f.personName = QStringLiteral("Jo");
    f.colorLabel = QStringLiteral("red");
    f.pickFlag = -1;
    f.sortOption = SortOption::filenameDesc;
    const SearchFilter decoded = SearchFilter::fromJsonText(f.toJsonText());
    EXPECT_EQ(decoded, f);
    EXPECT_EQ(nlohmann::json::parse(f.toJsonText())["startDate"], -86400.5);

    // The round trip relies on operator==, so a single differing field must make two filters
    // unequal.
    SearchFilter other = f;
    other.collectionId = 5;
    EXPECT_NE(other, f);
}

TEST(SearchFilter, DecodingRules)
{
    auto base = SearchFilter().toJson();
    struct Case {
        const char *name;
        nlohmann::json change;  // merged into the base object; null removes the key
        bool ok;
    };
    const Case cases[] = {
        {"no sortOption", {{"sortOption", nullptr}}, false},
        {"sort raw value", {{"sortOption", "Neueste zuerst"}}, true},
        {"sort lower case", {{"sortOption", "neueste zuerst"}}, false},
        {"hyphen instead of en dash", {{"sortOption", "Dateiname (A-Z)"}}, false},
        {"en dash", {{"sortOption", "Dateiname (A\u2013Z)"}}, true},
        {"unknown orientation", {{"orientation", "quer"}}, false},
        {"no query", {{"query", nullptr}}, false},
        {"wrong type", {{"onlyFavorites", 1}}, false},
        {"minRating as text", {{"minRating", "4"}}, false},
        {"null optional", {{"selectedTag", nullptr}}, true},
        {"unknown key", {{"somethingElse", 1}}, true},
    };
    for (const auto &c : cases) {
        auto object = base;
        for (auto it = c.change.begin(); it != c.change.end(); ++it) {
            // rfind with position 0 looks only at the start of the name. A null in change
            // therefore erases the key, as in "no query", unless the case name begins with "null":
            // "null optional" stores a real null. Renaming a case can change what it tests.
            if (it->is_null() && std::string(c.name).rfind("null", 0) != 0)
                object.erase(it.key());
            else
                object[it.key()] = *it;
        }
        if (c.ok)
            EXPECT_NO_THROW(SearchFilter::fromJson(object)) << c.name;
        else
            EXPECT_THROW(SearchFilter::fromJson(object), DecodingError) << c.name;
    }
    EXPECT_THROW(SearchFilter::fromJsonText("not json"), DecodingError);
    EXPECT_THROW(SearchFilter::fromJsonText("[]"), DecodingError);
}

TEST(SearchFilter, SortOptionsAndOrientations)
{
    // Listed in the order of allCases, which i follows below. COALESCE counts a missing width or
    // height as 0, so pictures without a size get the product 0 and sort behind those with one.
    const std::tuple<SortOption, const char *, const char *> sorts[] = {
        {SortOption::dateDesc, "Neueste zuerst", "date DESC, id DESC"},
        {SortOption::dateAsc, "Älteste zuerst", "date ASC, id ASC"},
        {SortOption::filenameAsc, "Dateiname (A\u2013Z)", "filename ASC"},
        {SortOption::filenameDesc, "Dateiname (Z\u2013A)", "filename DESC"},
        {SortOption::resolutionDesc, "Höchste Auflösung", "(COALESCE(width, 0) * COALESCE(height, 0)) DESC, id DESC"},
        {SortOption::recentlyAdded, "Zuletzt importiert", "id DESC"},
    };
    size_t i = 0;
    for (auto [option, raw, orderBy] : sorts) {
        EXPECT_EQ(SortOptions::allCases[i++], option);
        EXPECT_EQ(SortOptions::rawValue(option), QString::fromUtf8(raw));
        EXPECT_STREQ(SortOptions::sqlOrderBy(option), orderBy);
        EXPECT_EQ(SortOptions::fromRawValue(QString::fromUtf8(raw)), option);
    }
    EXPECT_EQ(OrientationFilters::rawValue(OrientationFilter::portrait), "Hochformat");
    EXPECT_EQ(OrientationFilters::fromRawValue("Querformat"), OrientationFilter::landscape);
    EXPECT_FALSE(OrientationFilters::fromRawValue("alle"));
}

TEST(Timestamp, ReferenceDate)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(Timestamp::fromDateTime(reference).secondsSinceReferenceDate, 0.0);
    // 86400.5 seconds are one day and 500 ms, that is 86,400,500 ms.
    EXPECT_EQ(Timestamp{86400.5}.toDateTime(), reference.addMSecs(86400500));
}
