/*
 * Turns batches of flattened image patches into one vector per image. The model checks that its
 * inputs fit together, builds an additive mask, embeds the patches with position vectors resampled
 * to each image's own grid, and runs the encoder in place. The pooling head then lets a learned
 * probe attend over the normalised patches. Images with fewer patches than the batch length are
 * padded, so the same mask goes to both encoder and head. The attention also keeps a packed copy
 * of part of its weights, which has to be rebuilt when the parameters are replaced.
 */
#include "services/siglip/Siglip2VisionModel.hpp"

#include "services/siglip/Siglip2Resampling.hpp"
#include "tensor/Attention.hpp"
#include "tensor/Gemm.hpp"
#include "tensor/Linear.hpp"
#include "tensor/Ops.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvalis {

using tensor::Shape;
using tensor::Tensor;

namespace {
// Added to attention scores, this leaves a padded patch practically no weight after the softmax.
// It is finite because a softmax over nothing but −infinity would yield NaN.
constexpr float kMaskedOut = -1e9f;

// weights [rows, k] · x [k, n] → [rows, n].
Tensor multiply(const std::vector<float> &weights, int64_t rows, const Tensor &x)
{
    // The inner size k comes from x alone, so weights must hold exactly rows · k values; this is a
    // precondition of the helper.
    const int64_t k = x.dim(0), n = x.dim(1);
    Tensor out({rows, n});
    tensor::gemm(false, false, rows, n, k, 1.0f, weights.data(), k, x.data(), n, 0.0f, out.mutableData(), n);
    return out;
}
}  // namespace

Siglip2VisionEmbeddings::Siglip2VisionEmbeddings(const Siglip2Configuration::Vision &configuration)
    : patchEmbedding(configuration.patchDimension(), configuration.tower.hiddenSize),
      positionEmbedding(configuration.patchCount, configuration.tower.hiddenSize),
      configuration(configuration)
{
    registerModule("patch_embedding", patchEmbedding);
    registerModule("position_embedding", positionEmbedding);
}

// The triangle filter is separable, so rows and columns are resampled in two matrix products, with
// an axis swap after each to bring the other axis to the front. For g = 16, a target of 8 × 32 and
// d = 768, the first product gives [8, 16 · 768], the second [32, 8 · 768], and the final swap [8,
// 32, 768], which is 256 rows in patch order.
Tensor Siglip2VisionEmbeddings::resizePositionEmbeddings(const Tensor &grid, Siglip2SpatialShape shape,
                                                         int64_t maxLength)
{
    if (grid.rank() != 3 || grid.dim(0) != grid.dim(1))
        throw std::invalid_argument("position grid must be [g, g, d]");
    if (shape.height < 1 || shape.width < 1 || maxLength < 0)
        throw std::invalid_argument("position grid target must be at least 1 × 1");
    const int64_t g = grid.dim(0), d = grid.dim(2), h = shape.height, w = shape.width;
    const auto rowWeights = Siglip2Resampling::bilinearWeights(int(g), int(h));
    const auto columnWeights = Siglip2Resampling::bilinearWeights(int(g), int(w));
    // Rows: [h, g·d] → [h, g, d] → [g, h, d] → [g, h·d]; columns: [w, h·d] → [w, h, d] → [h, w, d].
    const Tensor t = tensor::swapFirstAxes(multiply(rowWeights, h, grid.reshaped({g, g * d})).reshaped({h, g, d}));
    const Tensor u = tensor::swapFirstAxes(multiply(columnWeights, w, t.reshaped({g, h * d})).reshaped({w, h, d}));

    Tensor out({maxLength, d});
    const float *source = u.data();
    float *target = out.mutableData();
    // A 2 × 3 grid with maxLength 8 fills rows 0 to 5 from the grid and rows 6 and 7 with copies
    // of row 0. With maxLength 4 only the first four grid rows are kept.
    const int64_t real = std::min(maxLength, h * w);
    std::copy_n(source, real * d, target);
    for (int64_t row = real; row < maxLength; ++row)
        std::copy_n(source, d, target + row * d);
    return out;
}

