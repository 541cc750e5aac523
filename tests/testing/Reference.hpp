/*
 * Computes the image and text vectors for one input at a time. vision and text each build a
 * [length, hid] matrix with positions added and send it through the shared encoder and a final
 * layer norm. vision then pools the rows with an attention head whose query is a learned probe,
 * while text projects its last row. A Matrix carries no shape: callers pass the widths, and row
 * counts follow from the size.
 */
#pragma once

// A plain reference of the towers: loops, double accumulation, weights looked up by name.
// Written apart from the model code so the two share no kernels.

#include "services/siglip/Siglip2Configuration.hpp"
#include "services/siglip/Siglip2Resampling.hpp"
#include "tensor/Tensor.hpp"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace orvalis::reference {

using Matrix = std::vector<double>;  // row-major, rows × width
using Weights = std::map<std::string, tensor::Tensor>;

// Throws std::out_of_range for a missing name. Shapes are not checked here, so the callers' widths
// must match the tensors.
inline const float *param(const Weights &weights, const std::string &name) { return weights.at(name).data(); }

// The weight is laid out [out, in], so output o reads row o. With in = 3 and out = 2, six values
// are two rows and give four.
inline Matrix linear(const Matrix &x, int64_t in, int64_t out, const float *weight, const float *bias)
{
    const int64_t rows = int64_t(x.size()) / in;
    Matrix y(size_t(rows * out));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < out; ++o) {
            double sum = bias[o];
            for (int64_t i = 0; i < in; ++i)
                sum += x[size_t(r * in + i)] * weight[o * in + i];
            y[size_t(r * out + o)] = sum;
        }
    return y;
}

inline Matrix linear(const Weights &weights, const std::string &prefix, const Matrix &x, int64_t in, int64_t out)
{
    return linear(x, in, out, param(weights, prefix + ".weight"), param(weights, prefix + ".bias"));
}

// Each row is normalised by itself, with the variance divided by width, not width - 1. The row {1,
// 3} has mean 2 and variance 1 and becomes about {-1, 1} before gain and bias.
inline Matrix layerNorm(const Weights &weights, const std::string &prefix, const Matrix &x, int64_t width, double eps)
{
    const float *g = param(weights, prefix + ".weight");
    const float *b = param(weights, prefix + ".bias");
    Matrix y(x.size());
    for (size_t r = 0; r < x.size() / size_t(width); ++r) {
        double mean = 0, variance = 0;
        for (int64_t i = 0; i < width; ++i)
            mean += x[r * size_t(width) + size_t(i)];
        mean /= double(width);
        for (int64_t i = 0; i < width; ++i)
            variance += std::pow(x[r * size_t(width) + size_t(i)] - mean, 2);
        variance /= double(width);
        for (int64_t i = 0; i < width; ++i)
            y[r * size_t(width) + size_t(i)] =
                (x[r * size_t(width) + size_t(i)] - mean) / std::sqrt(variance + eps) * g[i] + b[i];
    }
    return y;
}

// The tanh approximation of GELU; the exact form with erf gives slightly different values.
inline double gelu(double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x))); }

