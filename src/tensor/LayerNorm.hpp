#pragma once

#include "tensor/Tensor.hpp"

namespace orvalis::tensor {

// (x − mean) / √(variance + ε) · weight + bias over the last axis.
// weight and bias have the size of the last axis.
Tensor layerNorm(const Tensor &x, const Tensor &weight, const Tensor &bias, float epsilon);

// The same over `rows` rows of `width` values, from `in` to `out` (which may be equal).
void layerNormRows(const float *in, float *out, int64_t rows, int64_t width, const float *weight, const float *bias,
                   float epsilon);

}  // namespace orvalis::tensor
