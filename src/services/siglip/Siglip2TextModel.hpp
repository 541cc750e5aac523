#pragma once

#include "services/siglip/Siglip2Configuration.hpp"
#include "services/siglip/Siglip2Encoder.hpp"

#include <cstdint>
#include <vector>

namespace orvalis {

// "token_embedding" (vocabularySize rows) and "position_embedding" (maxPositionEmbeddings rows).
class Siglip2TextEmbeddings : public tensor::Module {
public:
    explicit Siglip2TextEmbeddings(const Siglip2Configuration::Text &configuration);
    // ids B × L (row-major) → [B, L, hidden]. Throws for ids outside the table or L beyond
    // the position table.
    tensor::Tensor operator()(const std::vector<int32_t> &inputIds, int64_t batch, int64_t length) const;

    tensor::EmbeddingLayer tokenEmbedding;
    tensor::EmbeddingLayer positionEmbedding;
};

// "embeddings", "encoder", "final_layer_norm", "head".
class Siglip2TextModel : public tensor::Module {
public:
    explicit Siglip2TextModel(const Siglip2Configuration::Text &configuration);
    // ids B × L → [B, projectionSize]: the vector at the last position, without a mask.
    tensor::Tensor operator()(const std::vector<int32_t> &inputIds, int64_t batch, int64_t length) const;

    Siglip2TextEmbeddings embeddings;
    Siglip2Encoder encoder;
    tensor::LayerNormLayer finalLayerNorm;
    tensor::LinearLayer head;
};

}  // namespace orvalis
