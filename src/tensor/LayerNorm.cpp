/*
 * Normalises a tensor over its last axis by treating it as contiguous rows and running the
 * selected row kernel on each. layerNorm checks sizes and allocates the result, then layerNormRows
 * does the work.
 */
#include "tensor/LayerNorm.hpp"

#include "tensor/RowKernels.hpp"

#include <stdexcept>

namespace orvalis::tensor {

void layerNormRows(const float *in, float *out, int64_t rows, int64_t width, const float *weight, const float *bias,
                   float epsilon)
{
    const auto norm = rowKernels().layerNorm;
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r)
        norm(in + r * width, out + r * width, width, weight, bias, epsilon);
}

Tensor layerNorm(const Tensor &x, const Tensor &weight, const Tensor &bias, float epsilon)
{
    const int64_t width = x.dim(-1);
    if (weight.size() != width || bias.size() != width)
        throw std::invalid_argument("layer norm: weight or bias does not match width " + std::to_string(width));
    auto out = Tensor::uninitialized(x.shape());
    // Guards the division that counts rows: shape [2, 3, 4] gives 24 / 4 = 6 rows.
    if (width > 0)
        layerNormRows(x.data(), out.mutableData(), x.size() / width, width, weight.data(), bias.data(), epsilon);
    return out;
}

}  // namespace orvalis::tensor
