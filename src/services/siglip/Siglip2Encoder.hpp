#pragma once

#include "services/siglip/Siglip2Configuration.hpp"
#include "tensor/Layers.hpp"

#include <memory>
#include <vector>

namespace orvalis {

// Masks are additive, [B, 1, 1, keys]: 0 where attention is allowed, −1e9 where not.

// Multi-head self-attention: "q_proj", "k_proj", "v_proj", "out_proj".
class Siglip2Attention : public tensor::Module {
public:
    explicit Siglip2Attention(const Siglip2Configuration::Tower &tower);
    // x [B, L, hidden] → [B, L, hidden].
    tensor::Tensor operator()(const tensor::Tensor &x, const tensor::Tensor *mask = nullptr) const;
    // residual += attention(x).
    void addInto(const tensor::Tensor &x, const tensor::Tensor *mask, tensor::Tensor &residual) const;

    tensor::LinearLayer queryProjection;
    tensor::LinearLayer keyProjection;
    tensor::LinearLayer valueProjection;
    tensor::LinearLayer outputProjection;
    int headCount;
    int headDimension;
    float scale;

protected:
    void parametersReplaced() override;

private:
    tensor::Tensor attend(const tensor::Tensor &x, const tensor::Tensor *mask) const;
    // The query (scaled), key and value projections packed as one product.
    std::unique_ptr<tensor::PackedWeight> projections_;
    tensor::Tensor projectionBias_;
};

// Feed-forward block "fc1", "fc2"; its owner applies fc1, GELU (tanh), fc2.
class Siglip2MLP : public tensor::Module {
public:
    explicit Siglip2MLP(const Siglip2Configuration::Tower &tower);
    // residual += fc2(gelu(fc1(x))).
    void addInto(const tensor::Tensor &x, tensor::Tensor &residual) const;

    tensor::LinearLayer fc1;
    tensor::LinearLayer fc2;
};

// Pre-norm encoder layer: "layer_norm1", "self_attn", "layer_norm2", "mlp".
class Siglip2EncoderLayer : public tensor::Module {
public:
    explicit Siglip2EncoderLayer(const Siglip2Configuration::Tower &tower);
    tensor::Tensor operator()(const tensor::Tensor &x, const tensor::Tensor *mask = nullptr) const;
    void applyInPlace(tensor::Tensor &x, const tensor::Tensor *mask) const;

    tensor::LayerNormLayer layerNorm1;
    Siglip2Attention selfAttention;
    tensor::LayerNormLayer layerNorm2;
    Siglip2MLP mlp;
};

// "layers": layerCount encoder layers, keyed by position.
class Siglip2Encoder : public tensor::Module {
public:
    explicit Siglip2Encoder(const Siglip2Configuration::Tower &tower);
    // Every layer in order, each given the same mask.
    void applyInPlace(tensor::Tensor &x, const tensor::Tensor *mask) const;

    std::vector<std::unique_ptr<Siglip2EncoderLayer>> layers;
};

}  // namespace orvalis
