#pragma once

#include "tensor/Module.hpp"
#include "tensor/Tensor.hpp"

#include <cstdint>

namespace orvalis::tensor {

// Linear layer with bias: "weight" [output, input], "bias" [output]. Placeholders until loaded.
class LinearLayer : public Module {
public:
    LinearLayer(int64_t input, int64_t output);
    Tensor operator()(const Tensor &x) const;
    Tensor weight;
    Tensor bias;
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