// Attention of q [Lq, hid] over k, v [Lk, hid]; mask: one additive value per key (or empty).
inline Matrix attention(const Matrix &q, const Matrix &k, const Matrix &v, int64_t hid, int64_t heads,
                        const std::vector<double> &mask)
{
    // Each head works on its own slice of the columns: with hid = 8 and 2 heads, head 1 uses
    // columns 4 to 7. heads must divide hid, or the columns left over stay zero.
    const int64_t dim = hid / heads, lq = int64_t(q.size()) / hid, lk = int64_t(k.size()) / hid;
    const double scale = 1.0 / std::sqrt(double(dim));
    Matrix out(q.size());
    for (int64_t h = 0; h < heads; ++h)
        for (int64_t i = 0; i < lq; ++i) {
            std::vector<double> s(static_cast<size_t>(lk));
            // The start value lies far below a masked score of about -1e9, so even a fully masked
            // row finds its true maximum.
            double max = -1e300, total = 0;
            for (int64_t j = 0; j < lk; ++j) {
                double dot = 0;
                for (int64_t d = 0; d < dim; ++d)
                    dot += q[size_t(i * hid + h * dim + d)] * k[size_t(j * hid + h * dim + d)];
                s[size_t(j)] = dot * scale + (mask.empty() ? 0.0 : mask[size_t(j)]);
                max = std::max(max, s[size_t(j)]);
            }
            // Subtracting the maximum keeps exp from overflowing: scores {1000, 999} become {1,
            // 0.368}. The largest term is 1, so total is never zero for finite scores.
            for (double &x : s)
                total += (x = std::exp(x - max));
            for (int64_t d = 0; d < dim; ++d) {
                double sum = 0;
                for (int64_t j = 0; j < lk; ++j)
                    sum += s[size_t(j)] / total * v[size_t(j * hid + h * dim + d)];
                out[size_t(i * hid + h * dim + d)] = sum;
            }
        }
    return out;
}

// Runs over the size of a, so b must be at least as long.
inline void addTo(Matrix &a, const Matrix &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
}

inline Matrix mlp(const Weights &weights, const std::string &prefix, const Matrix &x, int64_t hid, int64_t inter)
{
    Matrix h = linear(weights, prefix + ".fc1", x, hid, inter);
    for (double &v : h)
        v = gelu(v);
    return linear(weights, prefix + ".fc2", h, inter, hid);
}

// One sequence [L, hid] through every encoder layer.
inline Matrix encoder(const Weights &weights, const std::string &prefix, Matrix x,
                      const Siglip2Configuration::Tower &tower, const std::vector<double> &mask)
{
    const int64_t hid = tower.hiddenSize;
    for (int l = 0; l < tower.layerCount; ++l) {
        const std::string p = prefix + ".layers." + std::to_string(l);
        // The norm applies only to the input of the branch; the result is added to the x that was
        // not normalised.
        const Matrix n1 = layerNorm(weights, p + ".layer_norm1", x, hid, tower.layerNormEpsilon);
        const Matrix q = linear(weights, p + ".self_attn.q_proj", n1, hid, hid);
        const Matrix k = linear(weights, p + ".self_attn.k_proj", n1, hid, hid);
        const Matrix v = linear(weights, p + ".self_attn.v_proj", n1, hid, hid);
        addTo(x, linear(weights, p + ".self_attn.out_proj", attention(q, k, v, hid, tower.headCount, mask), hid, hid));
        // Reads x after the attention result was added, so the two halves of a layer cannot be
        // swapped.
        const Matrix n2 = layerNorm(weights, p + ".layer_norm2", x, hid, tower.layerNormEpsilon);
        addTo(x, mlp(weights, p + ".mlp", n2, hid, tower.intermediateSize));
    }
    return x;
}

// The position table resampled to h × w: pos[i·w + j] = Σ_r Σ_c Wh[i, r] · Ww[j, c] · table[r·g + c].
inline Matrix positions(const float *table, int64_t g, int64_t d, int h, int w, int64_t length)
{
    // Row i of wh holds the g weights of the table's rows for target row i; ww does the same for
    // columns.
    const auto wh = Siglip2Resampling::bilinearWeights(int(g), h);
    const auto ww = Siglip2Resampling::bilinearWeights(int(g), w);
    Matrix out(size_t(length * d));
    for (int64_t p = 0; p < length; ++p) {
        // Slots beyond the grid take the position of cell 0. With h = 2, w = 3 and length 8, slot
        // 5 is row 1, column 2, while slots 6 and 7 use cell 0.
        const int64_t cell = p < int64_t(h) * w ? p : 0;
        const int64_t i = cell / w, j = cell % w;
        for (int64_t e = 0; e < d; ++e) {
            double sum = 0;
            for (int64_t r = 0; r < g; ++r)
                for (int64_t c = 0; c < g; ++c)
                    sum += double(wh[size_t(i * g + r)]) * ww[size_t(j * g + c)] * table[(r * g + c) * d + e];
            out[size_t(p * d + e)] = sum;
        }
    }
    return out;
}

