// The grid clusters and the top places as pure functions over records.

#include "views/Map/MapCluster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvalis;

namespace {

// Builds a record from the fields that grouping and titles look at. A place text left out is
// nullopt, which is not the same as an empty string; several tests depend on that difference.
ImageRecord at(double latitude, double longitude, std::optional<QString> location = {},
               std::optional<QString> locationName = {}, QString filename = QStringLiteral("data/x.jpg"),
               std::optional<QString> title = {})
{
    // Ids go on rising across all tests in the process, so tests compare with a record's own id
    // and never with a fixed number.
    static int64_t nextId = 1;
    ImageRecord r;
    r.id = nextId++;
    r.latitude = latitude;
    r.longitude = longitude;
    r.location = std::move(location);
    r.locationName = std::move(locationName);
    r.filename = std::move(filename);
    r.title = std::move(title);
    return r;
}

}  // namespace

TEST(MapClusters, CellKeysAreTheSnappedCornerWithThreeDecimals)
{
    // Each value is rounded to the nearest multiple of 0.035. 48.137 / 0.035 is about 1375.3, so
    // 1375 × 0.035 = 48.125; 11.575 / 0.035 is about 330.7, so 331 × 0.035 = 11.585. A small
    // negative value rounds to negative zero and keeps its sign in the text.
    const std::vector<std::tuple<double, double, QString>> cases{
        {48.137, 11.575, "48.125_11.585"}, {-33.8688, 151.2093, "-33.880_151.200"},
        {-0.01, 5.0, "-0.000_5.005"},      {0.01, 5.0, "0.000_5.005"},
        {90, -180, "89.985_-180.005"},     {0.0175, 0.0175, "0.035_0.035"},  // a half rounds away from zero
    };
    for (const auto &[latitude, longitude, key] : cases)
        EXPECT_EQ(MapClusters::cellKey(latitude, longitude), key) << latitude << " " << longitude;
}

TEST(MapClusters, OnlyItemsWithAMapCoordinateAreGrouped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A latitude or longitude of exactly 0 counts as no coordinate. The limits of ±90 and ±180
    // still belong to the map; values beyond them and NaN do not.
    const std::vector<std::tuple<double, double, bool>> cases{
        {0, 10, false},   {10, 0, false},       {90, 10, true},        {-90, 10, true},  {10, 180, true},
        {10, -180, true}, {90.0001, 10, false}, {10, 180.0001, false}, {nan, 10, false}, {10, nan, false},
    };
    for (const auto &[latitude, longitude, grouped] : cases) {
        const auto clusters = MapClusters::clusters({at(latitude, longitude)});
        EXPECT_EQ(clusters.size(), grouped ? 1u : 0u) << latitude << " " << longitude;
        // The top places must leave out the same records as the clusters, even when a record has a
        // place text.
        EXPECT_EQ(MapClusters::topLocations({at(latitude, longitude, QStringLiteral("Ort"))}).size(), grouped ? 1 : 0);
    }
    EXPECT_TRUE(MapClusters::clusters({}).empty());
    EXPECT_TRUE(MapClusters::topLocations({}).isEmpty());
}

TEST(MapClusters, MembersShareACellMeanAndAreSortedLargestFirst)
{
    const ImageRecord lone = at(50.0, 6.0);
    const ImageRecord a = at(48.137, 11.575);
    const ImageRecord b = at(48.13, 11.58);
    // The lone record comes first in the input but ends up second, because the larger cluster goes
    // to the front.
    const auto clusters = MapClusters::clusters({lone, a, b});
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].id, "48.125_11.585");
    EXPECT_EQ(clusters[0].count(), 2);
    // The cluster sits at the mean of its members, (48.137 + 48.13) / 2 = 48.1335, and not at the
    // corner that its id names.
    EXPECT_NEAR(clusters[0].coordinate.latitude, 48.1335, 1e-9);
    EXPECT_NEAR(clusters[0].coordinate.longitude, 11.5775, 1e-9);
    EXPECT_EQ(clusters[0].primaryImage().id, a.id) << "members keep the load order";
    EXPECT_EQ(clusters[1].images.front().id, lone.id);

    // Near ±0 the sign keeps the cells apart.
    EXPECT_EQ(MapClusters::clusters({at(-0.01, 5.0), at(0.01, 5.0)}).size(), 2u);
}

