#include "tensor/Attention.hpp"

#include "tensor/Gemm.hpp"
#include "tensor/Softmax.hpp"

#include <cstddef>
#include <vector>

namespace orvalis::tensor {

void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, float *out, int64_t batch,
                        int64_t queryLength, int64_t keyLength, int64_t heads, int64_t headDimension,
                        const float *mask)
{
    const int64_t width = heads * headDimension;
    std::vector<float> scores(size_t(queryLength * keyLength));
    for (int64_t b = 0; b < batch; ++b) {
        for (int64_t h = 0; h < heads; ++h) {
            const float *qh = q.data + b * queryLength * q.rowStride + h * headDimension;
            const float *kh = k.data + b * keyLength * k.rowStride + h * headDimension;
            const float *vh = v.data + b * keyLength * v.rowStride + h * headDimension;
            gemm(false, true, queryLength, keyLength, headDimension, 1.0f, qh, q.rowStride, kh, k.rowStride, 0.0f,
                 scores.data(), keyLength);
            if (mask) {
                const float *m = mask + b * keyLength;
#pragma omp parallel for schedule(static) if (queryLength * keyLength > 16384)
                for (int64_t i = 0; i < queryLength; ++i) {
                    float *row = scores.data() + i * keyLength;
                    for (int64_t j = 0; j < keyLength; ++j)
                        row[j] += m[j];
                }
            }
            softmaxRowsInPlace(scores.data(), queryLength, keyLength);
            // The result lands in its head's columns, which is the (0, 2, 1, 3) reorder.
            gemm(false, false, queryLength, headDimension, keyLength, 1.0f, scores.data(), keyLength, vh, v.rowStride,
                 0.0f, out + b * queryLength * width + h * headDimension, width);
        }
    }
}

}  // namespace orvalis::tensor
