#include "tensor/Softmax.hpp"

#include <Eigen/Core>

namespace orvalis::tensor {

void softmaxRowsInPlace(float *values, int64_t rows, int64_t width)
{
    maskedSoftmaxRowsInPlace(values, rows, width, nullptr);
}

void maskedSoftmaxRowsInPlace(float *values, int64_t rows, int64_t width, const float *mask)
{
    if (width <= 0)
        return;
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r) {
        Eigen::Map<Eigen::ArrayXf> x(values + r * width, width);
        if (mask)
            x += Eigen::Map<const Eigen::ArrayXf>(mask, width);
        const float max = x.maxCoeff();
        x = (x - max).exp();
        const double total = x.cast<double>().sum();
        x *= float(1.0 / total);
    }
}

}  // namespace orvalis::tensor
