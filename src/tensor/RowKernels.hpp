#pragma once

// Row kernels of the element-wise steps, in one variant per vector width; the widest the
// processor runs (and ORVALIS_MAX_CPU_ISA allows) is chosen once, when first used. All variants
// compute the same formulas.

#include "tensor/CpuIsa.hpp"

#include <cstdint>
#include <vector>

namespace orvalis::tensor {

struct RowKernels {
    const char *name;
    CpuIsa isa;
    // v[i] = gelu_tanh(v[i] + bias[i]); bias may be null.
    void (*gelu)(float *v, const float *bias, int64_t n);
    // v = softmax(v + mask); mask may be null.
    void (*softmax)(float *v, const float *mask, int64_t n);
    // out = (in − mean) / sqrt(variance + epsilon) · weight + bias.
    void (*layerNorm)(const float *in, float *out, int64_t n, const float *weight, const float *bias, float epsilon);
};

// The widest variant this processor runs within maxCpuIsa().
const RowKernels &rowKernels();
// Every variant this processor runs, widest first.
const std::vector<RowKernels> &rowKernelVariants();

}  // namespace orvalis::tensor
