// One pass of each tower of the full so400m shape (random weights made in memory) against
// the same matrix products alone, replayed through the same kernels in the same run. The ratio
// says what everything that is not a matrix product costs on top. The products' rate is set
// against this machine's fused multiply-add peak, timed here for each vector width the products
// use. ORVALIS_MAX_CPU_ISA=avx2 runs the AVX2 kernels on a processor with AVX-512.

#include "BenchSupport.hpp"
#include "KernelChoice.hpp"
#include "RandomTower.hpp"

#include "services/siglip/Siglip2Model.hpp"
#include "support/OpenBlas.hpp"
#include "tensor/CpuIsa.hpp"
#include "tensor/Gemm.hpp"
#include "tensor/PackedWeight.hpp"
#include "tensor/RowKernels.hpp"

#include <cblas.h>
#include <dnnl.hpp>
#include <immintrin.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace orvalis;
using tensor::Tensor;

namespace {

constexpr double kLimit = 1.25;

// Twelve independent chains of fused multiply-adds, enough to fill every FMA unit's pipeline.
#define ORVALIS_FMA_CHAINS(Vector, fma, splat)                                                                         \
    Vector a0 = splat(0.1f), a1 = splat(0.2f), a2 = splat(0.3f), a3 = splat(0.4f), a4 = splat(0.5f), a5 = splat(0.6f), \
           a6 = splat(0.7f), a7 = splat(0.8f), a8 = splat(0.9f), a9 = splat(1.0f), a10 = splat(1.1f),                  \
           a11 = splat(1.2f);                                                                                          \
    const Vector m = splat(0.999999f), c = splat(1e-7f);                                                               \
    for (long i = 0; i < iterations; ++i) {                                                                            \
        a0 = fma(a0, m, c), a1 = fma(a1, m, c), a2 = fma(a2, m, c), a3 = fma(a3, m, c);                                \
        a4 = fma(a4, m, c), a5 = fma(a5, m, c), a6 = fma(a6, m, c), a7 = fma(a7, m, c);                                \
        a8 = fma(a8, m, c), a9 = fma(a9, m, c), a10 = fma(a10, m, c), a11 = fma(a11, m, c);                            \
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));                             \
    }                                                                                                                  \
    const Vector total = ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)) + ((a8 + a9) + (a10 + a11));                \
    return total[0];

[[gnu::target("avx2,fma")]] float fmaChains256(long iterations)
{
    ORVALIS_FMA_CHAINS(__m256, _mm256_fmadd_ps, _mm256_set1_ps)
}
[[gnu::target("avx512f")]] float fmaChains512(long iterations)
{
    ORVALIS_FMA_CHAINS(__m512, _mm512_fmadd_ps, _mm512_set1_ps)
}
#undef ORVALIS_FMA_CHAINS

// The best of several timed runs of the chains on `threads` threads at once, in GFLOP/s.
double fmaPeak(tensor::CpuIsa isa, int threads)
{
    const int lanes = isa == tensor::CpuIsa::avx512 ? 16 : 8;
    constexpr long iterations = 2'000'000;
    double best = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        float sink = 0;
#pragma omp parallel num_threads(threads) reduction(+ : sink)
        sink += isa == tensor::CpuIsa::avx512 ? fmaChains512(iterations) : fmaChains256(iterations);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sink == 0.5f)  // keeps the chains' results alive
            std::printf(" ");
        best = std::max(best, 2.0 * lanes * 12 * double(iterations) * threads / seconds / 1e9);
    }
    return best;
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
        scratchCSize_ = c;
        scratchC_.assign(c * size_t(omp_get_max_threads()), 0.0f);
    }

    void run()
    {
        for (size_t i = 0; i < calls_.size();) {
            size_t end = i + 1;
            if (calls_[i].concurrent)
                while (end < calls_.size() && calls_[end].concurrent)
                    ++end;
            if (end == i + 1) {
                replay(calls_[i], scratchC_.data());
            } else {
                // Products that ran beside each other in a parallel region do so here too, each
                // into its own scratch.
#pragma omp parallel for schedule(static)
                for (size_t j = i; j < end; ++j)
                    replay(calls_[j], scratchC_.data() + size_t(omp_get_thread_num()) * scratchCSize_);
            }
            i = end;
        }
    }

    // Every kernel the products ran on, with the products and the share of the work each took.
    std::string kernels() const
    {
        std::map<std::string, std::pair<int, double>> uses;
        for (const auto &call : calls_) {
            auto &use = uses[kernelOf(call)];
            ++use.first;
            use.second += flopsOf(call);
        }
        std::string text;
        for (const auto &[name, use] : uses) {
            char share[96];
            std::snprintf(share, sizeof share, " (%d products, %.0f %% of the work)", use.first,
                          100 * use.second / flops());
            text += (text.empty() ? "" : "; ") + name + share;
        }
        return text;
    }

    // The seconds the products would take at the peaks given, each at its kernel's vector width.
    double secondsAtPeak(double peak256, double peak512) const
    {
        double seconds = 0;
        for (const auto &call : calls_) {
            const bool wide = call.packed ? bench::oneDnnIsa() == tensor::CpuIsa::avx512
                                          : bench::openBlasIsa() == tensor::CpuIsa::avx512;
            seconds += flopsOf(call) / ((wide ? peak512 : peak256) * 1e9);
        }
        return seconds;
    }

    double flops() const
    {
        double total = 0;
        for (const auto &call : calls_)
            total += flopsOf(call);
        return total;
    }

