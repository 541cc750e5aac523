#include "platform/FaceHog.hpp"

#include "support/CpuIsa.hpp"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

// This file is compiled without contracting products and sums into fused operations (see
// src/CMakeLists.txt): the orientations must come out of dlib's own float arithmetic.

namespace orvalis {

namespace {

// dlib's constants, rounded from double to float as dlib rounds them.
const float kDirections[9][2] = {
    {float(1.0000), float(0.0000)},  {float(0.9397), float(0.3420)},  {float(0.7660), float(0.6428)},
    {float(0.500), float(0.8660)},   {float(0.1736), float(0.9848)},  {float(-0.1736), float(0.9848)},
    {float(-0.5000), float(0.8660)}, {float(-0.7660), float(0.6428)}, {float(-0.9397), float(0.3420)},
};
const float kEpsilon = float(0.0001), kTwoTenths = float(0.2), kTenth = float(0.1), kTextureScale = float(2 * 0.2357);

namespace sse {
constexpr int kLanes = 4;
#include "platform/FaceHogBody.inc"
}  // namespace sse

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr int kLanes = 8;
#include "platform/FaceHogBody.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2,prefer-vector-width=512")
namespace avx512 {
constexpr int kLanes = 16;
#include "platform/FaceHogBody.inc"
}  // namespace avx512
#pragma GCC pop_options

std::vector<HogVariant> supported()
{
    __builtin_cpu_init();
    std::vector<HogVariant> variants;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        variants.push_back({"AVX-512", avx512::extract, CpuIsa::avx512});
    if (__builtin_cpu_supports("avx2"))
        variants.push_back({"AVX2", avx2::extract, CpuIsa::avx2});
    variants.push_back({"SSE", sse::extract, CpuIsa::sse});
    return variants;
}

}  // namespace

const std::vector<HogVariant> &hogVariants()
{
    static const std::vector<HogVariant> variants = supported();
    return variants;
}

const HogVariant &chosenHogVariant()
{
    static const HogVariant &chosen = *std::find_if(hogVariants().begin(), hogVariants().end(),
                                                    [](const HogVariant &v) { return v.isa <= maxCpuIsa(); });
    return chosen;
}

void extractHog(const GreyView &image, int cellSize, int filterRows, int filterCols, HogBuffers &buffers,
                HogPlanes &out)
{
    chosenHogVariant().extract(image, cellSize, filterRows, filterCols, buffers, out);
}

}  // namespace orvalis
