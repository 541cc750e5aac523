/*
 * Provides basic operations over whole float buffers: one returns a reordered copy, the others
 * modify their first argument.
 */
#include "tensor/Ops.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <stdexcept>

namespace orvalis::tensor {

Tensor swapFirstAxes(const Tensor &x)
{
    if (x.rank() != 3)
        throw std::invalid_argument("swapFirstAxes needs a rank-3 tensor, got " + shapeText(x.shape()));
    const int64_t a = x.dim(0), b = x.dim(1), c = x.dim(2);
    Tensor out({b, a, c});
    const float *in = x.data();
    float *o = out.mutableData();
#pragma omp parallel for schedule(static) if (x.size() > 16384)
    // Moves runs of c values from run i * b + j to run j * a + i: with a = 2 and b = 3, i = 1, j =
    // 0 goes from 3 to 1. Each j fills its own block, so threads never overlap.
    for (int64_t j = 0; j < b; ++j)
        for (int64_t i = 0; i < a; ++i)
            std::copy_n(in + (i * b + j) * c, c, o + (j * a + i) * c);
    return out;
}

void addInPlace(Tensor &a, const Tensor &b)
{
    if (a.shape() != b.shape())
        throw std::invalid_argument("add: shapes " + shapeText(a.shape()) + " and " + shapeText(b.shape()) + " differ");
    Eigen::Map<Eigen::ArrayXf>(a.mutableData(), a.size()) += Eigen::Map<const Eigen::ArrayXf>(b.data(), b.size());
}

void scaleInPlace(Tensor &x, float factor) { Eigen::Map<Eigen::ArrayXf>(x.mutableData(), x.size()) *= factor; }

}  // namespace orvalis::tensor
