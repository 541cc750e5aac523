/*
 * Checks the gazetteer's text folding, its lookup by name, area and country, and its search for
 * the nearest place. The lookup cases share one small fixture, and their expected values are
 * indices into it. The nearest search is compared with a plain scan over all places, which uses
 * the gazetteer's own distance function, so the two can differ only in which place they choose.
 * Limits, unusable coordinates and an empty gazetteer have cases of their own.
 */
#include "services/geo/Gazetteer.hpp"
#include "testing/GazetteerPlaces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Index of each place in the fixture below.
enum Fixture : size_t { koeln, aachen, parisFrance, parisTexas, stolberg, stolbergHarz, washington, berlin };

// A place must stand at the same position here as in the enum, because find() results are compared
// with the enumerators. The namesakes and the names or areas that contain a comma are there on
// purpose: they are what makes a comma-separated query ambiguous.
Gazetteer fixture()
{
    const QStringList nrw{QStringLiteral("North Rhine-Westphalia")};
    const QStringList germany{QStringLiteral("Germany"), QStringLiteral("DE")};
    const QStringList usa{QStringLiteral("United States"), QStringLiteral("US")};
    return Gazetteer({
        place("Köln", "Nordrhein-Westfalen", "Deutschland", 50.93333, 6.95, 963395, {"Cologne"}, nrw, germany),
        place("Aachen", "Nordrhein-Westfalen", "Deutschland", 50.77664, 6.08342, 265208, {}, nrw, germany),
        place("Paris", "Île-de-France", "Frankreich", 48.85341, 2.3488, 2138551, {}, {"Île-de-France Region"},
              {"France", "FR"}),
        place("Paris", "Texas", "Vereinigte Staaten", 33.66094, -95.55551, 24782, {}, {}, usa),
        place("Stolberg, Rheinland", "Nordrhein-Westfalen", "Deutschland", 50.77368, 6.22595, 56792, {"Stolberg"}, nrw,
              germany),
        place("Stolberg", "Sachsen-Anhalt", "Deutschland", 51.5741, 10.9541, 5000, {}, {"Saxony-Anhalt"}, germany),
        place("Washington", "Washington, D.C.", "Vereinigte Staaten", 38.89511, -77.03637, 689545, {},
              {"District of Columbia"}, usa),
        place("Berlin", "Berlin", "Deutschland", 52.52437, 13.41053, 3426354, {}, {}, germany),
    });
}

}  // namespace

TEST(Gazetteer, FoldsCaseAccentsAndPunctuation)
{
    // Hyphens and brackets separate words and leave a single space, whereas an apostrophe vanishes
    // and joins its neighbours, so both spellings of L'Aquila give "laquila". The letter ß grows
    // to two letters, and text made only of punctuation folds to nothing.
    const std::vector<std::pair<QString, QString>> cases{
        {"Köln", "koln"},
        {"  KÖLN \n", "koln"},
        {"Nordrhein-Westfalen", "nordrhein westfalen"},
        {"Gießen", "giessen"},
        {"L’Aquila", "laquila"},
        {"L'Aquila", "laquila"},
        {"São Paulo", "sao paulo"},
        {"Łódź", "lodz"},
        {"Frankfurt (Oder)", "frankfurt oder"},
        {"İstanbul", "istanbul"},
        {"Washington, D.C.", "washington d c"},
        {"Ｂｅｒｌｉｎ", "berlin"},  // full-width letters
        {"?!, ...", ""},
        {"", ""},
    };
    for (const auto &[text, folded] : cases)
        EXPECT_EQ(Gazetteer::foldForMatching(text), folded) << text.toStdString();
}

