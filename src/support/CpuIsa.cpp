/*
 * Finds the widest vector extension level the kernels may use and describes the processor in
 * words. The level comes from the compiler's CPU checks, lowered by an environment variable if
 * set, and is worked out once per process. The description is read separately from /proc/cpuinfo
 * and has no influence on the level.
 */
#include "support/CpuIsa.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvalis {

namespace {
CpuIsa parseLimit(const char *text, CpuIsa fallback)
{
    if (!text || !*text)
        return fallback;
    std::string value(text);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // "AVX-512" and "avx_512" both become "avx512", and "sse4.2" becomes "sse42", which the prefix
    // test accepts.
    std::erase_if(value, [](char c) { return c == '-' || c == '_' || c == '.'; });
    if (value.starts_with("sse"))
        return CpuIsa::sse;
    if (value == "avx2")
        return CpuIsa::avx2;
    return fallback;  // "avx512" and anything unknown: no limit
}
}  // namespace

CpuIsa processorIsa()
{
    static const CpuIsa isa = [] {
        __builtin_cpu_init();
        // All four subsets are required; a processor with only some of them falls back to the avx2
        // test.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
            return CpuIsa::avx512;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return CpuIsa::avx2;
        return CpuIsa::sse;
    }();
    return isa;
}

CpuIsa maxCpuIsa()
{
    // min relies on the enum's order, narrowest first, so the variable can lower the level but not
    // raise it: avx512 on an avx2 processor stays avx2.
    static const CpuIsa isa = std::min(processorIsa(), parseLimit(std::getenv("ORVALIS_MAX_CPU_ISA"), CpuIsa::avx512));
    return isa;
}

const char *isaName(CpuIsa isa)
{
    switch (isa) {
    case CpuIsa::avx512:
        return "AVX-512";
    case CpuIsa::avx2:
        return "AVX2";
    case CpuIsa::sse:
        break;
    }
    return "SSE";
}

std::string processorDescription()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model, family, number, flags;
    const auto valueOf = [&line] {
        const auto colon = line.find(':');
        return colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    };
    // Stops at the first flags line, so only the first processor listed is read. The tab in
    // "model\t" keeps that line apart from "model name".
    while (flags.empty() && std::getline(cpuinfo, line)) {
        if (model.empty() && line.starts_with("model name"))
            model = valueOf();
        else if (family.empty() && line.starts_with("cpu family"))
            family = valueOf();
        else if (number.empty() && line.starts_with("model\t"))
            number = valueOf();
        else if (line.starts_with("flags"))
            flags = valueOf();
    }
    if (!family.empty())
        model += " (family " + family + " model " + number + ")";
    std::istringstream words(flags);
    std::string vector;
    for (std::string w; words >> w;)
        if (w.starts_with("sse4") || w == "avx" || w == "fma" || w == "f16c" || w.starts_with("avx2") ||
            w.starts_with("avx512") || w.starts_with("avx_") || w.starts_with("amx"))
            vector += (vector.empty() ? "" : " ") + w;
    return (model.empty() ? std::string("unknown processor") : model) + "; " +
           (vector.empty() ? std::string("SSE2 only") : vector);
}

}  // namespace orvalis
