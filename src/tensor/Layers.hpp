#pragma once

#include "tensor/Module.hpp"
#include "tensor/PackedWeight.hpp"
#include "tensor/Tensor.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace orvalis::tensor {

// Linear layer with bias: "weight" [output, input], "bias" [output]. Placeholders until loaded;
// once loaded, the products run on a packed copy of the weight where oneDNN takes it.
class LinearLayer : public Module {
public:
    LinearLayer(int64_t input, int64_t output);
    // x[..., input] · weightᵀ + bias.
    Tensor operator()(const Tensor &x) const;
    // The same through the tanh-approximated GELU.
    Tensor gelu(const Tensor &x) const;
    // residual += x · weightᵀ + bias.
    void addInto(const Tensor &x, Tensor &residual) const;
    bool isPacked() const { return packed_ != nullptr; }
    // Whether loading packs the weight (on by default); off for a layer whose owner packs it
    // together with others.
    void setPacking(bool enabled) { packing_ = enabled; }

    Tensor weight;
    Tensor bias;

protected:
    void parametersReplaced() override;

private:
    bool fitsPacked(const Tensor &x) const;
    // x's product on the packed weight, or none when it has to go the plain way.
    std::optional<Tensor> packedResult(const Tensor &x, PackedWeight::Output output) const;
    std::unique_ptr<PackedWeight> packed_;
    bool packing_ = true;
};

// Layer normalisation over the last axis with learned "weight" and "bias" of [width].
class LayerNormLayer : public Module {
public:
    LayerNormLayer(int64_t width, float epsilon);
    Tensor operator()(const Tensor &x) const;
    Tensor weight;
    Tensor bias;
    float epsilon;
};

// Embedding table "weight" [rows, width].
class EmbeddingLayer : public Module {
public:
    EmbeddingLayer(int64_t rows, int64_t width);
    Tensor weight;
};

}  // namespace orvalis::tensor
