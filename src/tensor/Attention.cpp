#include "tensor/Attention.hpp"

#include "tensor/Gemm.hpp"
#include "tensor/RowKernels.hpp"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvalis::tensor {

namespace {
// Query blocks per head so that the jobs share out evenly among the team: whole heads where
// they divide evenly, else up to four blocks a head (16 heads on 6 threads: 3 blocks, 8 jobs each).
int64_t queryBlocks(int64_t jobs, int64_t queryLength, int threads)
{
    if (threads <= 1 || jobs % threads == 0 || queryLength < 64)
        return 1;
    for (int64_t blocks = 2; blocks <= 4; ++blocks)
        if (jobs * blocks % threads == 0)
            return blocks;
    return 4;
}
}  // namespace

void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, float *out, int64_t batch,
                        int64_t queryLength, int64_t keyLength, int64_t heads, int64_t headDimension, const float *mask)
{
    const int64_t width = heads * headDimension;
    const int64_t block = queryLength * keyLength;
    const auto softmax = rowKernels().softmax;
    const bool parallel = batch * heads > 1 && block * headDimension > 4096;
    const int64_t blocks =
        parallel && !omp_in_parallel() ? queryBlocks(batch * heads, queryLength, omp_get_max_threads()) : 1;
    const int64_t blockRows = (queryLength + blocks - 1) / blocks;
    // One head's products are too small to share among threads, so the heads (or blocks of a
    // head's queries) are: each thread takes whole jobs, runs their products on itself alone and
    // keeps the scores in its cache.
#pragma omp parallel if (parallel)
    {
        std::vector<float> scores(static_cast<size_t>(blockRows * keyLength));
#pragma omp for schedule(static)
        for (int64_t job = 0; job < batch * heads * blocks; ++job) {
            const int64_t b = job / (heads * blocks), h = job / blocks % heads;
            const int64_t first = job % blocks * blockRows, rows = std::min(blockRows, queryLength - first);
            if (rows <= 0)
                continue;
            gemm(false, true, rows, keyLength, headDimension, 1.0f,
                 q.data + (b * queryLength + first) * q.rowStride + h * headDimension, q.rowStride,
                 k.data + b * keyLength * k.rowStride + h * headDimension, k.rowStride, 0.0f, scores.data(), keyLength);
            for (int64_t r = 0; r < rows; ++r)
                softmax(scores.data() + r * keyLength, mask ? mask + b * keyLength : nullptr, keyLength);
            // Each head's result lands in its own columns, which is the (0, 2, 1, 3) reorder.
            gemm(false, false, rows, headDimension, keyLength, 1.0f, scores.data(), keyLength,
                 v.data + b * keyLength * v.rowStride + h * headDimension, v.rowStride, 0.0f,
                 out + (b * queryLength + first) * width + h * headDimension, width);
        }
    }
}

}  // namespace orvalis::tensor
