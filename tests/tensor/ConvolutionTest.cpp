// The image layers against plain loops, over odd sizes, strides and paddings.

#include "tensor/Convolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace orvalis;
using tensor::Tensor;

namespace {

// Takes the generator by reference, so successive tensors continue one sequence and differ from
// each other, while the fixed seed in each test makes a run repeatable.
Tensor randomTensor(tensor::Shape shape, std::mt19937 &rng)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Tensor t(std::move(shape));
    for (int64_t i = 0; i < t.size(); ++i)
        t.mutableData()[i] = u(rng);
    return t;
}

// Positions outside the rows or columns read as zero, which is how the plain loops model padding;
// the channel is not checked. Values lie by row, column, channel: in a 9x7x3 tensor (1, 2, 1) is
// at (1 * 7 + 2) * 3 + 1 = 28.
float at(const Tensor &x, int64_t r, int64_t c, int64_t ch)
{
    if (r < 0 || c < 0 || r >= x.dim(0) || c >= x.dim(1))
        return 0.0f;
    return x.data()[(r * x.dim(1) + c) * x.dim(2) + ch];
}

struct ConvCase {
    int64_t h, w, cin, cout, k, stride, padding;
};

}  // namespace

TEST(Convolution, MatchesPlainLoopsOverShapes)
{
    std::mt19937 rng(7);
    // The last case has a 3x3 window over a single pixel, which fits through its padding alone: (1
    // + 2 - 3) / 1 + 1 = 1. With 8 rows, window 3 and stride 2 the final row is never covered.
    const ConvCase cases[] = {{9, 7, 3, 5, 3, 1, 1},  {15, 15, 3, 4, 7, 2, 0}, {8, 8, 6, 10, 3, 2, 0},
                              {5, 11, 2, 3, 3, 2, 0}, {4, 4, 1, 1, 3, 1, 1},   {1, 1, 4, 2, 3, 1, 1}};
    for (const ConvCase &c : cases) {
        const Tensor x = randomTensor({c.h, c.w, c.cin}, rng);
        const Tensor f = randomTensor({c.k, c.k, c.cin, c.cout}, rng);
        const Tensor b = randomTensor({c.cout}, rng);
        const Tensor y = tensor::conv2d(x, f, &b, c.stride, c.padding);
        // The division rounds down, so a window that does not fit completely is dropped: 15 rows
        // with window 7 and stride 2 give 8 / 2 + 1 = 5.
        const int64_t oh = (c.h + 2 * c.padding - c.k) / c.stride + 1;
        const int64_t ow = (c.w + 2 * c.padding - c.k) / c.stride + 1;
        // A wrong shape has to end the test here, since the loops below index the output by these
        // sizes.
        ASSERT_EQ(y.shape(), (tensor::Shape{oh, ow, c.cout})) << c.h << "x" << c.w << " k" << c.k;
        for (int64_t r = 0; r < oh; ++r)
            for (int64_t col = 0; col < ow; ++col)
                for (int64_t o = 0; o < c.cout; ++o) {
                    // Summed in double, so the reference adds little rounding of its own to the
                    // tolerance. The filter is applied unflipped, with the output channel varying
                    // fastest.
                    double sum = b.data()[o];
                    for (int64_t i = 0; i < c.k; ++i)
                        for (int64_t j = 0; j < c.k; ++j)
                            for (int64_t ch = 0; ch < c.cin; ++ch)
                                sum += double(at(x, r * c.stride + i - c.padding, col * c.stride + j - c.padding, ch)) *
                                       f.data()[((i * c.k + j) * c.cin + ch) * c.cout + o];
                    ASSERT_NEAR(y.data()[(r * ow + col) * c.cout + o], sum, 1e-4)
                        << c.h << "x" << c.w << " k" << c.k << " at " << r << "," << col << "," << o;
                }
    }
}