TEST(Gazetteer, FindsPlacesByNameAreaAndCountry)
{
    const Gazetteer gazetteer = fixture();
    // A comma separates parts, yet it can also belong to a name or an area: "Stolberg, Rheinland"
    // is one name, and "Washington, D.C." is one area. Empty parts are skipped and area and
    // country may swap places, but each remaining part has to match, so "Aachen, Bayern" finds
    // nothing instead of falling back to Aachen.
    const std::vector<std::pair<QString, std::optional<size_t>>> cases{
        {"Köln", koeln},
        {"Cologne", koeln},
        {"koln", koeln},
        {"KÖLN", koeln},
        {"Aachen, Nordrhein-Westfalen, Deutschland", aachen},
        {"Aachen, North Rhine-Westphalia, Germany", aachen},
        {"Aachen,Deutschland", aachen},
        {"Aachen, DE", aachen},
        {"Aachen, Deutschland, Nordrhein-Westfalen", aachen},
        {"Aachen, , Deutschland,", aachen},
        {"Aachen, Bayern", std::nullopt},
        {"Aachen, Frankreich", std::nullopt},
        {"Aachen Deutschland", std::nullopt},
        {"Paris", parisFrance},  // the more populous namesake
        {"Paris, Texas", parisTexas},
        {"Paris, Vereinigte Staaten", parisTexas},
        {"Paris, Île-de-France Region, France", parisFrance},
        {"Stolberg", stolberg},
        {"Stolberg, Rheinland", stolberg},
        {"Stolberg, Rheinland, Nordrhein-Westfalen, Deutschland", stolberg},
        {"Stolberg, Sachsen-Anhalt", stolbergHarz},
        {"Washington, Washington, D.C., Vereinigte Staaten", washington},
        {"Washington, District of Columbia", washington},
        {"Washington, D.C.", std::nullopt},  // "D.C." alone names no area
        {"Berlin, Berlin, Deutschland", berlin},
        {"Berlin, Deutschland", berlin},
        {"Deutschland", std::nullopt},
        {"Atlantis", std::nullopt},
        {"", std::nullopt},
        {",,,", std::nullopt},
        {"Köln" + QString(",").repeated(40), std::nullopt},  // more parts than any place has
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(gazetteer.find(text), expected) << text.toStdString();
}

TEST(Gazetteer, NearestMatchesABruteForceScan)
{
    // Random places, with some near the poles and the date line where a plain latitude/longitude
    // grid goes wrong.
    std::mt19937 random(7);
    // With the fixed seed a failure can be repeated. The draws inside one call's arguments have no
    // fixed order, however, so another compiler may generate other places.
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180), edge(-0.5, 0.5);
    std::uniform_int_distribution<uint32_t> population(0, 1000);
    std::vector<GazetteerPlace> places;
    for (int i = 0; i < 3000; ++i)
        places.push_back(place(QString::number(i), {}, {}, latitude(random), longitude(random), population(random)));
    for (int i = 0; i < 200; ++i) {
        // Latitudes from 89.25 to 89.75, where places far apart in longitude are still close
        // together.
        places.push_back(place("pole", {}, {}, 89.5 + edge(random) / 2, longitude(random), population(random)));
        // Latitudes within 10 degrees of the equator and longitudes from 179.7 to 179.9 on either
        // side, so the nearest place often has a longitude of the opposite sign.
        places.push_back(place("line", {}, {}, edge(random) * 20, std::copysign(179.8, edge(random)) + edge(random) / 5,
                               population(random)));
    }
    places.push_back(place("twin", {}, {}, 10, 10, 5));
    places.push_back(place("twin", {}, {}, 10, 10, 9));  // equally near: the more populous
    const Gazetteer gazetteer(places);

    // The reference answer: the least distance wins, and within 1e-9 km the larger population.
    // While best is empty, bestDistance is infinite, so the first candidate passes on distance
    // alone and *best is not read.
    const auto bruteForce = [&](Coordinate c, double maxKilometres) {
        std::optional<size_t> best;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < gazetteer.size(); ++i) {
            const double d = Gazetteer::distanceKilometres(c, gazetteer.place(i).coordinate);
            if (d <= maxKilometres &&
                (d < bestDistance - 1e-9 || (std::abs(d - bestDistance) <= 1e-9 &&
                                             gazetteer.place(i).population > gazetteer.place(*best).population))) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    };

    // The twins' position, both poles, and the date line written as 180 and as -180, which are the
    // same meridian.
    std::vector<Coordinate> queries{{10, 10}, {90, 0}, {-90, 0}, {0, 180}, {0, -180}, {89.9, 45}};
    for (int i = 0; i < 1000; ++i)
        queries.push_back({latitude(random), longitude(random)});
    for (int i = 0; i < 200; ++i) {
        queries.push_back({89.5 + edge(random), longitude(random)});
        queries.push_back({edge(random) * 20, std::copysign(180.0 - std::abs(edge(random)) / 2, edge(random))});
    }
    for (const Coordinate c : queries) {
        // The largest limit exceeds half the Earth's circumference, about 20,000 km, so no place
        // is out of reach and a search has to give a result.
        for (const double maxKilometres : {50.0, 500.0, 30000.0}) {
            const auto expected = bruteForce(c, maxKilometres);
            const auto found = gazetteer.nearest(c, maxKilometres);
            ASSERT_EQ(found.has_value(), expected.has_value()) << c.latitude << "," << c.longitude;
            // A different index is accepted if both places are equally far away to within 1e-6 km,
            // which is one millimetre.
            if (found && *found != *expected) {
                // Equally near within rounding: both must be at the same distance.
                EXPECT_NEAR(Gazetteer::distanceKilometres(c, gazetteer.place(*found).coordinate),
                            Gazetteer::distanceKilometres(c, gazetteer.place(*expected).coordinate), 1e-6);
            }
        }
    }
    // The loop above would accept either twin, as their distances are equal. Only this line
    // requires the one with population 9.
    EXPECT_EQ(gazetteer.place(*gazetteer.nearest({10, 10}, 1)).population, 9u);
}

