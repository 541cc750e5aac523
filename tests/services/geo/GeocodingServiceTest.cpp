/*
 * Checks the geocoding service in both directions, from text to coordinate and from coordinate to
 * place name. Tests about real names use the installed gazetteer, which is loaded once and shared
 * because it is large. Tests about caching, rejected input and threads use a gazetteer of two
 * places that counts its loads, and read the service's lookup counter to tell a cached or refused
 * request from a real search. Each request's result() is read before it is compared.
 */
#include "services/geo/GeocodingService.hpp"
#include "services/geo/GeonamesGazetteer.hpp"
#include "testing/GazetteerPlaces.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to be declared
// where QString is, also when Qt is built inside a namespace of its own. Failures then show the
// text instead of single characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The installed gazetteer, loaded once for the whole test binary.
std::shared_ptr<const Gazetteer> systemGazetteer()
{
    // A local static is initialised once even if several threads arrive together.
    static const std::shared_ptr<const Gazetteer> gazetteer = loadGeonamesGazetteer();
    return gazetteer;
}

// A small gazetteer whose loads are counted.
struct CountingLoader {
    // The counter is shared with the lambda that loader() returns, so the test sees the loads made
    // inside the service, and the lambda stays valid even if this object goes first.
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

    GeocodingService::GazetteerLoader loader() const
    {
        return [loads = loads] {
            ++*loads;
            return std::make_shared<const Gazetteer>(std::vector<GazetteerPlace>{
                place("Paris", "Île-de-France", "Frankreich", 48.85341, 2.3488, 2138551),
                place("Köln", "Nordrhein-Westfalen", "Deutschland", 50.93333, 6.95, 963395),
            });
        };
    }
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

}  // namespace

TEST(GeocodingService, ComposesPlaceNamesInOrder)
{
    const QString koeln = QStringLiteral("Köln"), nrw = QStringLiteral("Nordrhein-Westfalen"),
                  germany = QStringLiteral("Deutschland"), berlin = QStringLiteral("Berlin");
    // An area equal to the city is left out, which gives "Berlin, Deutschland". A country equal to
    // the name stays, as the Monaco case below shows. Missing parts leave no stray comma, and with
    // no parts at all the name is empty.
    const std::vector<std::pair<Placemark, QString>> cases{
        {{koeln, nrw, germany}, "Köln, Nordrhein-Westfalen, Deutschland"},
        {{berlin, berlin, germany}, "Berlin, Deutschland"},
        {{std::nullopt, std::nullopt, germany}, "Deutschland"},
        {{std::nullopt, nrw, germany}, "Nordrhein-Westfalen, Deutschland"},
        {{koeln, std::nullopt, std::nullopt}, "Köln"},
        {{std::nullopt, std::nullopt, std::nullopt}, ""},
    };
    for (const auto &[placemark, expected] : cases)
        EXPECT_EQ(GeocodingService::placeName(placemark), expected);
    // A gazetteer place without area leaves the area out.
    EXPECT_EQ(GeocodingService::placeName(GeocodingService::placemark(place("Monaco", "", "Monaco", 43.7, 7.4, 1))),
              QStringLiteral("Monaco, Monaco"));
}

TEST(GeocodingService, GeocodesGermanAndEnglishNamesOffline)
{
    GeocodingService service([] { return systemGazetteer(); });
    // The 10 km tolerance allows for a gazetteer that puts a town's centre slightly elsewhere.
    // ASSERT_TRUE returns from this lambda only, so one name that is not found does not keep the
    // following ones from being checked.
    const auto near = [&](const QString &text, double latitude, double longitude) {
        const std::optional<Coordinate> found = service.geocode(text).result();
        ASSERT_TRUE(found) << text.toStdString();
        EXPECT_LT(Gazetteer::distanceKilometres(*found, {latitude, longitude}), 10) << text.toStdString();
    };
    near("Köln", 50.94, 6.96);
    near("Cologne", 50.94, 6.96);
    near("koln", 50.94, 6.96);
    near("Aachen, Nordrhein-Westfalen, Deutschland", 50.78, 6.08);
    near("Aachen, North Rhine-Westphalia, Germany", 50.78, 6.08);
    near("München", 48.14, 11.58);
    near("Munich, Bavaria", 48.14, 11.58);
    near("Lüttich", 50.63, 5.57);
    near("Liège", 50.63, 5.57);
    near("Liege", 50.63, 5.57);
    near("Brüssel", 50.85, 4.35);
    near("Bruxelles", 50.85, 4.35);
    near("Oostende", 51.22, 2.93);   // Dutch
    near("Brugge", 51.21, 3.22);     // Dutch
    near("Amsterdam", 52.37, 4.89);  // not the smaller one in New York
    near("Paris", 48.85, 2.35);
    near("Paris, Texas", 33.66, -95.56);
    // Both spellings must lead to exactly the same coordinate, without the tolerance used above,
    // and through either of the two calls.
    EXPECT_EQ(service.geocodeAddress(QStringLiteral("Gent")).result(),
              service.geocode(QStringLiteral("Ghent")).result());
    // An area that does not fit rules the place out, although the name alone would find it.
    EXPECT_FALSE(service.geocode(QStringLiteral("Aachen, Bayern")).result());
    EXPECT_FALSE(service.geocode(QStringLiteral("Nirgendwoheim")).result());
}

