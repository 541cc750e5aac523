#pragma once

#include "services/siglip/Siglip2Configuration.hpp"
#include "services/siglip/Siglip2Encoder.hpp"
#include "tensor/PackedWeight.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvalis {

// A patch grid (height, width) in patches.
struct Siglip2SpatialShape {
    int height = 0;
    int width = 0;
};

// "patch_embedding" (linear patchDimension → hidden) and "position_embedding" (patchCount rows).
class Siglip2VisionEmbeddings : public tensor::Module {
public:
    explicit Siglip2VisionEmbeddings(const Siglip2Configuration::Vision &configuration);
    // pixelValues [B, N, patchDimension], one shape per batch row → [B, N, hidden].
    tensor::Tensor operator()(const tensor::Tensor &pixelValues, const std::vector<Siglip2SpatialShape> &shapes) const;
    // grid [g, g, d] resampled to (height, width) with the antialiased triangle weights, rows in
    // patch order, padded with row 0 (or cut) to maxLength rows: [maxLength, d].
    static tensor::Tensor resizePositionEmbeddings(const tensor::Tensor &grid, Siglip2SpatialShape shape,
                                                   int64_t maxLength);

    tensor::LinearLayer patchEmbedding;
    tensor::EmbeddingLayer positionEmbedding;
    Siglip2Configuration::Vision configuration;
};

// Fused attention of a query sequence over a key/value sequence: "in_proj_weight"
// [3 · hidden, hidden] (query, key, value rows), "in_proj_bias", "out_proj".
class Siglip2FusedAttention : public tensor::Module {
public:
    explicit Siglip2FusedAttention(const Siglip2Configuration::Tower &tower);
    // query [B, Lq, hidden], keyValue [B, Lkv, hidden] → [B, Lq, hidden].
    tensor::Tensor operator()(const tensor::Tensor &query, const tensor::Tensor &keyValue,
                              const tensor::Tensor *mask = nullptr) const;

    tensor::Tensor inProjectionWeight;
    tensor::Tensor inProjectionBias;
    tensor::LinearLayer outputProjection;
    int headCount;
    int headDimension;
    int hiddenSize;
    float scale;

protected:
    void parametersReplaced() override;

private:
    // The key and value rows of the stored matrix, packed for their product over every patch.
    std::unique_ptr<tensor::PackedWeight> keyValuePacked_;
};

// "probe", "attention", "layernorm", "mlp".
class Siglip2AttentionPoolingHead : public tensor::Module {
public:
    explicit Siglip2AttentionPoolingHead(const Siglip2Configuration::Tower &tower);
    // x [B, N, hidden] → [B, hidden].
    tensor::Tensor operator()(const tensor::Tensor &x, const tensor::Tensor *mask = nullptr) const;

    tensor::Tensor probe;
    Siglip2FusedAttention attention;
    tensor::LayerNormLayer layerNorm;
    Siglip2MLP mlp;
};

// "embeddings", "encoder", "post_layernorm", "head".
class Siglip2VisionModel : public tensor::Module {
public:
    explicit Siglip2VisionModel(const Siglip2Configuration::Vision &configuration);
    // pixelValues [B, N, patchDimension], attentionMask B × N values (1 real, 0 padding),
    // one spatial shape per batch row with height · width ≤ N → [B, hidden].
    // Throws std::invalid_argument for inputs that do not fit together.
    tensor::Tensor operator()(const tensor::Tensor &pixelValues, const std::vector<int32_t> &attentionMask,
                              const std::vector<Siglip2SpatialShape> &spatialShapes) const;
    // [B, N] mask → [B, 1, 1, N], (1 − mask) × −1e9.
    static tensor::Tensor additiveMask(const std::vector<int32_t> &attentionMask, int64_t batch, int64_t length);

    Siglip2VisionEmbeddings embeddings;
    Siglip2Encoder encoder;
    tensor::LayerNormLayer postLayerNorm;
    Siglip2AttentionPoolingHead head;
};

}  // namespace orvalis
