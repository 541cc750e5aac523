#pragma once

// Image layers over [height, width, channels] row-major tensors (one picture, channels last):
// 2-D convolution as an im2col matrix fed to one cblas_sgemm, max and average pooling, and the
// per-channel affine (scale) layer. Padding is zeros. The loops run on the calling thread and
// the product on OpenBLAS's threads, so conv2d must not be called inside an OpenMP region.

#include "tensor/Tensor.hpp"

#include <cstdint>

namespace orvalis::tensor {

// Output size of a window sweep over `size` with `padding` zeros on both sides; 0 when the
// window does not fit once.
int64_t windowCount(int64_t size, int64_t window, int64_t stride, int64_t padding);

// x [H, W, Cin], filters [kh, kw, Cin, Cout], bias [Cout] or none. Same padding on all four
// sides. Throws std::invalid_argument on shapes that do not fit or a stride below 1.
Tensor conv2d(const Tensor &x, const Tensor &filters, const Tensor *bias, int64_t stride, int64_t padding);

// Windows of size × size with no padding (a "valid" sweep).
Tensor maxPool2d(const Tensor &x, int64_t size, int64_t stride);
Tensor avgPool2d(const Tensor &x, int64_t size, int64_t stride);

// x[..., c] = x[..., c] · scale[c] + shift[c], then max(0, ·) when relu is set.
void channelAffineInPlace(Tensor &x, const Tensor &scale, const Tensor &shift, bool relu);
void reluInPlace(Tensor &x);

// x [H, W, C] widened with zeros at the bottom, the right and after the last channel.
Tensor zeroExtend(const Tensor &x, int64_t height, int64_t width, int64_t channels);

// The mean over height and width: [H, W, C] → [C].
Tensor spatialMean(const Tensor &x);

}  // namespace orvalis::tensor
