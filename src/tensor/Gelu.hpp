#pragma once

#include "tensor/Tensor.hpp"

namespace orvalis::tensor {

inline constexpr float kGeluCubicCoefficient = 0.044715f;
inline constexpr float kSqrtTwoOverPi = 0.7978845608028654f;  // √(2/π)

// 0.5 · x · (1 + tanh(√(2/π) · (x + 0.044715 · x³))), in place.
void geluTanhInPlace(Tensor &x);
// The same over `rows` rows of `width` values, adding `bias` (one value per column; none when null) first.
void biasGeluRowsInPlace(float *values, int64_t rows, int64_t width, const float *bias);

}  // namespace orvalis::tensor