Tensor Siglip2VisionEmbeddings::operator()(const Tensor &pixelValues,
                                           const std::vector<Siglip2SpatialShape> &shapes) const
{
    if (pixelValues.rank() != 3)
        throw std::invalid_argument("pixel values must be [B, N, patchDimension]");
    const int64_t batch = pixelValues.dim(0), length = pixelValues.dim(1);
    if (int64_t(shapes.size()) != batch)
        throw std::invalid_argument("one spatial shape per image is needed");
    Tensor x = patchEmbedding(pixelValues);
    const int64_t g = configuration.positionGridSize();
    const int64_t d = configuration.tower.hiddenSize;
    // The position table is read as a square grid stored row by row, so patchCount has to equal g
    // · g.
    const Tensor grid = positionEmbedding.weight.reshaped({g, g, d});
    for (int64_t b = 0; b < batch; ++b) {
        // Each image has its own grid shape, so the resampling is done once per image. The result
        // already spans all length rows, which means padded patches receive a position vector as
        // well.
        const Tensor positions = resizePositionEmbeddings(grid, shapes[size_t(b)], length);
        float *row = x.mutableData() + b * length * d;
        const float *p = positions.data();
        for (int64_t i = 0; i < length * d; ++i)
            row[i] += p[i];
    }
    return x;
}

Siglip2FusedAttention::Siglip2FusedAttention(const Siglip2Configuration::Tower &tower)
    : inProjectionWeight(Tensor({3 * int64_t(tower.hiddenSize), tower.hiddenSize})),
      inProjectionBias(Tensor({3 * int64_t(tower.hiddenSize)})),
      outputProjection(tower.hiddenSize, tower.hiddenSize),
      headCount(tower.headCount),
      headDimension(tower.headDimension()),
      hiddenSize(tower.hiddenSize),
      scale(std::pow(float(tower.headDimension()), -0.5f))
{
    registerParameter("in_proj_weight", inProjectionWeight);
    registerParameter("in_proj_bias", inProjectionBias);
    registerModule("out_proj", outputProjection);
}

// Rebuilds the packed key and value weights from the current matrix. The old pack is dropped
// first, so it cannot survive when the new matrix has no storage or cannot be packed.
void Siglip2FusedAttention::parametersReplaced()
{
    const int64_t hid = hiddenSize;
    keyValuePacked_.reset();
    if (!inProjectionWeight.hasStorage())
        return;
    // Skips the first hid rows, which belong to the query. They are left unpacked, and operator()
    // multiplies by them directly.
    const Tensor keyValueWeight = Tensor::borrowed({2 * hid, hid}, inProjectionWeight.data() + hid * hid, nullptr);
    keyValuePacked_ = tensor::PackedWeight::pack(keyValueWeight);
    // The view is read-only whatever its storage, so the stored matrix says whether it may go.
    if (keyValuePacked_ && !inProjectionWeight.isWritable())
        tensor::PackedWeight::releaseSource(keyValueWeight);
}

Tensor Siglip2FusedAttention::operator()(const Tensor &query, const Tensor &keyValue, const Tensor *mask) const
{
    if (query.rank() != 3 || keyValue.rank() != 3 || query.dim(0) != keyValue.dim(0) || query.dim(2) != hiddenSize ||
        keyValue.dim(2) != hiddenSize)
        throw std::invalid_argument("fused attention: query and key/value sequences do not fit");
    const int64_t batch = query.dim(0), queries = query.dim(1), keys = keyValue.dim(1), hid = hiddenSize;
    // The three projections are row blocks of the stored matrix, used in place.
    const float *w = inProjectionWeight.data();
    const float *b = inProjectionBias.data();
    const Tensor wq = Tensor::borrowed({hid, hid}, w, nullptr);
    // The query block takes hid · hid floats, so with a hidden size of 768 the key and value rows
    // start at float 589,824. The biases are split the same way, after the first hid values.
    const Tensor wkv = Tensor::borrowed({2 * hid, hid}, w + hid * hid, nullptr);
    const Tensor bq = Tensor::borrowed({hid}, b, nullptr);
    const Tensor bkv = Tensor::borrowed({2 * hid}, b + hid, nullptr);
    Tensor q = tensor::linear(query, wq, &bq);
    // Scaling the queries by 1/√headDimension equals scaling every score, because (s · q) · k = s
    // · (q · k). With a head dimension of 64 the factor is 0.125.
    tensor::scaleInPlace(q, scale);
    // [B, Lkv, 2·hid]: keys, then values
    Tensor kv = Tensor::uninitialized({batch, keys, 2 * hid});
    // When there is no pack, or apply() returns false, the plain product is used instead. That
    // assignment replaces the whole tensor, so pointers into kv may only be taken after this
    // point.
    if (!keyValuePacked_ || !keyValuePacked_->apply(keyValue.data(), batch * keys, bkv.data(), kv.mutableData(),
                                                    tensor::PackedWeight::Output::store))
        kv = tensor::linear(keyValue, wkv, &bkv);
    if (mask && mask->shape() != Shape{batch, 1, 1, keys})
        throw std::invalid_argument("fused attention: mask does not fit");
    Tensor out({batch, queries, hid});
    // Each position holds its key followed by its value in one row of 2 · hid floats. Both are
    // therefore read with a stride of 2 · hid, the values starting hid floats in, and no split
    // copies are needed.
    tensor::multiHeadAttention({q.data(), hid}, {kv.data(), 2 * hid}, {kv.data() + hid, 2 * hid}, out.mutableData(),
                               batch, queries, keys, headCount, headDimension, mask ? mask->data() : nullptr);
    return outputProjection(out);
}

