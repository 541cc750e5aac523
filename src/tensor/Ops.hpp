#pragma once

#include "tensor/Tensor.hpp"

namespace orvalis::tensor {

// [a, b, c] → [b, a, c] (axis order 1, 0, 2).
Tensor swapFirstAxes(const Tensor &x);
// a += b, equal shapes.
void addInPlace(Tensor &a, const Tensor &b);
// x *= factor.
void scaleInPlace(Tensor &x, float factor);

}  // namespace orvalis::tensor
