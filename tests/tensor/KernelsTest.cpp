// The fast kernels against plain loops with double accumulation, over shapes with odd widths.

#include "tensor/Attention.hpp"
#include "tensor/Gelu.hpp"
#include "tensor/LayerNorm.hpp"
#include "tensor/Layers.hpp"
#include "tensor/Linear.hpp"
#include "tensor/Ops.hpp"
#include "tensor/PackedWeight.hpp"
#include "tensor/RowKernels.hpp"

#include "testing/SafetensorsWriter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <functional>

using namespace orvalis;
using tensor::Tensor;

namespace {
std::mt19937 rng(42);

// The tolerance is absolute for expected values up to 1 in size and relative above that: with
// 1e-3, an expected 300 may be off by 0.3 and an expected 0.01 by 0.001. A failed ASSERT returns
// from this helper alone, so the calling test goes on with its next check.
void expectClose(const std::vector<double> &expected, const Tensor &actual, double tolerance, const std::string &what)
{
    ASSERT_EQ(int64_t(expected.size()), actual.size()) << what;
    const float *a = actual.data();
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(a[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i]))) << what << " at " << i;
}

// The tanh form of GELU, not the one with the error function. An input of 0 gives 0, 1 gives about
// 0.8412, and large negative inputs approach 0.
double geluReference(double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x))); }

// The weight holds one row of in values per output. Leading axes of x are folded into rows, so its
// size has to be a multiple of in: a 2 by 3 input with in 3 gives 2 rows.
std::vector<double> linearReference(const Tensor &x, const Tensor &w, const Tensor &b)
{
    const int64_t in = w.dim(1), out = w.dim(0), rows = x.size() / in;
    std::vector<double> y(size_t(rows * out));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < out; ++o) {
            double sum = b.data()[o];
            for (int64_t i = 0; i < in; ++i)
                sum += double(x.data()[r * in + i]) * w.data()[o * in + i];
            y[size_t(r * out + o)] = sum;
        }
    return y;
}
}  // namespace

TEST(Kernels, LinearVariantsMatchPlainLoops)
{
    struct Case {
        int64_t rows, in, out;
    };
    struct Way {
        const char *name;
        std::function<Tensor(const Tensor &)> store, gelu;
        std::function<void(const Tensor &, Tensor &)> addInto;
    };
    for (const Case c : {Case{1, 1, 1}, Case{3, 7, 5}, Case{17, 33, 9}, Case{64, 128, 257}, Case{300, 96, 80}}) {
        const std::string shape = std::to_string(c.rows) + "x" + std::to_string(c.in) + "->" + std::to_string(c.out);
        const Tensor w = test::randomTensor({c.out, c.in}, rng);
        const Tensor b = test::randomTensor({c.out}, rng);
        // The layer packs its weight on loading; the same layer then serves several row counts.
        tensor::LinearLayer layer(c.in, c.out);
        layer.update({{"weight", w}, {"bias", b}});
        EXPECT_TRUE(layer.isPacked()) << shape;
        // Both ways face the same references: the free functions take the weight as it is, the
        // layer its packed form. The lambdas capture by reference, so they must not outlive this
        // iteration.
        const Way ways[] = {
            {"plain", [&](const Tensor &x) { return tensor::linear(x, w, &b); },
             [&](const Tensor &x) { return tensor::linearGelu(x, w, b); },
             [&](const Tensor &x, Tensor &r) { tensor::linearAddInto(x, w, b, r); }},
            {"layer", [&](const Tensor &x) { return layer(x); }, [&](const Tensor &x) { return layer.gelu(x); },
             [&](const Tensor &x, Tensor &r) { layer.addInto(x, r); }},
        };
        for (const Way &way : ways)
            for (const int64_t rows : {c.rows, c.rows + 2}) {
                const std::string what = std::string(way.name) + " " + shape + " rows " + std::to_string(rows);
                const Tensor x = test::randomTensor({rows, c.in}, rng);
                const auto reference = linearReference(x, w, b);
                expectClose(reference, way.store(x), 1e-5, what);

                std::vector<double> gelu = reference;
                for (double &v : gelu)
                    v = geluReference(v);
                expectClose(gelu, way.gelu(x), 1e-5, what + " gelu");

                Tensor residual = test::randomTensor({rows, c.out}, rng);
                std::vector<double> sum = reference;
                // The expected sum is taken before the call, since addInto writes its result over
                // residual. Random starting contents expose a kernel that overwrites instead of
                // adding.
                for (size_t i = 0; i < sum.size(); ++i)
                    sum[i] += residual.data()[i];
                way.addInto(x, residual);
                expectClose(sum, residual, 1e-5, what + " residual");
            }
    }
    // The input has 3 columns where the weight wants 5; the free function and the layer both have
    // to refuse that.
    const Tensor x({2, 3});
    const Tensor w({4, 5});
    EXPECT_THROW(tensor::linear(x, w, nullptr), std::invalid_argument);
    tensor::LinearLayer layer(5, 4);
    layer.update({{"weight", w}, {"bias", Tensor({4})}});
    EXPECT_THROW(layer(x), std::invalid_argument);
    EXPECT_THROW(layer.gelu(x), std::invalid_argument);
}