private:
    static double flopsOf(const tensor::GemmCall &call)
    {
        return 2.0 * double(call.m) * double(call.n) * double(call.k);
    }

    static std::string kernelOf(const tensor::GemmCall &call)
    {
        if (call.packed)
            return "oneDNN " + call.packed->kernelFor(call.m, tensor::PackedWeight::Output(call.packedOutput));
        return "OpenBLAS " + openblas::coreName() + (call.concurrent ? ", one thread a product" : "");
    }

    void replay(const tensor::GemmCall &call, float *c) const
    {
        if (call.packed) {
            (void)call.packed->apply(scratchA_.data(), call.m, scratchB_.data(), c,
                                     tensor::PackedWeight::Output(call.packedOutput));
            return;
        }
        tensor::gemm(call.transposeA, call.transposeB, call.m, call.n, call.k, call.alpha,
                     isParameter(call.a) ? call.a : scratchA_.data(), call.lda,
                     isParameter(call.b) ? call.b : scratchB_.data(), call.ldb, call.beta, c, call.ldc);
    }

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
    size_t scratchCSize_ = 0;
};

template <typename Pass> void measure(const char *name, tensor::Module &module, Pass &&pass)
{
    const auto start = std::chrono::steady_clock::now();
    pass();  // warm up: pages, caches, OpenMP team
    std::printf("    warm-up pass %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
    const int threads = omp_get_max_threads();
    const double peak256 = fmaPeak(tensor::CpuIsa::avx2, threads);
    const double peak512 =
        tensor::processorIsa() == tensor::CpuIsa::avx512 ? fmaPeak(tensor::CpuIsa::avx512, threads) : 0;
    std::printf("    %.1f GFLOP per pass; %.1f GFLOP/s in the tower, %.1f GFLOP/s in the products alone, "
                "%.0f %% of the FMA peak at the products' vector widths (target 70 %% at all cores' threads; %s)\n",
                replay.flops() / 1e9, replay.flops() / full / 1e9, replay.flops() / baseline / 1e9,
                100 * replay.secondsAtPeak(peak256, peak512) / baseline, bench::loadNote().c_str());
    std::printf("    FMA peak timed here at %d threads: AVX2 %.0f GFLOP/s (%.1f a thread)", threads, peak256,
                peak256 / threads);
    if (peak512 > 0)
        std::printf(", AVX-512 %.0f GFLOP/s (%.1f a thread)", peak512, peak512 / threads);
    std::printf("\n    product kernels: %s\n", replay.kernels().c_str());
}

// The kernels one pass of a tower's products runs on.
template <typename Tower> void printProductKernels(const char *name)
{
    Tower tower;
    tower.run();
    std::vector<tensor::GemmCall> calls;
    {
        tensor::GemmTrace trace;
        tower.run();
        calls = trace.calls();
    }
    std::printf("%s tower's product kernels: %s\n", name, Replay(std::move(calls), tower.model).kernels().c_str());
}

}  // namespace

// "pass vision|text THREADS PASSES": only the median seconds of that many passes of one tower
// after a warm-up pass, for the side-by-side script.
int passOnly(const std::string &tower, int threads, int passes)
{
    omp_set_num_threads(threads);
    const auto timePasses = [passes](const auto &towerModel) {
        towerModel.run();
        std::printf("%.4f\n", bench::medianSeconds([&] { towerModel.run(); }, passes));
    };
    if (tower == "vision")
        timePasses(bench::RandomVisionTower());
    else
        timePasses(bench::RandomTextTower());
    return 0;
}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::string(argv[1]) == "pass")
        return passOnly(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "kernels") {
        // "kernels vision|text": the lines that tie the side-by-side script's figures to code paths.
        (void)tensor::rowKernels();
        bench::printKernelChoice(std::string("row kernels ") + tensor::rowKernels().name);
        if (std::string(argv[2]) == "vision")
            printProductKernels<bench::RandomVisionTower>("vision");
        else
            printProductKernels<bench::RandomTextTower>("text");
        return 0;
    }
    openblas::checkBuild();
    bench::printKernelChoice(std::string("row kernels ") + tensor::rowKernels().name);

    {
        bench::RandomVisionTower vision;
        measure("vision tower, 256 patches, vs its matrix products", vision.model, [&] { vision.run(); });
    }
    {
        bench::RandomTextTower text;
        measure("text tower, 64 tokens, vs its matrix products", text.model, [&] { text.run(); });
    }
    return 0;
}
