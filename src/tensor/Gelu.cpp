#include "tensor/Gelu.hpp"

#include <Eigen/Core>

namespace orvalis::tensor {

namespace {
template <typename Array> auto gelu(const Array &x)
{
    return 0.5f * x * (1.0f + (kSqrtTwoOverPi * (x + kGeluCubicCoefficient * x.cube())).tanh());
}
}  // namespace

void geluTanhInPlace(Tensor &x)
{
    float *data = x.mutableData();
    const int64_t n = x.size();
    constexpr int64_t block = 4096;
    const int64_t blocks = (n + block - 1) / block;
#pragma omp parallel for schedule(static) if (n > 16384)
    for (int64_t i = 0; i < blocks; ++i) {
        const int64_t begin = i * block;
        Eigen::Map<Eigen::ArrayXf> v(data + begin, std::min(block, n - begin));
        v = gelu(v);
    }
}

void biasGeluRowsInPlace(float *values, int64_t rows, int64_t width, const float *bias)
{
    const Eigen::Map<const Eigen::ArrayXf> b(bias, width);
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r) {
        Eigen::Map<Eigen::ArrayXf> v(values + r * width, width);
        v = gelu((v + b).eval());
    }
}

}  // namespace orvalis::tensor
