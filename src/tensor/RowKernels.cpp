/*
 * Compiles one shared kernel body three times, in separate namespaces with 4, 8 and 16 lanes, the
 * wider two under their own instruction-set target. The variants go into a list built once, from
 * which rowKernels() picks the widest allowed by the cap.
 */
#include "tensor/RowKernels.hpp"

#include "tensor/Gelu.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace orvalis::tensor {

namespace {

namespace sse {
constexpr int kLanes = 4;
#include "tensor/RowKernelsBody.inc"
}  // namespace sse

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
constexpr int kLanes = 8;
#include "tensor/RowKernelsBody.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma,prefer-vector-width=512")
namespace avx512 {
constexpr int kLanes = 16;
#include "tensor/RowKernelsBody.inc"
}  // namespace avx512
#pragma GCC pop_options

// The order matters: rowKernels() takes the first entry within the limit. SSE is added
// unconditionally, so the list is never empty and back() is valid.
std::vector<RowKernels> supported()
{
    std::vector<RowKernels> variants;
    if (processorIsa() >= CpuIsa::avx512)
        variants.push_back({"AVX-512", CpuIsa::avx512, avx512::geluRow, avx512::softmaxRow, avx512::layerNormRow});
    if (processorIsa() >= CpuIsa::avx2)
        variants.push_back({"AVX2", CpuIsa::avx2, avx2::geluRow, avx2::softmaxRow, avx2::layerNormRow});
    variants.push_back({"SSE", CpuIsa::sse, sse::geluRow, sse::softmaxRow, sse::layerNormRow});
    return variants;
}

}  // namespace

const std::vector<RowKernels> &rowKernelVariants()
{
    static const std::vector<RowKernels> variants = supported();
    return variants;
}

const RowKernels &rowKernels()
{
    // std::cref keeps the lambda from returning a copy; the reference points into the static list.
    static const RowKernels &chosen = [] {
        for (const RowKernels &variant : rowKernelVariants())
            if (variant.isa <= maxCpuIsa())
                return std::cref(variant);
        return std::cref(rowKernelVariants().back());
    }();
    return chosen;
}

}  // namespace orvalis::tensor