TEST(Gazetteer, NearestStopsAtTheDistanceLimit)
{
    const Gazetteer gazetteer({place("Mitte", {}, {}, 0, 0, 1), place("Ost", {}, {}, 0, 179.95, 1)});
    // One degree of longitude on the equator is about 111.2 km.
    const double kilometresPerDegree = Gazetteer::distanceKilometres({0, 0}, {0, 1});
    EXPECT_NEAR(kilometresPerDegree, 111.2, 0.1);
    // 49 km is about 0.441 degrees and 51 km about 0.459, so these two queries lie just inside and
    // just outside the 50 km limit.
    EXPECT_EQ(gazetteer.nearest({0, 49.0 / kilometresPerDegree}, 50), 0u);
    EXPECT_EQ(gazetteer.nearest({0, 51.0 / kilometresPerDegree}, 50), std::nullopt);
    EXPECT_EQ(gazetteer.nearest({0, -179.95}, 50), 1u);  // across the date line: 11 km
    // A negative limit excludes even a place at distance 0.
    EXPECT_EQ(gazetteer.nearest({0, 0}, -1), std::nullopt);
    EXPECT_EQ(gazetteer.nearest({std::nan(""), 0}, 50), std::nullopt);
    EXPECT_EQ(Gazetteer({}).nearest({0, 0}, 50), std::nullopt);
}

TEST(Gazetteer, LeavesOutPlacesWithInvalidCoordinates)
{
    const Gazetteer gazetteer({place("Nirgendwo", {}, {}, 95, 0, 1), place("Irgendwo", {}, {}, std::nan(""), 0, 1),
                               place("Hier", {}, {}, 1, 1, 1)});
    // Indices count the places that were kept: "Hier" was given third but is found at index 0.
    ASSERT_EQ(gazetteer.size(), 1u);
    EXPECT_EQ(gazetteer.find("Hier"), 0u);
    EXPECT_EQ(gazetteer.find("Nirgendwo"), std::nullopt);
}
