#pragma once

// Benchmarks report a ratio against a baseline measured in the same process, so the figure
// holds on a noisy machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace orvalis::bench {

// Median wall time of fn over `repeats` runs, in seconds.
template <typename Fn> double medianSeconds(Fn &&fn, int repeats = 5)
{
    std::vector<double> times;
    times.reserve(repeats);
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void printRatio(const std::string &name, double seconds, double baselineSeconds, double limit = 0)
{
    const double ratio = seconds / baselineSeconds;
    std::printf("%-60s %10.3f ms  baseline %10.3f ms  ratio %7.3f", name.c_str(), seconds * 1e3,
                baselineSeconds * 1e3, ratio);
    if (limit > 0)
        std::printf("  (limit %.2f: %s)", limit, ratio <= limit ? "ok" : "OVER");
    std::printf("\n");
}

}  // namespace orvalis::bench
