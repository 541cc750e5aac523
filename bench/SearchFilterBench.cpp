// Encoding and decoding a smart-album filter against a bare JSON round trip of the same object.

#include "BenchSupport.hpp"

#include "models/SearchFilter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

using namespace orvalis;

// Both loops start from the same serialized text and run equally often, so the printed ratio
// compares a trip through SearchFilter with a plain parse and dump.
int main()
{
    SearchFilter filter;
    filter.query = QStringLiteral("Strand");
    filter.selectedTag = QStringLiteral("Urlaub");
    filter.minRating = 3;
    const std::string text = filter.toJsonText();
    // Repeats a very short operation so that one timed sample is long against clock jitter.
    constexpr int rounds = 20000;

    // Volatile writes make each result's size observable, so the compiler can't drop the round
    // trips.
    volatile size_t sink = 0;
    const double baseline = bench::medianSeconds([&] {
        for (int i = 0; i < rounds; ++i)
            sink = sink + nlohmann::json::parse(text).dump().size();
    });
    const double coded = bench::medianSeconds([&] {
        for (int i = 0; i < rounds; ++i)
            sink = sink + SearchFilter::fromJsonText(text).toJsonText().size();
    });
    bench::printRatio("SearchFilter JSON round trip vs bare JSON", coded, baseline);
    return 0;
}
