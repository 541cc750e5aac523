/*
 * Image layers for one [H, W, C] picture, written as plain loops except for the convolution's
 * sums, which go to gemm. windowCount sets the output size of convolution and pooling alike, and
 * both pools share one window loop that takes the reduction as a parameter. The functions that
 * return a tensor check their shapes before they allocate it; the in-place ones overwrite their
 * argument. No state is kept between calls.
 */
#include "tensor/Convolution.hpp"

#include "tensor/Gemm.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvalis::tensor {

namespace {

void requireImage(const Tensor &x, const char *what)
{
    if (x.rank() != 3)
        throw std::invalid_argument(std::string(what) + ": input " + shapeText(x.shape()) + " is not [H, W, C]");
}

// Calls reduce once per output pixel with the window's top-left corner and the address of that
// pixel's c channels, all of which reduce must write. Only whole windows are counted, so reduce
// needs no bounds checks: h = 5 with size 2 and stride 2 gives oh = 2, covering rows 0-1 and 2-3,
// and row 4 is left out.
template <typename Reduce> Tensor pool(const Tensor &x, int64_t size, int64_t stride, const char *what, Reduce reduce)
{
    requireImage(x, what);
    if (size < 1 || stride < 1)
        throw std::invalid_argument(std::string(what) + ": window and stride must be positive");
    const int64_t h = x.dim(0), w = x.dim(1), c = x.dim(2);
    const int64_t oh = windowCount(h, size, stride, 0), ow = windowCount(w, size, stride, 0);
    Tensor y({oh, ow, c});
    const float *in = x.data();
    float *out = y.mutableData();
    for (int64_t r = 0; r < oh; ++r)
        for (int64_t col = 0; col < ow; ++col)
            reduce(in, w, c, r * stride, col * stride, size, out + (r * ow + col) * c);
    return y;
}

}  // namespace

int64_t windowCount(int64_t size, int64_t window, int64_t stride, int64_t padding)
{
    const int64_t span = size + 2 * padding;
    // Also keeps a zero stride away from the division below.
    if (stride < 1 || window < 1 || span < window)
        return 0;
    // The division drops a last partial step: size 8, window 3, stride 2 and padding 1 give span
    // 10 and 7 / 2 + 1 = 4.
    return (span - window) / stride + 1;
}

Tensor conv2d(const Tensor &x, const Tensor &filters, const Tensor *bias, int64_t stride, int64_t padding)
{
    requireImage(x, "conv2d");
    if (filters.rank() != 4 || filters.dim(2) != x.dim(2) || stride < 1 || padding < 0)
        throw std::invalid_argument("conv2d: filters " + shapeText(filters.shape()) + " do not fit input " +
                                    shapeText(x.shape()));
    const int64_t h = x.dim(0), w = x.dim(1), cin = x.dim(2);
    const int64_t kh = filters.dim(0), kw = filters.dim(1), cout = filters.dim(3);
    if (bias && bias->size() != cout)
        throw std::invalid_argument("conv2d: bias " + shapeText(bias->shape()) + " does not fit " +
                                    std::to_string(cout));
    const int64_t oh = windowCount(h, kh, stride, padding), ow = windowCount(w, kw, stride, padding);
    Tensor y({oh, ow, cout});
    // A window that does not fit yields an empty tensor, not an error.
    if (oh == 0 || ow == 0 || cout == 0)
        return y;
    // Floats per patch, and the inner dimension of the product. The patch matrix grows quickly: 3
    // × 3 filters over 64 channels take 576 floats per output pixel, so a 100 × 100 output needs
    // 5,760,000 floats, about 23 MB.
    const int64_t k = kh * kw * cin;
    const int64_t rows = oh * ow;
    // One row of the patch matrix per output pixel, laid out [kh, kw, Cin] like the filters.
    std::vector<float> patches(size_t(rows * k));
    const float *in = x.data();
    for (int64_t r = 0; r < oh; ++r) {
        for (int64_t col = 0; col < ow; ++col) {
            float *row = patches.data() + (r * ow + col) * k;
            for (int64_t i = 0; i < kh; ++i) {
                // Source row in the unpadded picture. It is negative in the top padding (padding
                // 1, r = 0, i = 0 gives -1) and h or more in the bottom one; sx works the same way
                // for columns.
                const int64_t sy = r * stride + i - padding;
                for (int64_t j = 0; j < kw; ++j) {
                    const int64_t sx = col * stride + j - padding;
                    float *dst = row + (i * kw + j) * cin;
                    if (sy < 0 || sy >= h || sx < 0 || sx >= w)
                        std::fill(dst, dst + cin, 0.0f);
                    else
                        std::copy_n(in + (sy * w + sx) * cin, cin, dst);
                }
            }
        }
    }
    float *out = y.mutableData();
    // With a bias, each output pixel starts as the bias and beta = 1 adds the product to it.
    // Without one, beta = 0 makes the product overwrite out.
    if (bias) {
        const float *b = bias->data();
        for (int64_t r = 0; r < rows; ++r)
            std::copy_n(b, cout, out + r * cout);
    }
    // Cout is the filters' last dimension, so their data already reads as a [k, cout] matrix and
    // needs no rearranging. This holds only while the patches keep the same [kh, kw, Cin] order.
    gemm(false, false, rows, cout, k, 1.0f, patches.data(), k, filters.data(), cout, bias ? 1.0f : 0.0f, out, cout);
    return y;
}

