#pragma once

#include <cstdint>

namespace orvalis::tensor {

// A [batch, length, heads · headDimension] operand, possibly a column slice of a wider
// buffer: row i of batch b starts at data + (b · length + i) · rowStride.
struct AttentionOperand {
    const float *data;
    int64_t rowStride;
};

// Multi-head attention: out[b, i, h·D + d] = Σ_j softmax_j(q[b, i, h] · k[b, j, h] + mask[b, j]) v[b, j, h, d].
// The queries come already scaled. mask is additive, [batch, keyLength], or null. out is
// [batch, queryLength, heads · headDimension], rows contiguous.
void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, float *out, int64_t batch,
                        int64_t queryLength, int64_t keyLength, int64_t heads, int64_t headDimension,
                        const float *mask);

}  // namespace orvalis::tensor
