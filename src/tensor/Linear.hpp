#pragma once

#include "tensor/Tensor.hpp"

namespace orvalis::tensor {

// x[..., in] · weightᵀ + bias with weight [out, in] as stored: y[..., out].
Tensor linear(const Tensor &x, const Tensor &weight, const Tensor *bias);
// The same followed by the tanh-approximated GELU, bias and GELU in one pass.
Tensor linearGelu(const Tensor &x, const Tensor &weight, const Tensor &bias);
// residual += x · weightᵀ + bias, in place.
void linearAddInto(const Tensor &x, const Tensor &weight, const Tensor &bias, Tensor &residual);

}  // namespace orvalis::tensor
