/*
 * Checks the weights used for bilinear resizing along one axis. For each output sample, taps gives
 * the first input it reads and the weights from there on; bilinearWeights gives the same numbers
 * as a full matrix. Small cases are compared with fractions worked out by hand, and larger ones
 * with the rules that hold for any size.
 */
#include "services/siglip/Siglip2Resampling.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace orvalis;

namespace {
void expectTaps(int in, int out, const std::vector<Siglip2Resampling::Tap> &expected)
{
    const auto taps = Siglip2Resampling::taps(in, out);
    ASSERT_EQ(taps.size(), expected.size()) << in << " -> " << out;
    for (size_t i = 0; i < taps.size(); ++i) {
        EXPECT_EQ(taps[i].start, expected[i].start) << in << " -> " << out << " tap " << i;
        ASSERT_EQ(taps[i].weights.size(), expected[i].weights.size()) << in << " -> " << out << " tap " << i;
        for (size_t j = 0; j < taps[i].weights.size(); ++j)
            EXPECT_NEAR(taps[i].weights[j], expected[i].weights[j], 1e-6) << in << " -> " << out << " tap " << i;
    }
}
}  // namespace

TEST(Resampling, WorkedTaps)
{
    // Weights fall off linearly with the distance between sample centres, and a reduction widens
    // the reach by the scale. For 4 → 2 the first output is centred at 1.0 with reach 2; inputs at
    // 0.5, 1.5 and 2.5 weigh 0.75, 0.75 and 0.25, which divided by 1.75 gives 3/7, 3/7 and 1/7. In
    // 3 → 3 a neighbour of weight 0 still belongs to the tap.
    expectTaps(3, 3, {{0, {1, 0}}, {1, {1, 0}}, {2, {1}}});
    expectTaps(2, 4, {{0, {1}}, {0, {0.75f, 0.25f}}, {0, {0.25f, 0.75f}}, {1, {1}}});
    expectTaps(4, 2, {{0, {3 / 7.f, 3 / 7.f, 1 / 7.f}}, {1, {1 / 7.f, 3 / 7.f, 3 / 7.f}}});
    expectTaps(3, 2, {{0, {0.625f, 0.375f}}, {1, {0.375f, 0.625f}}});
}

TEST(Resampling, ReductionToOneSampleIsSymmetricAverage)
{
    const auto taps = Siglip2Resampling::taps(16, 1);
    ASSERT_EQ(taps.size(), 1u);
    const auto &w = taps[0].weights;
    EXPECT_EQ(taps[0].start, 0);
    ASSERT_EQ(w.size(), 16u);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6);
    for (size_t j = 0; j < 8; ++j)
        EXPECT_FLOAT_EQ(w[j], w[15 - j]);
    // The centre is 8 and the reach 16, so input 7 weighs 1 − 0.5/16 and input 0 weighs 1 −
    // 7.5/16; the sum of all is 12.
    EXPECT_NEAR(w[7], 0.0807, 1e-4);
    EXPECT_NEAR(w[0], 0.0443, 1e-4);
}

TEST(Resampling, EveryTapStaysInsideTheInputAndSumsToOne)
{
    for (int in : {1, 2, 7, 16, 31, 4032})
        for (int out : {1, 3, 16, 17, 288, 5000}) {
            for (const auto &tap : Siglip2Resampling::taps(in, out)) {
                ASSERT_GE(tap.start, 0);
                // The tap may end exactly at the last input but not pass it, because a reader
                // indexes the input by start plus offset.
                ASSERT_LE(tap.start + int(tap.weights.size()), in);
                ASSERT_NEAR(std::accumulate(tap.weights.begin(), tap.weights.end(), 0.0), 1.0, 1e-5)
                    << in << " -> " << out;
            }
        }
    EXPECT_THROW(Siglip2Resampling::taps(0, 4), std::invalid_argument);
    EXPECT_THROW(Siglip2Resampling::taps(4, 0), std::invalid_argument);
}

TEST(Resampling, DenseMatrix)
{
    // One row per output and one column per input, stored row by row, with zeros outside the tap.
    const auto m = Siglip2Resampling::bilinearWeights(4, 2);
    const std::vector<float> expected{3 / 7.f, 3 / 7.f, 1 / 7.f, 0, 0, 1 / 7.f, 3 / 7.f, 3 / 7.f};
    ASSERT_EQ(m.size(), expected.size());
    for (size_t i = 0; i < m.size(); ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
}
