/*
 * Ties named parameters to the computations that use them. Constructors register placeholder
 * tensors by address, and a later Module::update fills them and triggers packing. LinearLayer then
 * tries its packed weight first and falls back to the plain linear functions when that is absent
 * or declines.
 */
#include "tensor/Layers.hpp"

#include "tensor/LayerNorm.hpp"
#include "tensor/Linear.hpp"

#include <optional>
#include <utility>

namespace orvalis::tensor {

LinearLayer::LinearLayer(int64_t input, int64_t output)
    : weight(Tensor::placeholder({output, input})),
      bias(Tensor::placeholder({output}))
{
    registerParameter("weight", weight);
    registerParameter("bias", bias);
}

void LinearLayer::parametersReplaced()
{
    // Runs on every update, so the packed copy follows the new weight; with packing off, a copy
    // from an earlier update is dropped.
    packed_ = packing_ ? PackedWeight::pack(weight) : nullptr;
    // Release comes only after packing succeeded, because packing reads these pages. The tensor
    // stays usable for the plain way.
    if (packed_)
        PackedWeight::releaseSource(weight);
}

namespace {
Shape withLastAxis(Shape shape, int64_t size)
{
    shape.back() = size;
    return shape;
}
}  // namespace

bool LinearLayer::fitsPacked(const Tensor &x) const
{
    // Anything the packed product does not fit goes the plain way, which also reports misfits.
    return packed_ && x.rank() >= 1 && x.dim(-1) == packed_->in() && bias.hasStorage() && bias.size() == packed_->out();
}

std::optional<Tensor> LinearLayer::packedResult(const Tensor &x, PackedWeight::Output output) const
{
    if (!fitsPacked(x))
        return std::nullopt;
    auto y = Tensor::uninitialized(withLastAxis(x.shape(), packed_->out()));
    // When apply declines, y is still uninitialised, so it is dropped and the caller computes a
    // new result.
    if (!packed_->apply(x.data(), x.size() / packed_->in(), bias.data(), y.mutableData(), output))
        return std::nullopt;
    return y;
}

Tensor LinearLayer::operator()(const Tensor &x) const
{
    if (auto y = packedResult(x, PackedWeight::Output::store))
        return std::move(*y);
    return linear(x, weight, &bias);
}

Tensor LinearLayer::gelu(const Tensor &x) const
{
    if (auto y = packedResult(x, PackedWeight::Output::gelu))
        return std::move(*y);
    return linearGelu(x, weight, bias);
}

void LinearLayer::addInto(const Tensor &x, Tensor &residual) const
{
    // fitsPacked has to be tested first, since packed_ may be null. A declined apply leaves
    // residual untouched, so the plain way below cannot add the product twice.
    if (fitsPacked(x) && residual.shape() == withLastAxis(x.shape(), packed_->out()) &&
        packed_->apply(x.data(), x.size() / packed_->in(), bias.data(), residual.mutableData(),
                       PackedWeight::Output::accumulate))
        return;
    linearAddInto(x, weight, bias, residual);
}

LayerNormLayer::LayerNormLayer(int64_t width, float epsilon)
    : weight(Tensor::placeholder({width})),
      bias(Tensor::placeholder({width})),
      epsilon(epsilon)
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