TEST(Kernels, LayerNormAndSoftmaxMatchPlainLoops)
{
    // Width 1 has variance 0, so the normalised value is 0 and the result is just the bias;
    // epsilon keeps the division defined.
    for (int64_t width : {1, 2, 7, 31, 1152}) {
        const int64_t rows = 5;
        // An offset far from zero shows a one-pass variance losing precision.
        Tensor x = test::randomTensor({rows, width}, rng);
        // The square of 300 is 90000, where neighbouring floats are about 0.008 apart, so
        // subtracting a squared mean from a mean of squares would lose much of a small variance.
        for (int64_t i = 0; i < x.size(); ++i)
            x.mutableData()[i] += 300.0f;
        const Tensor w = test::randomTensor({width}, rng);
        const Tensor b = test::randomTensor({width}, rng);
        std::vector<double> expected;
        for (int64_t r = 0; r < rows; ++r) {
            double mean = 0, variance = 0;
            for (int64_t i = 0; i < width; ++i)
                mean += x.data()[r * width + i];
            mean /= double(width);
            for (int64_t i = 0; i < width; ++i)
                variance += std::pow(x.data()[r * width + i] - mean, 2);
            variance /= double(width);
            for (int64_t i = 0; i < width; ++i)
                expected.push_back((x.data()[r * width + i] - mean) / std::sqrt(variance + 1e-6) * w.data()[i] +
                                   b.data()[i]);
        }
        expectClose(expected, tensor::layerNorm(x, w, b, 1e-6f), 1e-3, "layer norm width " + std::to_string(width));

        Tensor s = test::randomTensor({rows, width}, rng, 20.0f);
        std::vector<double> softmax;
        for (int64_t r = 0; r < rows; ++r) {
            // Subtracting the maximum keeps the ratios but makes the largest exponential 1, so
            // total is at least 1 and cannot overflow. The start of -1e300 lies below every finite
            // float.
            double max = -1e300, total = 0;
            for (int64_t i = 0; i < width; ++i)
                max = std::max<double>(max, s.data()[r * width + i]);
            for (int64_t i = 0; i < width; ++i)
                total += std::exp(s.data()[r * width + i] - max);
            for (int64_t i = 0; i < width; ++i)
                softmax.push_back(std::exp(s.data()[r * width + i] - max) / total);
        }
        for (int64_t r = 0; r < rows; ++r)
            tensor::rowKernels().softmax(s.mutableData() + r * width, nullptr, width);
        expectClose(softmax, s, 1e-5, "softmax width " + std::to_string(width));
    }
}