TEST(Convolution, PoolsOverValidWindows)
{
    std::mt19937 rng(3);
    const Tensor x = randomTensor({7, 6, 3}, rng);
    const Tensor mx = tensor::maxPool2d(x, 3, 2);
    const Tensor av = tensor::avgPool2d(x, 2, 2);
    // Window 3 with stride 2 turns 7x6 into 3x2; window 2 turns it into 3x3 and leaves the seventh
    // row unused.
    ASSERT_EQ(mx.shape(), (tensor::Shape{3, 2, 3}));
    ASSERT_EQ(av.shape(), (tensor::Shape{3, 3, 3}));
    for (int64_t r = 0; r < 3; ++r)
        for (int64_t c = 0; c < 2; ++c)
            for (int64_t ch = 0; ch < 3; ++ch) {
                // Starts far below the inputs, which lie between -1 and 1. A maximum is one of the
                // inputs, so it can be compared exactly.
                float best = -1e9f;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        best = std::max(best, at(x, r * 2 + i, c * 2 + j, ch));
                EXPECT_EQ(mx.data()[(r * 2 + c) * 3 + ch], best);
            }
    for (int64_t r = 0; r < 3; ++r)
        for (int64_t c = 0; c < 3; ++c)
            for (int64_t ch = 0; ch < 3; ++ch) {
                const double mean = (at(x, 2 * r, 2 * c, ch) + at(x, 2 * r + 1, 2 * c, ch) +
                                     at(x, 2 * r, 2 * c + 1, ch) + at(x, 2 * r + 1, 2 * c + 1, ch)) /
                                    4.0;
                EXPECT_NEAR(av.data()[(r * 3 + c) * 3 + ch], mean, 1e-6);
            }
}

TEST(Convolution, AffineExtendAndMean)
{
    Tensor x({1, 2, 2}, {1, -2, 3, 4});
    // Scale, shift, then cut at zero: channel 0 gives 1 * 2 - 1 = 1 and 3 * 2 - 1 = 5, channel 1
    // gives -2 + 0.5 = -1.5, cut to 0, and 4.5.
    tensor::channelAffineInPlace(x, Tensor({2}, {2, 1}), Tensor({2}, {-1, 0.5}), true);
    EXPECT_EQ(x.values(), (std::vector<float>{1, 0, 5, 4.5}));

    // The old values keep their row, column and channel, so 7 and 8 come first and the new third
    // channel and new pixels are zero.
    const Tensor wide = tensor::zeroExtend(Tensor({1, 1, 2}, {7, 8}), 2, 2, 3);
    EXPECT_EQ(wide.values(), (std::vector<float>{7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Averages over the pixels for each channel: (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4.
    EXPECT_EQ(tensor::spatialMean(Tensor({2, 1, 2}, {1, 2, 3, 6})).values(), (std::vector<float>{2, 4}));
}

TEST(Convolution, RefusesShapesThatDoNotFit)
{
    const Tensor x({4, 4, 3});
    // In turn: a filter for 2 input channels on an input with 3, a stride of 0, a bias of 5 values
    // for 4 output channels, and a pooling input without a channel dimension.
    EXPECT_THROW(tensor::conv2d(x, Tensor({3, 3, 2, 4}), nullptr, 1, 1), std::invalid_argument);
    EXPECT_THROW(tensor::conv2d(x, Tensor({3, 3, 3, 4}), nullptr, 0, 1), std::invalid_argument);
    const Tensor bias({5});
    EXPECT_THROW(tensor::conv2d(x, Tensor({3, 3, 3, 4}), &bias, 1, 1), std::invalid_argument);
    EXPECT_THROW(tensor::maxPool2d(Tensor({4, 4}), 2, 2), std::invalid_argument);
    // A window larger than the input gives an empty output, not a read past it.
    EXPECT_EQ(tensor::conv2d(Tensor({2, 2, 3}), Tensor({3, 3, 3, 4}), nullptr, 1, 0).size(), 0);
}
