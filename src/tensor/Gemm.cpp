/*
 * Passes matrix products to cblas_sgemm after a range check and records them on request. One
 * atomic pointer names the live GemmTrace; it is tested before a record is built, so an untraced
 * product pays for a single load. Products from several threads append under the trace's mutex,
 * and the trace must outlive those still running.
 */
#include "tensor/Gemm.hpp"

#include "support/OpenBlas.hpp"
#include "tensor/PackedWeight.hpp"

#include <cblas.h>
#include <omp.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>

namespace orvalis::tensor {

namespace {
std::atomic<GemmTrace *> activeTrace = nullptr;

blasint checked(int64_t value)
{
    // Tested before narrowing, so 3,000,000,000 throws instead of wrapping.
    if (value < 0 || value > INT_MAX)
        throw std::invalid_argument("matrix size outside the range of OpenBLAS");
    return blasint(value);
}
}  // namespace

void record(const GemmCall &call);

void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc)
{
    if (activeTrace.load(std::memory_order_relaxed))
        record({transposeA, transposeB, m, n, k, lda, ldb, ldc, alpha, beta, a, b, omp_in_parallel() != 0});
    // k = 0 is not cut short here, because C must still be scaled by beta.
    if (m == 0 || n == 0)
        return;
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                checked(m), checked(n), checked(k), alpha, a, checked(lda), b, checked(ldb), beta, c, checked(ldc));
}

void record(const GemmCall &call)
{
    if (GemmTrace *trace = activeTrace.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(trace->mutex_);
        trace->calls_.push_back(call);
    }
}

void tracePackedProduct(const PackedWeight &weight, int64_t rows, const float *x, int output)
{
    if (activeTrace.load(std::memory_order_relaxed))
        record({false, true, rows, weight.out(), weight.in(), weight.in(), weight.in(), weight.out(), 1.0f,
                output == int(PackedWeight::Output::accumulate) ? 1.0f : 0.0f, x, nullptr, omp_in_parallel() != 0,
                &weight, output});
}

void checkBlasBuildOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { openblas::checkBuild(); });
}

GemmTrace::GemmTrace()
{
    GemmTrace *none = nullptr;
    // Succeeds only from null. When a second trace throws here its destructor never runs, so the
    // first one stays active.
    if (!activeTrace.compare_exchange_strong(none, this))
        throw std::logic_error("GemmTrace is not nestable");
}

GemmTrace::~GemmTrace() { activeTrace = nullptr; }

}  // namespace orvalis::tensor