Tensor maxPool2d(const Tensor &x, int64_t size, int64_t stride)
{
    return pool(x, size, stride, "maxPool2d",
                [](const float *in, int64_t w, int64_t c, int64_t y0, int64_t x0, int64_t n, float *out) {
                    // Starting from minus infinity, not 0, lets a window of negative values keep
                    // its true maximum: -3 and -1 give -1.
                    std::fill(out, out + c, -std::numeric_limits<float>::infinity());
                    for (int64_t i = 0; i < n; ++i)
                        for (int64_t j = 0; j < n; ++j) {
                            const float *p = in + ((y0 + i) * w + x0 + j) * c;
                            for (int64_t ch = 0; ch < c; ++ch)
                                out[ch] = std::max(out[ch], p[ch]);
                        }
                });
}

Tensor avgPool2d(const Tensor &x, int64_t size, int64_t stride)
{
    return pool(x, size, stride, "avgPool2d",
                [](const float *in, int64_t w, int64_t c, int64_t y0, int64_t x0, int64_t n, float *out) {
                    std::fill(out, out + c, 0.0f);
                    for (int64_t i = 0; i < n; ++i)
                        for (int64_t j = 0; j < n; ++j) {
                            const float *p = in + ((y0 + i) * w + x0 + j) * c;
                            for (int64_t ch = 0; ch < c; ++ch)
                                out[ch] += p[ch];
                        }
                    // Every window is full, so the divisor is the same for each: size 2 scales the
                    // sums by 0.25.
                    const float inverse = 1.0f / float(n * n);
                    for (int64_t ch = 0; ch < c; ++ch)
                        out[ch] *= inverse;
                });
}

void channelAffineInPlace(Tensor &x, const Tensor &scale, const Tensor &shift, bool relu)
{
    // A tensor of rank 0 counts as having no channels, which also avoids asking it for a last
    // dimension.
    const int64_t c = x.rank() ? x.dim(-1) : 0;
    if (scale.size() != c || shift.size() != c)
        throw std::invalid_argument("channelAffine: scale " + shapeText(scale.shape()) + " does not fit " +
                                    shapeText(x.shape()));
    // All dimensions but the last are flattened, so x may have another rank than 3: [2, 3, 4] is 6
    // pixels of 4 channels.
    const int64_t pixels = c ? x.size() / c : 0;
    float *p = x.mutableData();
    const float *s = scale.data(), *t = shift.data();
    for (int64_t i = 0; i < pixels; ++i)
        for (int64_t ch = 0; ch < c; ++ch) {
            const float v = p[i * c + ch] * s[ch] + t[ch];
            p[i * c + ch] = relu ? std::max(v, 0.0f) : v;
        }
}

void reluInPlace(Tensor &x)
{
    float *p = x.mutableData();
    for (int64_t i = 0; i < x.size(); ++i)
        p[i] = std::max(p[i], 0.0f);
}

Tensor zeroExtend(const Tensor &x, int64_t height, int64_t width, int64_t channels)
{
    requireImage(x, "zeroExtend");
    const int64_t h = x.dim(0), w = x.dim(1), c = x.dim(2);
    if (height < h || width < w || channels < c)
        throw std::invalid_argument("zeroExtend: " + shapeText(x.shape()) + " is larger than the target");
    if (height == h && width == w && channels == c)
        return x;
    Tensor y({height, width, channels});
    const float *in = x.data();
    float *out = y.mutableData();
    // Writes only the region x covers; the added rows, columns and channels rely on a new Tensor
    // holding zeros. Source and target step differently: going from width 2 and 3 channels to
    // width 4 and 5 channels, pixel (0, 1) moves from offset 3 to offset 5.
    for (int64_t r = 0; r < h; ++r)
        for (int64_t col = 0; col < w; ++col)
            std::copy_n(in + (r * w + col) * c, c, out + (r * width + col) * channels);
    return y;
}

Tensor spatialMean(const Tensor &x)
{
    requireImage(x, "spatialMean");
    const int64_t pixels = x.dim(0) * x.dim(1), c = x.dim(2);
    // Summed in double, because a float total over many pixels would lose small terms.
    std::vector<double> sums(size_t(c), 0.0);
    const float *in = x.data();
    for (int64_t i = 0; i < pixels; ++i)
        for (int64_t ch = 0; ch < c; ++ch)
            sums[size_t(ch)] += in[i * c + ch];
    Tensor y({c});
    float *out = y.mutableData();
    // A picture without pixels gives 0 instead of the NaN of 0 / 0.
    for (int64_t ch = 0; ch < c; ++ch)
        out[ch] = pixels ? float(sums[size_t(ch)] / double(pixels)) : 0.0f;
    return y;
}

}  // namespace orvalis::tensor
