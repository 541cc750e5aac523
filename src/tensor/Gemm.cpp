#include "tensor/Gemm.hpp"

#include "support/OpenBlas.hpp"

#include <cblas.h>

#include <climits>
#include <mutex>
#include <stdexcept>

namespace orvalis::tensor {

namespace {
thread_local GemmTrace *activeTrace = nullptr;

blasint checked(int64_t value)
{
    if (value < 0 || value > INT_MAX)
        throw std::invalid_argument("matrix size outside the range of OpenBLAS");
    return blasint(value);
}
}  // namespace

void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float *a,
          int64_t lda, const float *b, int64_t ldb, float beta, float *c, int64_t ldc)
{
    if (activeTrace)
        activeTrace->calls_.push_back({transposeA, transposeB, m, n, k, lda, ldb, ldc, alpha, beta, a, b});
    if (m == 0 || n == 0)
        return;
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                checked(m), checked(n), checked(k), alpha, a, checked(lda), b, checked(ldb), beta, c, checked(ldc));
}

void checkBlasBuildOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { openblas::checkBuild(); });
}

GemmTrace::GemmTrace()
{
    if (activeTrace)
        throw std::logic_error("GemmTrace is not nestable");
    activeTrace = this;
}

GemmTrace::~GemmTrace() { activeTrace = nullptr; }

}  // namespace orvalis::tensor