TEST(GeocodingService, ReverseGeocodesToGermanNames)
{
    // The positions are rounded and need not be those of a place. The answer is the name of the
    // nearest place within the service's distance limit.
    GeocodingService service([] { return systemGazetteer(); });
    EXPECT_EQ(service.reverseGeocode({50.94, 6.96}).result(), QStringLiteral("Köln, Nordrhein-Westfalen, Deutschland"));
    EXPECT_EQ(service.reverseGeocode({52.52, 13.40}).result(), QStringLiteral("Berlin, Deutschland"));
    EXPECT_EQ(service.reverseGeocode({48.86, 2.35}).result(), QStringLiteral("Paris, Île-de-France, Frankreich"));
    // The middle of the Atlantic is far from every place.
    EXPECT_EQ(service.reverseGeocode({35.0, -40.0}).result(), std::nullopt);
}

TEST(GeocodingService, ReverseResultsGeocodeBackToTheSamePlace)
{
    const std::shared_ptr<const Gazetteer> gazetteer = systemGazetteer();
    // The loop below would prove little, or nothing at all, with a tiny or empty gazetteer.
    ASSERT_GT(gazetteer->size(), 20000u);
    // Builds the name directly from the gazetteer with the service's static functions and distance
    // limit, which spares the loop a service request for each of more than 20,000 places.
    const auto nameAt = [&](Coordinate c) -> std::optional<QString> {
        const auto found = gazetteer->nearest(c, GeocodingService::maximumReverseDistanceKilometres);
        if (!found)
            return std::nullopt;
        return GeocodingService::placeName(GeocodingService::placemark(gazetteer->place(*found)));
    };
    // Every place's name leads back to the place itself, or to a namesake at least as populous in
    // the same country: some fifty places share name and area with a larger place.
    for (size_t i = 0; i < gazetteer->size(); ++i) {
        // With a limit of 0 only places at exactly this coordinate qualify. Several may share it,
        // and then nearest() settles on one of them, so the check goes on with that place, which
        // may not be number i.
        const size_t at = *gazetteer->nearest(gazetteer->place(i).coordinate, 0);
        const GazetteerPlace &place = gazetteer->place(at);
        const std::optional<QString> name = nameAt(place.coordinate);
        ASSERT_TRUE(name) << place.name.toStdString();
        const std::optional<size_t> back = gazetteer->find(*name);
        ASSERT_TRUE(back) << name->toStdString();
        if (*back == at)
            continue;
        const GazetteerPlace &other = gazetteer->place(*back);
        EXPECT_EQ(other.country, place.country) << name->toStdString();
        EXPECT_GE(other.population, place.population) << name->toStdString();
    }

    // And through the service, for positions between places.
    GeocodingService service([gazetteer] { return gazetteer; });
    // The coordinate that comes back is the place's own and not the position asked for. The names
    // are therefore compared: asking again at the place itself must give the same name.
    for (const Coordinate c : {Coordinate{50.8, 6.5}, Coordinate{51.2, 4.4}, Coordinate{-33.9, 151.2},
                               Coordinate{40.7, -74.0}, Coordinate{35.7, 139.7}}) {
        const std::optional<QString> name = service.reverseGeocode(c).result();
        ASSERT_TRUE(name);
        const std::optional<Coordinate> back = service.geocode(*name).result();
        ASSERT_TRUE(back) << name->toStdString();
        EXPECT_EQ(service.reverseGeocode(*back).result(), name);
    }
}

TEST(GeocodingService, CachesForwardResultsUnderTheTrimmedLowerCaseText)
{
    CountingLoader counting;
    GeocodingService service(counting.loader());
    const std::optional<Coordinate> paris = service.geocode(QStringLiteral("Paris")).result();
    ASSERT_TRUE(paris);
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 1);
    // Spaces, the line break and the letter case do not matter to the cache, so three requests for
    // Paris leave the counter at 1.
    EXPECT_EQ(service.geocode(QStringLiteral("  PARIS \n")).result(), paris);
    EXPECT_EQ(service.geocode(QStringLiteral("paris")).result(), paris);
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 1);
    // Lower-casing has to cover umlauts too: both spellings share one entry, and the pair adds a
    // single lookup.
    EXPECT_EQ(service.geocode(QStringLiteral("KÖLN")).result(), service.geocode(QStringLiteral("köln")).result());
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 2);

    // A miss is not cached: the next request asks again.
    EXPECT_FALSE(service.geocode(QStringLiteral("Atlantis")).result());
    EXPECT_FALSE(service.geocode(QStringLiteral("Atlantis")).result());
    // Two lookups so far plus one for each of the two misses.
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 4);
    // Reverse results are not cached either.
    EXPECT_EQ(service.reverseGeocode({48.86, 2.35}).result(), service.reverseGeocode({48.86, 2.35}).result());
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 6);
    // The gazetteer is loaded for the first lookup and then kept for the other five.
    EXPECT_EQ(counting.loads->load(), 1);
}

