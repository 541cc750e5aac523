#include "tensor/Layers.hpp"

#include "tensor/LayerNorm.hpp"
#include "tensor/Linear.hpp"

namespace orvalis::tensor {

LinearLayer::LinearLayer(int64_t input, int64_t output)
    : weight(Tensor::placeholder({output, input})), bias(Tensor::placeholder({output}))
{
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

Tensor LinearLayer::operator()(const Tensor &x) const { return linear(x, weight, &bias); }

LayerNormLayer::LayerNormLayer(int64_t width, float epsilon)
    : weight(Tensor::placeholder({width})), bias(Tensor::placeholder({width})), epsilon(epsilon)
{
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

Tensor LayerNormLayer::operator()(const Tensor &x) const { return layerNorm(x, weight, bias, epsilon); }

EmbeddingLayer::EmbeddingLayer(int64_t rows, int64_t width) : weight(Tensor::placeholder({rows, width}))
{
    registerParameter("weight", weight);
}

}  // namespace orvalis::tensor
