#pragma once

// Towers of the full so400m shape with random weights made in memory, for the model benchmarks.

#include "services/siglip/Siglip2Model.hpp"
#include "tensor/Module.hpp"
#include "tensor/Tensor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvalis::bench {

inline uint32_t hashValue(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return uint32_t(x);
}

// Uniform values in [-scale, scale], made in parallel.
inline tensor::Tensor randomTensor(const tensor::Shape &shape, float scale, uint64_t seed)
{
    tensor::Tensor t(shape);
    float *p = t.mutableData();
    const int64_t n = t.size();
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i)
        p[i] = (float(hashValue(seed * 0x9e3779b97f4a7c15ULL + uint64_t(i))) / 4294967295.0f * 2.0f - 1.0f) * scale;
    return t;
}

// Random weights for every parameter of a module; norms get weight 1 and bias 0.
inline void loadRandomWeights(tensor::Module &module)
{
    std::map<std::string, tensor::Tensor> weights;
    uint64_t seed = 1;
    for (const auto &[key, parameter] : module.namedParameters()) {
        const auto &shape = parameter->shape();
        const bool norm = key.find("norm") != std::string::npos;
        if (norm && key.size() > 6 && key.compare(key.size() - 6, 6, "weight") == 0) {
            tensor::Tensor ones(shape);
            std::fill_n(ones.mutableData(), ones.size(), 1.0f);
            weights.emplace(key, ones);
        } else if (norm) {
            weights.emplace(key, tensor::Tensor(shape));
        } else {
            const float scale = shape.size() == 2 ? 1.0f / std::sqrt(float(shape[1])) : 0.02f;
            weights.emplace(key, randomTensor(shape, scale, seed++));
        }
    }
    module.update(weights);
}

// The vision tower with random weights and one image of 256 patches (16 × 16).
struct RandomVisionTower {
    static constexpr int64_t patches = 256;
    Siglip2VisionModel model{Siglip2Configuration::so400mPatch16NaFlex.vision};
    tensor::Tensor pixels;
    std::vector<int32_t> mask = std::vector<int32_t>(patches, 1);

    RandomVisionTower()
    {
        loadRandomWeights(model);
        pixels =
            randomTensor({1, patches, Siglip2Configuration::so400mPatch16NaFlex.vision.patchDimension()}, 1.0f, 99);
    }
    void run() const { (void)model(pixels, mask, {{16, 16}}); }
};

// The text tower with random weights and one text of 64 tokens.
struct RandomTextTower {
    static constexpr int64_t tokens = 64;
    Siglip2TextModel model{Siglip2Configuration::so400mPatch16NaFlex.text};
    std::vector<int32_t> ids = std::vector<int32_t>(tokens);

    RandomTextTower()
    {
        loadRandomWeights(model);
        const auto vocabulary = uint32_t(Siglip2Configuration::so400mPatch16NaFlex.text.vocabularySize);
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = int32_t(hashValue(i) % vocabulary);
    }
    void run() const { (void)model(ids, 1, tokens); }
};

}  // namespace orvalis::bench
