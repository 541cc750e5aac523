#pragma once

#include <cstdint>
#include <vector>

namespace orvalis::tensor {

// Row-major C[m, n] = alpha · op(A) · op(B) + beta · C through OpenBLAS cblas_sgemm.
// Must not be called from inside an OpenMP region (OpenBLAS runs its own OpenMP team).
// Throws std::invalid_argument when a size exceeds OpenBLAS's integer range.
void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float *a,
          int64_t lda, const float *b, int64_t ldb, float beta, float *c, int64_t ldc);

// Checks once per process that the OpenMP build of OpenBLAS is loaded and says so on
// standard output when it is not (the pthread build beside OpenMP code is many times slower).
void checkBlasBuildOnce();

// One recorded matrix product.
struct GemmCall {
    bool transposeA, transposeB;
    int64_t m, n, k, lda, ldb, ldc;
    float alpha, beta;
    const float *a;
    const float *b;
};

// Records the products made on the calling thread while it is alive, so a benchmark can
// replay the same products alone. Not nestable.
class GemmTrace {
public:
    GemmTrace();
    ~GemmTrace();
    GemmTrace(const GemmTrace &) = delete;
    GemmTrace &operator=(const GemmTrace &) = delete;
    const std::vector<GemmCall> &calls() const { return calls_; }

private:
    friend void gemm(bool, bool, int64_t, int64_t, int64_t, float, const float *, int64_t, const float *, int64_t,
                     float, float *, int64_t);
    std::vector<GemmCall> calls_;
};

}  // namespace orvalis::tensor
