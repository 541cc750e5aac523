/*
 * Turns batches of token ids into one projected vector per sequence. Token and position vectors
 * are summed, the encoder rewrites the sum in place, and the last position is normalised and
 * projected. All sequences of a batch share one length, and since no mask is passed, padding ids
 * take part like other tokens.
 */
#include "services/siglip/Siglip2TextModel.hpp"

#include "tensor/Embedding.hpp"
#include "tensor/LayerNorm.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvalis {

using tensor::Tensor;

Siglip2TextEmbeddings::Siglip2TextEmbeddings(const Siglip2Configuration::Text &configuration)
    : tokenEmbedding(configuration.vocabularySize, configuration.tower.hiddenSize),
      positionEmbedding(configuration.maxPositionEmbeddings, configuration.tower.hiddenSize)
{
    registerModule("token_embedding", tokenEmbedding);
    registerModule("position_embedding", positionEmbedding);
}

Tensor Siglip2TextEmbeddings::operator()(const std::vector<int32_t> &inputIds, int64_t batch, int64_t length) const
{
    // Must come before the addition below, which reads length rows of the position table without
    // further checks. Length 0 is refused too, as pooling needs a last position.
    if (length < 1 || length > positionEmbedding.weight.dim(0))
        throw std::invalid_argument("token sequence of " + std::to_string(length) + " is longer than the " +
                                    std::to_string(positionEmbedding.weight.dim(0)) + " positions");
    Tensor x = tensor::embeddingLookup(tokenEmbedding.weight, inputIds, {batch, length});
    const int64_t d = x.dim(2);
    const float *positions = positionEmbedding.weight.data();
    float *out = x.mutableData();
    // Every sequence starts at position 0, so the same first length · d floats are added to each.
    // Both buffers are row-major, which lets one flat loop cover all positions.
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t i = 0; i < length * d; ++i)
            out[b * length * d + i] += positions[i];
    return x;
}

Siglip2TextModel::Siglip2TextModel(const Siglip2Configuration::Text &configuration)
    : embeddings(configuration),
      encoder(configuration.tower),
      finalLayerNorm(configuration.tower.hiddenSize, configuration.tower.layerNormEpsilon),
      head(configuration.tower.hiddenSize, configuration.projectionSize)
{
    registerModule("embeddings", embeddings);
    registerModule("encoder", encoder);
    registerModule("final_layer_norm", finalLayerNorm);
    registerModule("head", head);
}

Tensor Siglip2TextModel::operator()(const std::vector<int32_t> &inputIds, int64_t batch, int64_t length) const
{
    Tensor x = embeddings(inputIds, batch, length);
    encoder.applyInPlace(x, nullptr);
    // The norm works row by row, so normalising only the last positions gives the same values.
    const int64_t d = x.dim(2);
    Tensor last({batch, d});
    // The last position of sequence b is row (b + 1) · length − 1 of the flattened batch: with
    // length 64, sequence 0 takes row 63 and sequence 1 takes row 127.
    for (int64_t b = 0; b < batch; ++b)
        std::copy_n(x.data() + ((b + 1) * length - 1) * d, d, last.mutableData() + b * d);
    return head(finalLayerNorm(last));
}

}  // namespace orvalis
