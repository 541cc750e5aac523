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
    const int64_t block = queryLength * keyLength;
    std::vector<float> scores(size_t(heads * block));
    for (int64_t b = 0; b < batch; ++b) {
        for (int64_t h = 0; h < heads; ++h)
            gemm(false, true, queryLength, keyLength, headDimension, 1.0f,
                 q.data + b * queryLength * q.rowStride + h * headDimension, q.rowStride,
                 k.data + b * keyLength * k.rowStride + h * headDimension, k.rowStride, 0.0f,
                 scores.data() + h * block, keyLength);
        // Mask and softmax of every head in one parallel pass.
        maskedSoftmaxRowsInPlace(scores.data(), heads * queryLength, keyLength, mask ? mask + b * keyLength : nullptr);
        // Each head's result lands in its own columns, which is the (0, 2, 1, 3) reorder.
        for (int64_t h = 0; h < heads; ++h)
            gemm(false, false, queryLength, headDimension, keyLength, 1.0f, scores.data() + h * block, keyLength,
                 v.data + b * keyLength * v.rowStride + h * headDimension, v.rowStride, 0.0f,
                 out + b * queryLength * width + h * headDimension, width);
    }
}

}  // namespace orvalis::tensor
