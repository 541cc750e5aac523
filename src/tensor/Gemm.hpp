#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvalis::tensor {

class PackedWeight;

// Row-major C[m, n] = alpha · op(A) · op(B) + beta · C through OpenBLAS cblas_sgemm.
// Runs on the calling OpenMP team; inside a parallel region, on the calling thread alone.
// Throws std::invalid_argument when a size exceeds OpenBLAS's integer range.
void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc);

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
    bool concurrent;  // made inside a parallel region, beside others
    // Set for a product on a packed weight (b is then null): the weight and its output kind.
    const PackedWeight *packed = nullptr;
    int packedOutput = 0;
};

// Adds a product on a packed weight to the active trace, if any.
void tracePackedProduct(const PackedWeight &weight, int64_t rows, const float *x, int output);

// Records the products made while it is alive (by any thread), so a benchmark can replay the
// same products alone. Not nestable.
class GemmTrace {
public:
    GemmTrace();
    ~GemmTrace();
    GemmTrace(const GemmTrace &) = delete;
    GemmTrace &operator=(const GemmTrace &) = delete;
    const std::vector<GemmCall> &calls() const { return calls_; }

private:
    friend void record(const GemmCall &call);
    std::vector<GemmCall> calls_;
    std::mutex mutex_;
};

}  // namespace orvalis::tensor
