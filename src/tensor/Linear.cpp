/*
 * Computes linear products on the plain weight with gemm, then applies the bias in a separate pass
 * over the rows. The three entry points share check, which rejects misfits before any output is
 * written and supplies the sizes for the product.
 */
#include "tensor/Linear.hpp"

#include "tensor/Gelu.hpp"
#include "tensor/Gemm.hpp"

#include <Eigen/Core>

#include <stdexcept>

namespace orvalis::tensor {

namespace {
struct Sizes {
    int64_t rows, in, out;
};

Sizes check(const Tensor &x, const Tensor &weight, const Tensor *bias)
{
    if (weight.rank() != 2 || x.rank() < 1 || x.dim(-1) != weight.dim(1))
        throw std::invalid_argument("linear: input " + shapeText(x.shape()) + " does not fit weight " +
                                    shapeText(weight.shape()));
    if (bias && bias->size() != weight.dim(0))
        throw std::invalid_argument("linear: bias " + shapeText(bias->shape()) + " does not fit weight " +
                                    shapeText(weight.shape()));
    const int64_t in = weight.dim(1);
    // Leading axes collapse into one row count: x [2, 5, 8] with weight [3, 8] gives 80 / 8 = 10
    // rows, in 8 and out 3.
    return {in ? x.size() / in : 0, in, weight.dim(0)};
}

Shape outputShape(const Tensor &x, int64_t out)
{
    Shape shape = x.shape();
    shape.back() = out;
    return shape;
}

void addBiasRows(float *y, int64_t rows, int64_t width, const float *bias)
{
    const Eigen::Map<const Eigen::ArrayXf> b(bias, width);
#pragma omp parallel for schedule(static) if (rows * width > 16384)
    // Each iteration touches only its own row, so threads need no locking.
    for (int64_t r = 0; r < rows; ++r)
        Eigen::Map<Eigen::ArrayXf>(y + r * width, width) += b;
}
}  // namespace

Tensor linear(const Tensor &x, const Tensor &weight, const Tensor *bias)
{
    const Sizes s = check(x, weight, bias);
    auto y = Tensor::uninitialized(outputShape(x, s.out));
    // The weight is stored [out, in], hence the transpose flag and its row stride of in. The
    // factor 0 before y makes the product overwrite the uninitialised values.
    gemm(false, true, s.rows, s.out, s.in, 1.0f, x.data(), s.in, weight.data(), s.in, 0.0f, y.mutableData(), s.out);
    if (bias)
        addBiasRows(y.mutableData(), s.rows, s.out, bias->data());
    return y;
}

Tensor linearGelu(const Tensor &x, const Tensor &weight, const Tensor &bias)
{
    const Sizes s = check(x, weight, &bias);
    auto y = Tensor::uninitialized(outputShape(x, s.out));
    gemm(false, true, s.rows, s.out, s.in, 1.0f, x.data(), s.in, weight.data(), s.in, 0.0f, y.mutableData(), s.out);
    biasGeluRowsInPlace(y.mutableData(), s.rows, s.out, bias.data());
    return y;
}

void linearAddInto(const Tensor &x, const Tensor &weight, const Tensor &bias, Tensor &residual)
{
    const Sizes s = check(x, weight, &bias);
    // The whole shape must match, not just the element count, and the test precedes the first
    // write to residual.
    if (residual.shape() != outputShape(x, s.out))
        throw std::invalid_argument("linear: residual " + shapeText(residual.shape()) + " does not fit");
    // The factor 1 before residual keeps its old values, so the product and then the bias are
    // added on top.
    gemm(false, true, s.rows, s.out, s.in, 1.0f, x.data(), s.in, weight.data(), s.in, 1.0f, residual.mutableData(),
         s.out);
    addBiasRows(residual.mutableData(), s.rows, s.out, bias.data());
}

}  // namespace orvalis::tensor