// One image: patches [N, patchDimension], mask of N entries, grid h × w → [hid].
inline Matrix vision(const Weights &weights, const Siglip2Configuration::Vision &config, const float *patches,
                     int64_t length, const int32_t *mask, int h, int w)
{
    const int64_t hid = config.tower.hiddenSize, pd = config.patchDimension();
    Matrix x(patches, patches + length * pd);
    x = linear(weights, "vision_model.embeddings.patch_embedding", x, pd, hid);
    addTo(x, positions(param(weights, "vision_model.embeddings.position_embedding.weight"), config.positionGridSize(),
                       hid, h, w, length));
    // Turns mask 1 into 0 and mask 0 into -1e9, which softmax reduces to zero weight. Padded
    // patches still get rows of their own, but the encoder and the head both ignore them as keys.
    std::vector<double> additive(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i)
        additive[size_t(i)] = (1.0 - mask[i]) * -1e9;
    x = encoder(weights, "vision_model.encoder", x, config.tower, additive);
    x = layerNorm(weights, "vision_model.post_layernorm", x, hid, config.tower.layerNormEpsilon);

    const std::string head = "vision_model.head";
    // Query, key and value share one tensor, stacked in that order. With hid = 4 their weights
    // start at 0, 16 and 32 and their biases at 0, 4 and 8.
    const float *inW = param(weights, head + ".attention.in_proj_weight");
    const float *inB = param(weights, head + ".attention.in_proj_bias");
    // A single query row, so the attention returns one vector of hid values however many patches
    // there are.
    const Matrix probe(param(weights, head + ".probe"), param(weights, head + ".probe") + hid);
    const Matrix q = linear(probe, hid, hid, inW, inB);
    const Matrix k = linear(x, hid, hid, inW + hid * hid, inB + hid);
    const Matrix v = linear(x, hid, hid, inW + 2 * hid * hid, inB + 2 * hid);
    Matrix a = linear(weights, head + ".attention.out_proj", attention(q, k, v, hid, config.tower.headCount, additive),
                      hid, hid);
    // The norm is again only on the branch, and the probe itself is not added to the attention
    // result. The vector is returned without scaling to unit length.
    addTo(a, mlp(weights, head + ".mlp", layerNorm(weights, head + ".layernorm", a, hid, config.tower.layerNormEpsilon),
                 hid, config.tower.intermediateSize));
    return a;
}

// One token sequence → [projectionSize].
inline Matrix text(const Weights &weights, const Siglip2Configuration::Text &config, const std::vector<int32_t> &ids)
{
    // ids must not be empty, since the last row is read below, and must not be longer than the
    // position table, which is used here without resampling.
    const int64_t hid = config.tower.hiddenSize, length = int64_t(ids.size());
    const float *tokens = param(weights, "text_model.embeddings.token_embedding.weight");
    const float *positions = param(weights, "text_model.embeddings.position_embedding.weight");
    Matrix x(size_t(length * hid));
    for (int64_t i = 0; i < length; ++i)
        for (int64_t e = 0; e < hid; ++e)
            x[size_t(i * hid + e)] = double(tokens[ids[size_t(i)] * hid + e]) + positions[i * hid + e];
    // The empty mask lets every token attend to every other, later ones and any padding included.
    x = encoder(weights, "text_model.encoder", x, config.tower, {});
    x = layerNorm(weights, "text_model.final_layer_norm", x, hid, config.tower.layerNormEpsilon);
    // The last row stands for the whole sequence: with 3 tokens and hid = 4 it is entries 8 to 11.
    // Padding at the end of ids would therefore be the row that is read.
    const Matrix last(x.end() - hid, x.end());
    return linear(weights, "text_model.head", last, hid, config.projectionSize);
}

}  // namespace orvalis::reference
