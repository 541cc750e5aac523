/*
 * Applies the GELU row kernel in place, sharing blocks or rows among OpenMP threads once there are
 * more than 16384 values.
 */
#include "tensor/Gelu.hpp"

#include "tensor/RowKernels.hpp"

#include <algorithm>

namespace orvalis::tensor {

void geluTanhInPlace(Tensor &x)
{
    float *data = x.mutableData();
    const int64_t n = x.size();
    constexpr int64_t block = 4096;
    // Rounded up so the tail gets its own block: n = 10000 makes 3 blocks, the last holding 10000
    // - 8192 = 1808 values.
    const int64_t blocks = (n + block - 1) / block;
    const auto gelu = rowKernels().gelu;
#pragma omp parallel for schedule(static) if (n > 16384)
    for (int64_t i = 0; i < blocks; ++i) {
        const int64_t begin = i * block;
        gelu(data + begin, nullptr, std::min(block, n - begin));
    }
}

void biasGeluRowsInPlace(float *values, int64_t rows, int64_t width, const float *bias)
{
    const auto gelu = rowKernels().gelu;
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r)
        gelu(values + r * width, bias, width);
}

}  // namespace orvalis::tensor
