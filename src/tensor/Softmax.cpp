/*
 * Hands consecutive rows to the chosen softmax kernel, one call per row, spread over OpenMP
 * threads above 16384 values; the unmasked form is the masked one with a null mask.
 */
#include "tensor/Softmax.hpp"

#include "tensor/RowKernels.hpp"

namespace orvalis::tensor {

void softmaxRowsInPlace(float *values, int64_t rows, int64_t width)
{
    maskedSoftmaxRowsInPlace(values, rows, width, nullptr);
}

void maskedSoftmaxRowsInPlace(float *values, int64_t rows, int64_t width, const float *mask)
{
    if (width <= 0)
        return;
    const auto softmax = rowKernels().softmax;
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r)
        softmax(values + r * width, mask, width);
}

}  // namespace orvalis::tensor