Siglip2AttentionPoolingHead::Siglip2AttentionPoolingHead(const Siglip2Configuration::Tower &tower)
    : probe(Tensor({1, 1, tower.hiddenSize})),
      attention(tower),
      layerNorm(tower.hiddenSize, tower.layerNormEpsilon),
      mlp(tower)
{
    registerParameter("probe", probe);
    registerModule("attention", attention);
    registerModule("layernorm", layerNorm);
    registerModule("mlp", mlp);
}

Tensor Siglip2AttentionPoolingHead::operator()(const Tensor &x, const Tensor *mask) const
{
    const int64_t batch = x.dim(0), hid = x.dim(2);
    // The attention requires query and key/value batches of equal size, so the single stored probe
    // is repeated once per image.
    Tensor probes({batch, 1, hid});
    for (int64_t b = 0; b < batch; ++b)
        std::copy_n(probe.data(), hid, probes.mutableData() + b * hid);
    Tensor a = attention(probes, x, mask);
    // Residual step: the normalised input is computed as an argument, before addInto() changes a.
    mlp.addInto(layerNorm(a), a);
    // One probe per image means a query length of 1, and that axis is dropped here.
    return a.reshaped({batch, hid});
}

Siglip2VisionModel::Siglip2VisionModel(const Siglip2Configuration::Vision &configuration)
    : embeddings(configuration),
      encoder(configuration.tower),
      postLayerNorm(configuration.tower.hiddenSize, configuration.tower.layerNormEpsilon),
      head(configuration.tower)
{
    registerModule("embeddings", embeddings);
    registerModule("encoder", encoder);
    registerModule("post_layernorm", postLayerNorm);
    registerModule("head", head);
}

Tensor Siglip2VisionModel::additiveMask(const std::vector<int32_t> &attentionMask, int64_t batch, int64_t length)
{
    if (int64_t(attentionMask.size()) != batch * length)
        throw std::invalid_argument("attention mask must hold B × N values");
    // The two axes of size 1 stand for heads and queries: one row of N values per image serves all
    // of them.
    Tensor mask({batch, 1, 1, length});
    float *m = mask.mutableData();
    for (size_t i = 0; i < attentionMask.size(); ++i)
        m[i] = (1.0f - float(attentionMask[i])) * kMaskedOut;
    return mask;
}

Tensor Siglip2VisionModel::operator()(const Tensor &pixelValues, const std::vector<int32_t> &attentionMask,
                                      const std::vector<Siglip2SpatialShape> &spatialShapes) const
{
    const auto &configuration = embeddings.configuration;
    if (pixelValues.rank() != 3 || pixelValues.dim(2) != configuration.patchDimension() || pixelValues.dim(1) < 1)
        throw std::invalid_argument("pixel values must be [B, N, " + std::to_string(configuration.patchDimension()) +
                                    "], got " + tensor::shapeText(pixelValues.shape()));
    const int64_t batch = pixelValues.dim(0), length = pixelValues.dim(1);
    if (int64_t(spatialShapes.size()) != batch)
        throw std::invalid_argument("one spatial shape per image is needed");
    // The position resampling would silently cut a grid with more than N patches, so it is refused
    // here. With N = 256, a 16 × 16 grid fits and 20 × 13 = 260 does not. The product is taken in
    // 64 bits so that large sides cannot overflow.
    for (const auto &shape : spatialShapes)
        if (shape.height < 1 || shape.width < 1 || int64_t(shape.height) * shape.width > length)
            throw std::invalid_argument("spatial shape " + std::to_string(shape.height) + " × " +
                                        std::to_string(shape.width) + " does not fit " + std::to_string(length) +
                                        " patches");
    // Built before the embeddings, so a mask of the wrong size throws before any costly work
    // starts.
    const Tensor mask = additiveMask(attentionMask, batch, length);
    Tensor x = embeddings(pixelValues, spatialShapes);
    encoder.applyInPlace(x, &mask);
    return head(postLayerNorm(x), &mask);
}

}  // namespace orvalis
