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

void LinearLayer::parametersReplaced()
{
    packed_ = packing_ ? PackedWeight::pack(weight) : nullptr;
    if (packed_)
        PackedWeight::releaseSource(weight);
}

bool LinearLayer::applyPacked(const Tensor &x, float *y, PackedWeight::Output output) const
{
    // Anything the packed product does not fit goes the plain way, which also reports misfits.
    if (!packed_ || x.rank() < 1 || x.dim(-1) != packed_->in() || !bias.hasStorage() ||
        bias.size() != packed_->out())
        return false;
    return packed_->apply(x.data(), x.size() / packed_->in(), bias.data(), y, output);
}

namespace {
Shape withLastAxis(Shape shape, int64_t size)
{
    shape.back() = size;
    return shape;
}
}  // namespace

Tensor LinearLayer::operator()(const Tensor &x) const
{
    if (packed_ && x.rank() >= 1) {
        auto y = Tensor::uninitialized(withLastAxis(x.shape(), packed_->out()));
        if (applyPacked(x, y.mutableData(), PackedWeight::Output::store))
            return y;
    }
    return linear(x, weight, &bias);
}

Tensor LinearLayer::gelu(const Tensor &x) const
{
    if (packed_ && x.rank() >= 1) {
        auto y = Tensor::uninitialized(withLastAxis(x.shape(), packed_->out()));
        if (applyPacked(x, y.mutableData(), PackedWeight::Output::gelu))
            return y;
    }
    return linearGelu(x, weight, bias);
}

void LinearLayer::addInto(const Tensor &x, Tensor &residual) const
{
    if (packed_ && x.rank() >= 1 && residual.shape() == withLastAxis(x.shape(), packed_->out()) &&
        applyPacked(x, residual.mutableData(), PackedWeight::Output::accumulate))
        return;
    linearAddInto(x, weight, bias, residual);
}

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
