#pragma once

// Benchmarks report a ratio against a baseline measured in the same process, so the figure
// holds on a noisy machine.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

namespace orvalis::bench {

// The one-minute load average, or a negative value when the system does not give it.
inline double loadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A machine counts as busy when other work keeps more than a quarter of its cores running.
inline bool isBusy(double load)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return load > double(cores) / 4;
}

// "load 1.23" with " (busy machine)" when it is, to stand beside a figure.
inline std::string loadNote()
{
    const double load = loadAverage();
    if (load < 0)
        return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f%s", load, isBusy(load) ? " (busy machine)" : "");
    return text;
}

// The processor's name as the kernel reports it, and whether it has AVX-512, to stand beside a
// figure.
inline std::string processorName()
{
    std::string name = "processor unknown";
    bool avx512 = false;
    if (FILE *info = std::fopen("/proc/cpuinfo", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, info)) {
            if (std::strncmp(line, "model name", 10) == 0 && std::strchr(line, ':')) {
                name = std::strchr(line, ':') + 2;
                while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                    name.pop_back();
            } else if (std::strncmp(line, "flags", 5) == 0) {
                avx512 = std::strstr(line, " avx512f") != nullptr;
                break;
            }
        }
        std::fclose(info);
    }
    return avx512 ? name + " (AVX-512)" : name;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    return median(std::move(times));
}

struct PairedSeconds {
    double work = 0;
    double baseline = 0;
};

// Medians of work and baseline run in turns (A B A B …), so that a change of load on a shared
// machine falls on both alike.
template <typename Work, typename Baseline>
PairedSeconds interleavedMedians(Work &&work, Baseline &&baseline, int repeats = 5)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < repeats; ++i) {
        a.push_back(medianSeconds(work, 1));
        b.push_back(medianSeconds(baseline, 1));
    }
    return {median(std::move(a)), median(std::move(b))};
}

inline void printRatio(const std::string &name, double seconds, double baselineSeconds, double limit = 0)
{
    const double ratio = seconds / baselineSeconds;
    std::printf("%-60s %10.3f ms  baseline %10.3f ms  ratio %7.3f", name.c_str(), seconds * 1e3, baselineSeconds * 1e3,
                ratio);
    if (limit > 0)
        std::printf("  (limit %.2f: %s)", limit, ratio <= limit ? "ok" : "OVER");
    std::printf("  %s\n", loadNote().c_str());
}

// Runs the event loop until condition() holds; false when it did not within the time.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs a coroutine to its end on this thread's event loop and gives its result.
template <typename T> T wait(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            result = co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

}  // namespace orvalis::bench