TEST(MapClusters, TitlesComeFromTheFirstPlaceTextElseTheFirstMember)
{
    struct Case {
        QList<ImageRecord> members;
        std::optional<QString> placeName;
        QString title;
    };
    // Members are searched in order for a place text, location before locationName. An empty
    // string is passed over, but one of spaces counts as a text. Without any place text the first
    // member's title is used, and if that is blank, its file name without folder and ending:
    // "data/2024/strand.jpg" gives "strand".
    const std::vector<Case> cases{
        {{at(50.63, 6.03, {}, {}, "data/a.jpg"), at(50.63, 6.03, {}, QStringLiteral("Eupen"))}, "Eupen", "Eupen"},
        {{at(50.63, 6.03, QStringLiteral(""), QStringLiteral("Eupen"))}, "Eupen", "Eupen"},
        {{at(50.63, 6.03, QStringLiteral("Lontzen"), QStringLiteral("Eupen"))}, "Lontzen", "Lontzen"},
        {{at(50.63, 6.03, QStringLiteral("  "), QStringLiteral("Eupen"))}, "  ", "  "},
        {{at(50.63, 6.03, {}, {}, "data/2024/strand.jpg", QStringLiteral("Am Meer")), at(50.63, 6.03, {}, {})},
         std::nullopt,
         "Am Meer"},
        {{at(50.63, 6.03, {}, {}, "data/2024/strand.jpg", QStringLiteral(" \n"))}, std::nullopt, "strand"},
    };
    for (const Case &c : cases) {
        const auto clusters = MapClusters::clusters(c.members);
        // The members of each case share one position, so they must land in one cell.
        ASSERT_EQ(clusters.size(), 1u);
        // The place name stays empty when the title comes from the record or its file name, so the
        // two sources can be told apart.
        EXPECT_EQ(clusters[0].placeName, c.placeName);
        EXPECT_EQ(clusters[0].title, c.title);
    }
}

TEST(MapClusters, TopPlacesCountNamesBeforeTheFirstComma)
{
    // The first three count as Berlin: the text is cut at the comma, trimmed, and taken from
    // locationName when location is null. Unlike in cluster titles, an empty location is not
    // passed over here, so "Aachen" does not appear in the result.
    const QList<ImageRecord> berlin{
        at(52.52, 13.40, QStringLiteral("Berlin, Deutschland")),
        at(52.50, 13.30, QStringLiteral(" Berlin")),
        at(52.40, 13.20, {}, QStringLiteral("Berlin")),
        at(50.77, 6.08, QStringLiteral(""), QStringLiteral("Aachen")),
        at(45.0, 7.0),
        at(46.0, 8.0, QStringLiteral(" , Nirgendwo")),
    };
    const QList<TopLocation> top = MapClusters::topLocations(berlin);
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0].name, "Berlin");
    EXPECT_EQ(top[0].count, 3);
    EXPECT_EQ(top[0].coord, (Coordinate{52.52, 13.40})) << "the first item's coordinate";
    // Sorted before comparing, so the test demands no order between these two names.
    QStringList rest{top[1].name, top[2].name};
    rest.sort();
    EXPECT_EQ(rest, (QStringList{"", "Unbekannt"}));

    // "Ort 0" gets one record, "Ort 1" two and so on up to ten for "Ort 9". The list ends after
    // eight places, which drops the two rarest and leaves "Ort 2" as the last.
    QList<ImageRecord> many;
    for (int name = 0; name < 10; ++name) {
        for (int i = 0; i <= name; ++i)
            many.append(at(40.0 + name, 5.0, QStringLiteral("Ort %1").arg(name)));
    }
    const QList<TopLocation> eight = MapClusters::topLocations(many);
    ASSERT_EQ(eight.size(), 8);
    EXPECT_EQ(eight.front().name, "Ort 9");
    EXPECT_EQ(eight.back().name, "Ort 2");
}

TEST(MapClusters, SearchMatchesTitlesAndPlaceTextsIgnoringCaseNotAccents)
{
    // The first two records share a cell, which makes three clusters out of four records.
    const auto clusters = MapClusters::clusters({
        at(50.63, 6.03, {}, QStringLiteral("Eupen")),
        at(50.63, 6.03, QStringLiteral(""), QStringLiteral("Eupen")),
        at(50.64, 5.57, QStringLiteral("Liège, Belgien")),
        at(50.77, 6.08, {}, {}, "data/x.jpg", QStringLiteral("Dom")),
    });
    ASSERT_EQ(clusters.size(), 3u);
    const auto titles = [](const std::vector<MapCluster> &found) {
        QStringList names;
        for (const MapCluster &c : found)
            names.append(c.title);
        return names;
    };
    // Both members carry the name, yet the cluster is found once, since the search returns
    // clusters and not records.
    EXPECT_EQ(titles(MapClusters::clustersMatching(clusters, "EUPEN")), QStringList{"Eupen"});
    EXPECT_EQ(titles(MapClusters::clustersMatching(clusters, "liège")), QStringList{"Liège, Belgien"});
    // The accent counts: "è" and "e" are different letters to the search, while upper and lower
    // case are not.
    EXPECT_TRUE(MapClusters::clustersMatching(clusters, "liege").empty());
    EXPECT_EQ(titles(MapClusters::clustersMatching(clusters, "dom")), QStringList{"Dom"});
}

TEST(MapClusters, NearMeansStrictlyWithinTheToleranceBothWays)
{
    const auto clusters = MapClusters::clusters({at(50.0, 6.0), at(50.0, 6.0), at(51.0, 7.0)});
    // Both differences are 0.04 and below the tolerance. The count of 2 shows that the pair was
    // found and not the single record at (51, 7).
    EXPECT_EQ(MapClusters::firstClusterNear(clusters, {50.04, 6.04}, 0.05)->count(), 2);
    // Here the latitude alone is too far off, by 0.06, and in the next line the longitude alone.
    // One of them is enough to rule a cluster out.
    EXPECT_FALSE(MapClusters::firstClusterNear(clusters, {50.06, 6.0}, 0.05));
    EXPECT_FALSE(MapClusters::firstClusterNear(clusters, {50.0, 5.94}, 0.05));
}