// Every instruction-set variant, not only the one the machine picks, on rows whose widths end
// in every tail length, with large arguments (exp clamped) and a mask.
TEST(Kernels, EveryRowKernelVariantMatchesPlainLoops)
{
    for (const tensor::RowKernels &kernels : tensor::rowKernelVariants())
        for (int64_t width : {1, 3, 15, 16, 17, 33, 257}) {
            const std::string what = std::string(kernels.name) + " width " + std::to_string(width);
            const Tensor x = test::randomTensor({width}, rng, 12.0f);
            const Tensor bias = test::randomTensor({width}, rng);
            Tensor mask = test::randomTensor({width}, rng);
            // Adding -1e9 drives this position's exponential to 0. At width 1 it is the only
            // position, so the maximum is about -1e9 as well, the difference is 0 and the expected
            // probability is 1.
            mask.mutableData()[width / 2] = -1e9f;

            Tensor gelu = x.clone();
            kernels.gelu(gelu.mutableData(), bias.data(), width);
            std::vector<double> expected;
            // The bias goes in before the activation, not after it.
            for (int64_t i = 0; i < width; ++i)
                expected.push_back(geluReference(double(x.data()[i]) + bias.data()[i]));
            expectClose(expected, gelu, 1e-5, what + " gelu");

            Tensor softmax = x.clone();
            kernels.softmax(softmax.mutableData(), mask.data(), width);
            double max = -1e300, total = 0;
            for (int64_t i = 0; i < width; ++i)
                max = std::max(max, double(x.data()[i]) + mask.data()[i]);
            for (int64_t i = 0; i < width; ++i)
                total += std::exp(double(x.data()[i]) + mask.data()[i] - max);
            expected.clear();
            for (int64_t i = 0; i < width; ++i)
                expected.push_back(std::exp(double(x.data()[i]) + mask.data()[i] - max) / total);
            expectClose(expected, softmax, 1e-5, what + " softmax");

            Tensor norm({width});
            // The mask array serves as the scale here, so one factor is -1e9. Where that makes a
            // result of 5e8, the relative tolerance allows it to be off by 5e5.
            kernels.layerNorm(x.data(), norm.mutableData(), width, mask.data(), bias.data(), 1e-6f);
            double mean = 0, variance = 0;
            for (int64_t i = 0; i < width; ++i)
                mean += x.data()[i] / double(width);
            for (int64_t i = 0; i < width; ++i)
                variance += std::pow(x.data()[i] - mean, 2) / double(width);
            expected.clear();
            for (int64_t i = 0; i < width; ++i)
                expected.push_back((x.data()[i] - mean) / std::sqrt(variance + 1e-6) * mask.data()[i] + bias.data()[i]);
            expectClose(expected, norm, 1e-3, what + " layer norm");
        }
}

// ORVALIS_MAX_CPU_ISA caps the row kernels and oneDNN's products alike (ctest runs this file
// once more with the cap at AVX2).
TEST(Kernels, InstructionSetCapHolds)
{
    // The cap may lower the instruction set but not lift it above what the processor has, and the
    // row kernels in use have to sit exactly at it.
    EXPECT_LE(tensor::maxCpuIsa(), tensor::processorIsa());
    EXPECT_EQ(tensor::rowKernels().isa, tensor::maxCpuIsa());
    const auto packed = tensor::PackedWeight::pack(test::randomTensor({48, 32}, rng));
    ASSERT_TRUE(packed);
    const std::string kernel = packed->kernelFor(16, tensor::PackedWeight::Output::gelu);
    if (tensor::maxCpuIsa() < tensor::CpuIsa::avx512) {
        EXPECT_EQ(kernel.find("avx512"), std::string::npos) << kernel;
    }
    // oneDNN puts ref in the names of its plain fallback implementations, so finding it would mean
    // the packed product runs without a tuned kernel.
    EXPECT_EQ(kernel.find("ref"), std::string::npos) << kernel;
}

// The expected values come from a file, not from geluReference, so a mistake in the formula shared
// by kernels and reference would show here.
TEST(Kernels, GeluMatchesTorch)
{
    std::ifstream file(ORVALIS_FIXTURES_DIR "/siglip_torch_reference.json");
    ASSERT_TRUE(file) << "fixture missing";
    const auto fixture = nlohmann::json::parse(file)["gelu"];
    const auto input = fixture["input"].get<std::vector<float>>();
    const auto output = fixture["output"].get<std::vector<double>>();
    Tensor x({int64_t(input.size())}, input);
    tensor::geluTanhInPlace(x);
    expectClose(output, x, 1e-5, "gelu");
}

