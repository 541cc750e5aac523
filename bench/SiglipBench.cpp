// One pass of each tower of the full so400m shape (random weights made in memory) against
// the same matrix products alone, replayed through cblas_sgemm in the same run. The ratio says
// what everything that is not a matrix product costs on top.

#include "BenchSupport.hpp"

#include "services/siglip/Siglip2Model.hpp"
#include "support/OpenBlas.hpp"
#include "tensor/Gemm.hpp"

#include <cblas.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace orvalis;
using tensor::Tensor;

namespace {

constexpr double kLimit = 1.25;

uint32_t hashValue(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return uint32_t(x);
}

// Uniform values in [-scale, scale], made in parallel.
Tensor randomTensor(const tensor::Shape &shape, float scale, uint64_t seed)
{
    Tensor t(shape);
    float *p = t.mutableData();
    const int64_t n = t.size();
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i)
        p[i] = (float(hashValue(seed * 0x9e3779b97f4a7c15ULL + uint64_t(i))) / 4294967295.0f * 2.0f - 1.0f) * scale;
    return t;
}

// Random weights for every parameter of a module; norms get weight 1 and bias 0.
void loadRandomWeights(tensor::Module &module)
{
    std::map<std::string, Tensor> weights;
    uint64_t seed = 1;
    for (const auto &[key, parameter] : module.namedParameters()) {
        const auto &shape = parameter->shape();
        const bool norm = key.find("norm") != std::string::npos;
        if (norm && key.size() > 6 && key.compare(key.size() - 6, 6, "weight") == 0) {
            Tensor ones(shape);
            std::fill_n(ones.mutableData(), ones.size(), 1.0f);
            weights.emplace(key, ones);
        } else if (norm) {
            weights.emplace(key, Tensor(shape));
        } else {
            const float scale = shape.size() == 2 ? 1.0f / std::sqrt(float(shape[1])) : 0.02f;
            weights.emplace(key, randomTensor(shape, scale, seed++));
        }
    }
    module.update(weights);
}

struct Range {
    const float *begin;
    const float *end;
};

// Replays recorded products: operands that are parameters are used where they are, the others
// come from scratch buffers of the same size.
class Replay {
public:
    Replay(std::vector<tensor::GemmCall> calls, tensor::Module &module) : calls_(std::move(calls))
    {
        for (const auto &[key, parameter] : module.namedParameters())
            parameters_.push_back({parameter->data(), parameter->data() + parameter->size()});
        size_t a = 0, b = 0, c = 0;
        for (const auto &call : calls_) {
            a = std::max(a, size_t((call.transposeA ? call.k : call.m) * call.lda));
            b = std::max(b, size_t((call.transposeB ? call.n : call.k) * call.ldb));
            c = std::max(c, size_t(call.m * call.ldc));
        }
        scratchA_.assign(a, 0.01f);
        scratchB_.assign(b, 0.01f);
        scratchC_.assign(c, 0.0f);
    }

    void run()
    {
        for (const auto &call : calls_)
            tensor::gemm(call.transposeA, call.transposeB, call.m, call.n, call.k, call.alpha,
                         isParameter(call.a) ? call.a : scratchA_.data(), call.lda,
                         isParameter(call.b) ? call.b : scratchB_.data(), call.ldb, call.beta, scratchC_.data(),
                         call.ldc);
    }

    double flops() const
    {
        double total = 0;
        for (const auto &call : calls_)
            total += 2.0 * double(call.m) * double(call.n) * double(call.k);
        return total;
    }

private:
    bool isParameter(const float *p) const
    {
        for (const Range &r : parameters_)
            if (p >= r.begin && p < r.end)
                return true;
        return false;
    }

    std::vector<tensor::GemmCall> calls_;
    std::vector<Range> parameters_;
    std::vector<float> scratchA_, scratchB_, scratchC_;
};

template <typename Pass> void measure(const char *name, tensor::Module &module, Pass &&pass)
{
    const auto start = std::chrono::steady_clock::now();
    pass();  // warm up: pages, caches, OpenMP team
    std::printf("    warm-up pass %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::vector<tensor::GemmCall> calls;
    {
        tensor::GemmTrace trace;
        pass();
        calls = trace.calls();
    }
    Replay replay(std::move(calls), module);
    replay.run();
    const double baseline = bench::medianSeconds([&] { replay.run(); });
    const double full = bench::medianSeconds([&] { pass(); });
    bench::printRatio(name, full, baseline, kLimit);
    std::printf("    %.1f GFLOP per pass; %.1f GFLOP/s in the tower, %.1f GFLOP/s in the products alone\n",
                replay.flops() / 1e9, replay.flops() / full / 1e9, replay.flops() / baseline / 1e9);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    openblas::checkBuild();
    std::printf("OpenBLAS kernel %s, %s build, %d OpenBLAS threads, %d OpenMP threads\n",
                openblas::coreName().c_str(), openblas::isOpenMPBuild() ? "OpenMP" : "not the OpenMP",
                openblas_get_num_threads(), omp_get_max_threads());

    const auto &configuration = Siglip2Configuration::so400mPatch16NaFlex;
    {
        Siglip2VisionModel vision(configuration.vision);
        loadRandomWeights(vision);
        const int64_t n = 256;
        const Tensor pixels = randomTensor({1, n, configuration.vision.patchDimension()}, 1.0f, 99);
        const std::vector<int32_t> mask(n, 1);
        measure("vision tower, 256 patches, vs its matrix products", vision,
                [&] { (void)vision(pixels, mask, {{16, 16}}); });
    }
    {
        Siglip2TextModel text(configuration.text);
        loadRandomWeights(text);
        std::vector<int32_t> ids(64);
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = int32_t(hashValue(i) % uint32_t(configuration.text.vocabularySize));
        measure("text tower, 64 tokens, vs its matrix products", text, [&] { (void)text(ids, 1, 64); });
    }
    return 0;
}
