#include "tensor/Attention.hpp"

#include "tensor/Gemm.hpp"
#include "tensor/RowKernels.hpp"

#include <cstddef>
#include <vector>

namespace orvalis::tensor {

void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, float *out, int64_t batch,
                        int64_t queryLength, int64_t keyLength, int64_t heads, int64_t headDimension, const float *mask)
{
    const int64_t width = heads * headDimension;
    const int64_t block = queryLength * keyLength;
    const auto softmax = rowKernels().softmax;
    // One head's products are too small to share among threads, so the heads are: each thread
    // takes whole heads, runs their products on itself alone and keeps the scores in its cache.
#pragma omp parallel if (batch * heads > 1 && block * headDimension > 4096)
    {
        std::vector<float> scores(static_cast<size_t>(block));
#pragma omp for schedule(static)
        for (int64_t job = 0; job < batch * heads; ++job) {
            const int64_t b = job / heads, h = job % heads;
            gemm(false, true, queryLength, keyLength, headDimension, 1.0f,
                 q.data + b * queryLength * q.rowStride + h * headDimension, q.rowStride,
                 k.data + b * keyLength * k.rowStride + h * headDimension, k.rowStride, 0.0f, scores.data(), keyLength);
            for (int64_t r = 0; r < queryLength; ++r)
                softmax(scores.data() + r * keyLength, mask ? mask + b * keyLength : nullptr, keyLength);
            // Each head's result lands in its own columns, which is the (0, 2, 1, 3) reorder.
            gemm(false, false, queryLength, headDimension, keyLength, 1.0f, scores.data(), keyLength,
                 v.data + b * keyLength * v.rowStride + h * headDimension, v.rowStride, 0.0f,
                 out + b * queryLength * width + h * headDimension, width);
        }
    }
}

}  // namespace orvalis::tensor