// Heads that do not divide among the threads are split into blocks of queries, the last one shorter.
TEST(Kernels, AttentionOnStridedOperandsWithMask)
{
    struct Case {
        int64_t batch, queries, keys, heads, dim;
        int threads;
    };
    const int before = omp_get_max_threads();
    // Batch times heads is 4 on 2 threads, 3 on 2 and 6 on 4: the first divides evenly, the others
    // do not.
    for (const Case c : {Case{2, 3, 5, 2, 3, 2}, Case{1, 70, 33, 3, 8, 2}, Case{2, 70, 33, 3, 8, 4}}) {
        omp_set_num_threads(c.threads);
        const int64_t batch = c.batch, queries = c.queries, keys = c.keys, heads = c.heads, dim = c.dim;
        const int64_t width = heads * dim;
        // Keys and values interleaved in one buffer of row stride 2 · width, as the fused head uses them.
        const Tensor q = test::randomTensor({batch, queries, width}, rng, 2.0f);
        const Tensor kv = test::randomTensor({batch, keys, 2 * width}, rng, 2.0f);
        std::vector<float> mask(size_t(batch * keys), 0.0f);
        // Masks keys 3 and 4 of the last batch entry, so a case needs at least 5 keys. In the
        // first case these are indices 8 and 9, and batch entry 0 stays unmasked.
        mask[size_t((batch - 1) * keys + 3)] = mask[size_t((batch - 1) * keys + 4)] = -1e9f;
        Tensor out({batch, queries, width});
        tensor::multiHeadAttention({q.data(), width}, {kv.data(), 2 * width}, {kv.data() + width, 2 * width},
                                   out.mutableData(), batch, queries, keys, heads, dim, mask.data());

        std::vector<double> expected(size_t(out.size()));
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t h = 0; h < heads; ++h)
                for (int64_t i = 0; i < queries; ++i) {
                    std::vector<double> scores(static_cast<size_t>(keys));
                    double max = -1e300, total = 0;
                    for (int64_t j = 0; j < keys; ++j) {
                        // The mask value is added once per key, the same for all heads and
                        // queries. The dot product is not divided by the square root of dim, so
                        // the kernel is expected to give unscaled attention.
                        double s = mask[size_t(b * keys + j)];
                        for (int64_t d = 0; d < dim; ++d)
                            s += double(q.data()[(b * queries + i) * width + h * dim + d]) *
                                 kv.data()[(b * keys + j) * 2 * width + h * dim + d];
                        scores[size_t(j)] = s;
                        max = std::max(max, s);
                    }
                    // One pass replaces each score by its exponential and adds it up; the value
                    // loop below relies on that replacement.
                    for (double &s : scores)
                        total += (s = std::exp(s - max));
                    for (int64_t d = 0; d < dim; ++d) {
                        double sum = 0;
                        for (int64_t j = 0; j < keys; ++j)
                            sum +=
                                scores[size_t(j)] / total * kv.data()[(b * keys + j) * 2 * width + width + h * dim + d];
                        expected[size_t((b * queries + i) * width + h * dim + d)] = sum;
                    }
                }
        expectClose(expected, out, 1e-5,
                    "attention, " + std::to_string(queries) + " queries on " + std::to_string(c.threads) + " threads");
    }
    // The thread setting outlives the test, so it is put back for those that follow. A mismatch
    // does not skip this line, because a failed ASSERT leaves only expectClose.
    omp_set_num_threads(before);
}

TEST(Kernels, ShapeOperations)
{
    const Tensor x({2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Entry (i, j) moves to (j, i) and the last axis stays together: the pair 6, 7 goes from (1,
    // 0) to (0, 1).
    const Tensor swapped = tensor::swapFirstAxes(x);
    EXPECT_EQ(swapped.shape(), (tensor::Shape{3, 2, 2}));
    EXPECT_EQ(swapped.values(), (std::vector<float>{0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11}));
    // The -1 is worked out from the rest: 12 values over 4 columns give 3 rows.
    EXPECT_EQ(x.reshaped({-1, 4}).shape(), (tensor::Shape{3, 4}));
    EXPECT_EQ(x.reshaped({-1, 4}).data(), x.data()) << "a reshape shares the storage";
    // 12 values do not divide by 5, and two unknown sizes have no single answer.
    EXPECT_THROW(x.reshaped({5, -1}), std::invalid_argument);
    EXPECT_THROW(x.reshaped({-1, -1}), std::invalid_argument);
    // A placeholder has a shape but no storage, so asking for its data throws instead of returning
    // a null pointer.
    EXPECT_THROW(Tensor::placeholder({2, 2}).data(), std::logic_error);
}
