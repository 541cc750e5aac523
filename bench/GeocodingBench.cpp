// Offline geocoding: 10,000 reverse and 10,000 forward lookups through the service, per lookup,
// against a brute-force scan of the same gazetteer for the same queries.

#include "BenchSupport.hpp"

#include "services/geo/GeocodingService.hpp"
#include "services/geo/GeonamesGazetteer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using namespace orvalis;

namespace {

// Loads the gazetteer once, draws one set of random queries from its own places and times the
// service's reverse and forward lookups on them against plain scans over all places. perLookup
// gives the service's figure, main times the scans inline, and report prints the two side by side.
// Each timed lookup feeds the volatile sink, so the optimiser cannot drop the work. The last two
// loops put the same queries to the gazetteer directly, which shows how much of the service's time
// is its own.
constexpr int lookups = 10000;
// A scan visits every place for each query, so it runs on the first 200 queries only; dividing by
// this count keeps both figures per lookup.
constexpr int baselineLookups = 200;
// One millisecond, printed as 1000 us. Going over it changes the printed word but not the exit
// code.
constexpr double limitSeconds = 1e-3;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Median time per lookup of `count` calls of lookup(i), each run on a fresh service.
template <typename Fn> double perLookup(const std::shared_ptr<const Gazetteer> &gazetteer, int count, Fn lookup)
{
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        // The loader hands back the gazetteer already in memory, so no run pays for reading it
        // again.
        GeocodingService service([gazetteer] { return gazetteer; });
        service.reverseGeocode({0, 0}).waitForFinished();  // the first call loads
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            lookup(service, i);
        runs.push_back(seconds(start) / count);
    }
    std::sort(runs.begin(), runs.end());
    // With five sorted runs this is index 2, so two slow outliers do not move the figure.
    return runs[runs.size() / 2];
}

void report(const char *name, double perLookupSeconds, double baselinePerLookupSeconds)
{
    bench::printRatio(name, perLookupSeconds, baselinePerLookupSeconds);
    std::printf("    per lookup %.2f us (limit %.0f us: %s)\n", perLookupSeconds * 1e6, limitSeconds * 1e6,
                perLookupSeconds < limitSeconds ? "ok" : "OVER");
}

}  // namespace

int main()
{
    const auto loadStart = std::chrono::steady_clock::now();
    const std::shared_ptr<const Gazetteer> gazetteer = loadGeonamesGazetteer();
    std::printf("gazetteer: %zu places loaded in %.1f ms\n", gazetteer->size(), seconds(loadStart) * 1e3);

    std::mt19937 random(11);
    // The upper bound is inclusive, hence size() - 1, which needs a gazetteer with at least one
    // place.
    std::uniform_int_distribution<size_t> anyPlace(0, gazetteer->size() - 1);
    // In degrees: 0.2 of latitude is about 22 km, so queries fall near places rather than exactly
    // on them.
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::vector<Coordinate> positions;
    std::vector<QString> texts;
    for (int i = 0; i < lookups; ++i) {
        const Coordinate c = gazetteer->place(anyPlace(random)).coordinate;
        // Keeps the jittered point a valid coordinate: latitude 89.9 + 0.2 becomes 90, and
        // longitude 179.9 + 0.2 stops at 180 instead of wrapping round.
        positions.push_back({std::clamp(c.latitude + jitter(random), -90.0, 90.0),
                             std::clamp(c.longitude + jitter(random), -180.0, 180.0)});
        // Draws a second place, so texts[i] and positions[i] are unrelated.
        texts.push_back(GeocodingService::placeName(GeocodingService::placemark(gazetteer->place(anyPlace(random)))));
    }

    volatile size_t sink = 0;
    const double reverse = perLookup(gazetteer, lookups, [&](GeocodingService &service, int i) {
        // result() blocks until the answer is there, so lookups run one after another and the
        // figure is latency, not throughput.
        sink = sink + service.reverseGeocode(positions[i]).result().value_or(QString()).size();
    });
    const auto scanStart = std::chrono::steady_clock::now();
    for (int i = 0; i < baselineLookups; ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t p = 0; p < gazetteer->size(); ++p)
            best = std::min(best, Gazetteer::distanceKilometres(positions[i], gazetteer->place(p).coordinate));
        sink = sink + (best < GeocodingService::maximumReverseDistanceKilometres);
    }
    report("reverse lookup vs scan of every place", reverse, seconds(scanStart) / baselineLookups);

    const double forward = perLookup(gazetteer, lookups, [&](GeocodingService &service, int i) {
        sink = sink + service.geocode(texts[i]).result().has_value();
    });
    const auto compareStart = std::chrono::steady_clock::now();
    for (int i = 0; i < baselineLookups; ++i) {
        // The query is folded once, from the part before the first comma; the place names are
        // folded again at every comparison, and that cost is part of the baseline.
        const QString name = Gazetteer::foldForMatching(texts[i].section(u',', 0, 0));
        for (size_t p = 0; p < gazetteer->size(); ++p)
            sink = sink + (Gazetteer::foldForMatching(gazetteer->place(p).name) == name);
    }
    const double compare = seconds(compareStart) / baselineLookups;
    report("forward lookup vs name scan of every place", forward, compare);

    // The gazetteer alone, without the hop to the service's thread.
    const auto nearestStart = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
        sink = sink + gazetteer->nearest(positions[i], GeocodingService::maximumReverseDistanceKilometres).has_value();
    std::printf("    gazetteer nearest alone %.2f us\n", seconds(nearestStart) / lookups * 1e6);
    const auto findStart = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i)
        sink = sink + gazetteer->find(texts[i]).has_value();
    std::printf("    gazetteer find alone %.2f us\n", seconds(findStart) / lookups * 1e6);
    return 0;
}
