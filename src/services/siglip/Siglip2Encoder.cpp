/*
 * Runs a stack of pre-norm transformer layers over a [B, L, hidden] tensor, changing it in place.
 * The encoder hands the tensor to its layers in order, and each layer adds first its attention and
 * then its feed-forward output to it. Attention has two routes to the same result: one joint
 * product prepared by parametersReplaced(), or three separate projections when no joint matrix is
 * available. Constructors register the parts with the Module base by name, and the joint matrix
 * must be rebuilt whenever the weights change.
 */
#include "services/siglip/Siglip2Encoder.hpp"

#include "tensor/Attention.hpp"
#include "tensor/Ops.hpp"

#include <cmath>
#include <stdexcept>

namespace orvalis {

using tensor::Tensor;

namespace {
// A null mask stays a null pointer. Any other mask must match batch and key count exactly, since
// the raw pointer handed on carries no shape.
const float *maskData(const Tensor *mask, int64_t batch, int64_t keys)
{
    if (!mask)
        return nullptr;
    if (mask->shape() != tensor::Shape{batch, 1, 1, keys})
        throw std::invalid_argument("attention mask " + tensor::shapeText(mask->shape()) + " does not fit [" +
                                    std::to_string(batch) + ", 1, 1, " + std::to_string(keys) + "]");
    return mask->data();
}
}  // namespace

// The scale is 1 / √headDimension: with the defaults 1152 / 16 = 72, so about 0.118.
Siglip2Attention::Siglip2Attention(const Siglip2Configuration::Tower &tower)
    : queryProjection(tower.hiddenSize, tower.hiddenSize),
      keyProjection(tower.hiddenSize, tower.hiddenSize),
      valueProjection(tower.hiddenSize, tower.hiddenSize),
      outputProjection(tower.hiddenSize, tower.hiddenSize),
      headCount(tower.headCount),
      headDimension(tower.headDimension()),
      scale(std::pow(float(tower.headDimension()), -0.5f))
{
    registerModule("q_proj", queryProjection);
    registerModule("k_proj", keyProjection);
    registerModule("v_proj", valueProjection);
    registerModule("out_proj", outputProjection);
    // These three are packed jointly in parametersReplaced(), so they are told not to pack singly.
    for (tensor::LinearLayer *projection : {&queryProjection, &keyProjection, &valueProjection})
        projection->setPacking(false);
}

// Rebuilds the joint projection from the current weights. The old one is dropped first, so that an
// early return cannot leave attend() using outdated weights.
void Siglip2Attention::parametersReplaced()
{
    projections_.reset();
    const tensor::LinearLayer *parts[] = {&queryProjection, &keyProjection, &valueProjection};
    for (const tensor::LinearLayer *part : parts)
        if (!part->weight.hasStorage() || !part->bias.hasStorage())
            return;
    // The three matrices are stacked by output rows: queries, then keys, then values. With a width
    // of 1152 the joint weight is [3456, 1152].
    const int64_t width = queryProjection.weight.dim(0), in = queryProjection.weight.dim(1);
    auto weight = Tensor::uninitialized({3 * width, in});
    auto bias = Tensor::uninitialized({3 * width});
    // Scaling both weight and bias of the queries equals scaling their result, as s·(Wx + b) =
    // (sW)x + sb, so the joint route needs no separate scaling step.
    for (int part = 0; part < 3; ++part) {
        // The queries' scale goes into their weights and bias.
        const float factor = part == 0 ? scale : 1.0f;
        const float *w = parts[part]->weight.data();
        const float *b = parts[part]->bias.data();
        float *wOut = weight.mutableData() + part * width * in;
        float *bOut = bias.mutableData() + part * width;
        for (int64_t i = 0; i < width * in; ++i)
            wOut[i] = w[i] * factor;
        for (int64_t i = 0; i < width; ++i)
            bOut[i] = b[i] * factor;
    }
    projections_ = tensor::PackedWeight::pack(weight);
    // If packing gives nothing, the bias is cleared too and the source weights are kept, because
    // attend() then needs them for the separate projections.
    projectionBias_ = projections_ ? bias : Tensor();
    if (projections_)
        for (const tensor::LinearLayer *part : parts)
            tensor::PackedWeight::releaseSource(part->weight);
}

Tensor Siglip2Attention::attend(const Tensor &x, const Tensor *mask) const
{
    if (x.rank() != 3)
        throw std::invalid_argument("attention input must be [B, L, hidden]");
    const int64_t batch = x.dim(0), length = x.dim(1), width = x.dim(2);
    if (projections_ && projections_->in() == width && projections_->out() == 3 * width) {
        // One product gives each row's queries, keys and values side by side.
        auto qkv = Tensor::uninitialized({batch, length, 3 * width});
        if (projections_->apply(x.data(), batch * length, projectionBias_.data(), qkv.mutableData(),
                                tensor::PackedWeight::Output::store)) {
            auto out = Tensor::uninitialized(x.shape());
            const float *p = qkv.data();
            // All three views share one buffer and step 3 × width from row to row. With a width of
            // 1152 they start at 0, 1152 and 2304 and advance by 3456. The length is passed twice
            // because queries and keys come from the same sequence.
            tensor::multiHeadAttention({p, 3 * width}, {p + width, 3 * width}, {p + 2 * width, 3 * width},
                                       out.mutableData(), batch, length, length, headCount, headDimension,
                                       maskData(mask, batch, length));
            return out;
        }
    }
    Tensor q = queryProjection(x);
    tensor::scaleInPlace(q, scale);  // queries are scaled before the product
    const Tensor k = keyProjection(x);
    const Tensor v = valueProjection(x);
    auto out = Tensor::uninitialized(x.shape());
    // Here each projection has its own buffer, so the row step is just width.
    tensor::multiHeadAttention({q.data(), width}, {k.data(), width}, {v.data(), width}, out.mutableData(), batch,
                               length, length, headCount, headDimension, maskData(mask, batch, length));
    return out;
}

Tensor Siglip2Attention::operator()(const Tensor &x, const Tensor *mask) const
{
    return outputProjection(attend(x, mask));
}

void Siglip2Attention::addInto(const Tensor &x, const Tensor *mask, Tensor &residual) const
{
    outputProjection.addInto(attend(x, mask), residual);
}

Siglip2MLP::Siglip2MLP(const Siglip2Configuration::Tower &tower)
    : fc1(tower.hiddenSize, tower.intermediateSize),
      fc2(tower.intermediateSize, tower.hiddenSize)
{
    registerModule("fc1", fc1);
    registerModule("fc2", fc2);
}

void Siglip2MLP::addInto(const Tensor &x, Tensor &residual) const { fc2.addInto(fc1.gelu(x), residual); }

Siglip2EncoderLayer::Siglip2EncoderLayer(const Siglip2Configuration::Tower &tower)
    : layerNorm1(tower.hiddenSize, tower.layerNormEpsilon),
      selfAttention(tower),
      layerNorm2(tower.hiddenSize, tower.layerNormEpsilon),
      mlp(tower)
{
    registerModule("layer_norm1", layerNorm1);
    registerModule("self_attn", selfAttention);
    registerModule("layer_norm2", layerNorm2);
    registerModule("mlp", mlp);
}

// The two steps cannot be swapped or share one normalised input: layerNorm2 must see x with the
// attention already added. In both, x itself serves as the residual.
void Siglip2EncoderLayer::applyInPlace(Tensor &x, const Tensor *mask) const
{
    selfAttention.addInto(layerNorm1(x), mask, x);
    mlp.addInto(layerNorm2(x), x);
}

Tensor Siglip2EncoderLayer::operator()(const Tensor &x, const Tensor *mask) const
{
    // Works on a clone, because applyInPlace() would overwrite the caller's tensor.
    Tensor y = x.clone();
    applyInPlace(y, mask);
    return y;
}

Siglip2Encoder::Siglip2Encoder(const Siglip2Configuration::Tower &tower)
{
    for (int i = 0; i < tower.layerCount; ++i) {
        // Holding layers by unique_ptr keeps each at a fixed address, so the reference given to
        // registerModule() stays valid when the vector grows. The default 27 layers are named
        // layers.0 to layers.26.
        layers.push_back(std::make_unique<Siglip2EncoderLayer>(tower));
        registerModule("layers." + std::to_string(i), *layers.back());
    }
}

void Siglip2Encoder::applyInPlace(Tensor &x, const Tensor *mask) const
{
    for (const auto &layer : layers)
        layer->applyInPlace(x, mask);
}

}  // namespace orvalis
