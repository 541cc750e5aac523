// One pass of each tower of the full so400m shape (random weights made in memory) against
// the same matrix products alone, replayed through cblas_sgemm in the same run. The ratio says
// what everything that is not a matrix product costs on top.

#include "BenchSupport.hpp"
#include "RandomTower.hpp"

#include "services/siglip/Siglip2Model.hpp"
#include "support/OpenBlas.hpp"
#include "tensor/Gemm.hpp"
#include "tensor/PackedWeight.hpp"
#include "tensor/RowKernels.hpp"

#include <cblas.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvalis;
using tensor::Tensor;

namespace {

constexpr double kLimit = 1.25;
// Two 16-wide fused multiply-adds a cycle: about 207 GFLOP/s a core on the build machine.
constexpr double kCorePeak = 207;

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

    // The packed products' kernel, or OpenBLAS's when there are none.
    std::string kernel() const
    {
        for (const auto &call : calls_)
            if (call.packed)
                return "oneDNN " + call.packed->kernel();
        return "OpenBLAS " + openblas::coreName();
    }

    double flops() const
    {
        double total = 0;
        for (const auto &call : calls_)
            total += 2.0 * double(call.m) * double(call.n) * double(call.k);
        return total;
    }

private:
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
    const double products = replay.flops() / baseline / 1e9;
    std::printf("    %.1f GFLOP per pass; %.1f GFLOP/s in the tower, %.1f GFLOP/s in the products alone, "
                "%.0f %% of %d threads' peak (%.0f GFLOP/s a core with AVX-512); product kernel %s\n",
                replay.flops() / 1e9, replay.flops() / full / 1e9, products,
                100 * products / (kCorePeak * omp_get_max_threads()), omp_get_max_threads(), kCorePeak,
                replay.kernel().c_str());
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
    openblas::checkBuild();
    std::printf("OpenBLAS kernel %s, %s build, %d OpenBLAS threads, %d OpenMP threads, row kernels %s\n",
                openblas::coreName().c_str(), openblas::isOpenMPBuild() ? "OpenMP" : "not the OpenMP",
                openblas_get_num_threads(), omp_get_max_threads(), tensor::rowKernels().name);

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
