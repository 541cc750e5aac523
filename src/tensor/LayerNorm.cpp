#include "tensor/LayerNorm.hpp"

#include <Eigen/Core>

#include <cmath>
#include <stdexcept>

namespace orvalis::tensor {

void layerNormRows(const float *in, float *out, int64_t rows, int64_t width, const float *weight, const float *bias,
                   float epsilon)
{
    using Row = Eigen::Map<const Eigen::ArrayXf>;
    const Row w(weight, width);
    const Row b(bias, width);
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    for (int64_t r = 0; r < rows; ++r) {
        const Row x(in + r * width, width);
        const double mean = x.cast<double>().sum() / double(width);
        const double variance = (x.cast<double>() - mean).square().sum() / double(width);
        const float inverse = float(1.0 / std::sqrt(variance + double(epsilon)));
        Eigen::Map<Eigen::ArrayXf> y(out + r * width, width);
        // Scale and offset in the same pass as the normalisation.
        y = (x - float(mean)) * inverse * w + b;
    }
}

Tensor layerNorm(const Tensor &x, const Tensor &weight, const Tensor &bias, float epsilon)
{
    const int64_t width = x.dim(-1);
    if (weight.size() != width || bias.size() != width)
        throw std::invalid_argument("layer norm: weight or bias does not match width " + std::to_string(width));
    Tensor out(x.shape());
    if (width > 0)
        layerNormRows(x.data(), out.mutableData(), x.size() / width, width, weight.data(), bias.data(), epsilon);
    return out;
}

}  // namespace orvalis::tensor
