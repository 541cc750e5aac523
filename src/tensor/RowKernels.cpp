#include "tensor/RowKernels.hpp"

#include "tensor/Gelu.hpp"

#include <cmath>
#include <cstring>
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

std::vector<RowKernels> supported()
{
    __builtin_cpu_init();
    std::vector<RowKernels> variants;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        variants.push_back({"AVX-512", avx512::geluRow, avx512::softmaxRow, avx512::layerNormRow});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        variants.push_back({"AVX2", avx2::geluRow, avx2::softmaxRow, avx2::layerNormRow});
    variants.push_back({"SSE", sse::geluRow, sse::softmaxRow, sse::layerNormRow});
    return variants;
}

}  // namespace

const std::vector<RowKernels> &rowKernelVariants()
{
    static const std::vector<RowKernels> variants = supported();
    return variants;
}

const RowKernels &rowKernels() { return rowKernelVariants().front(); }

}  // namespace orvalis::tensor