TEST(GeocodingService, RejectsBadInputWithoutALookup)
{
    CountingLoader counting;
    GeocodingService service(counting.loader());
    // Besides blank text this covers text made only of punctuation, which is not empty after
    // trimming but holds nothing to search for.
    for (const QString &text :
         {QString(), QStringLiteral("   "), QStringLiteral("\n\t"), QStringLiteral(" ?!, ... "), QStringLiteral(",")})
        EXPECT_EQ(service.geocode(text).result(), std::nullopt) << text.toStdString();
    // NaN needs cases of its own: it compares false with both bounds, so a test for "below the
    // minimum or above the maximum" would let it through.
    for (const Coordinate c : {Coordinate{90.5, 0}, Coordinate{-91, 0}, Coordinate{0, 180.5}, Coordinate{0, -181},
                               Coordinate{notANumber, 0}, Coordinate{0, notANumber}, Coordinate{infinite, 0}})
        EXPECT_EQ(service.reverseGeocode(c).result(), std::nullopt) << c.latitude << "," << c.longitude;
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 0);
    EXPECT_EQ(counting.loads->load(), 0);  // nor even a load
    // The edges of the valid range are valid.
    EXPECT_EQ(service.reverseGeocode({90, 180}).result(), std::nullopt);
    // Neither of the two places is near the pole, so the result is empty here as well. Only the
    // counter shows that this position was accepted and looked up, unlike the ones above.
    EXPECT_EQ(service.gazetteerLookupCountForTesting(), 1);
}

TEST(GeocodingService, ReportsAGazetteerThatCannotLoadAndLoadsItOnce)
{
    auto loads = std::make_shared<std::atomic<int>>(0);
    // Loading succeeds here but yields no places, while the loader of the second service throws.
    // Both must end in an empty result and a message, and the exception must not reach the caller.
    GeocodingService empty([loads]() -> std::shared_ptr<const Gazetteer> {
        ++*loads;
        return std::make_shared<const Gazetteer>(std::vector<GazetteerPlace>{});
    });
    GeocodingService broken([]() -> std::shared_ptr<const Gazetteer> { throw std::runtime_error("kaputt"); });

    // The capture has to span all four requests, as their messages go to standard output. Reading
    // each result before the next request starts keeps the lines in order.
    testing::internal::CaptureStdout();
    EXPECT_EQ(empty.geocode(QStringLiteral("  Köln ")).result(), std::nullopt);
    EXPECT_EQ(empty.reverseGeocode({50.94, 6.96}).result(), std::nullopt);
    EXPECT_EQ(empty.geocode(QStringLiteral("Köln")).result(), std::nullopt);
    EXPECT_EQ(broken.geocode(QStringLiteral("Paris")).result(), std::nullopt);
    const std::string printed = testing::internal::GetCapturedStdout();

    // Each failed request prints its own line, even when the load failed earlier. The text is
    // shown trimmed but in its original case: "  Köln " appears as 'Köln'.
    EXPECT_EQ(QString::fromStdString(printed),
              QStringLiteral(
                  "Geocoding-Hinweis für 'Köln': Das Ortsverzeichnis enthält keine Orte.\n"
                  "Reverse-Geocoding-Hinweis: Das Ortsverzeichnis enthält keine Orte.\n"
                  "Geocoding-Hinweis für 'Köln': Das Ortsverzeichnis enthält keine Orte.\n"
                  "Geocoding-Hinweis für 'Paris': Das Ortsverzeichnis konnte nicht geladen werden: kaputt\n"));
    // Three requests share one load, so an empty gazetteer is remembered and not loaded again.
    EXPECT_EQ(loads->load(), 1);
}

TEST(GeocodingService, AnswersCallersOnManyThreads)
{
    CountingLoader counting;
    GeocodingService service(counting.loader());
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Neighbouring threads start with opposite directions and then alternate, so
                // forward and reverse requests overlap from the outset. In all, 8 threads make 50
                // requests each, 400 together.
                const bool forward = (i + t) % 2 == 0;
                if (forward ? !service.geocode(QStringLiteral("Köln")).result()
                            : service.reverseGeocode({48.86, 2.35}).result() !=
                                  QStringLiteral("Paris, Île-de-France, Frankreich"))
                    ++wrong;
            }
        });
    }
    // The threads use the service and the counter by reference, so they must finish before either
    // is read or destroyed. Destroying a std::thread that was not joined would also end the
    // program.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The first requests may arrive on several threads at once, and still only one of them may
    // load.
    EXPECT_EQ(counting.loads->load(), 1);
}

TEST(GeocodingService, SharedServiceUsesTheInstalledGazetteer)
{
    // Comparing addresses shows that both calls return the same object and not equal copies.
    EXPECT_EQ(&GeocodingService::shared(), &GeocodingService::shared());
    EXPECT_EQ(GeocodingService::shared().reverseGeocode({50.7766, 6.0834}).result(),
              QStringLiteral("Aachen, Nordrhein-Westfalen, Deutschland"));
}
