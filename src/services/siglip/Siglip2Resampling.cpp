/*
 * Works out which input samples feed each output sample and with what normalised triangle weight.
 * taps() yields the compact form, and bilinearWeights() spreads it into a dense matrix so that
 * resizing becomes a matrix product.
 */
#include "services/siglip/Siglip2Resampling.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvalis {

std::vector<Siglip2Resampling::Tap> Siglip2Resampling::taps(int inputSize, int outputSize)
{
    if (inputSize < 1 || outputSize < 1)
        throw std::invalid_argument("Siglip2Resampling: sizes must be at least 1");

    // All arithmetic in 32-bit floats, so the weights match those the model was trained with.
    const float scale = float(inputSize) / float(outputSize);
    // Reducing 4 samples to 2 gives scale 2, filterScale 0.5 and support 2. Output 0 has centre 1
    // and covers inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and
    // 1/7.
    const float filterScale = scale >= 1.0f ? 1.0f / scale : 1.0f;
    const float support = std::max(scale, 1.0f);

    std::vector<Tap> result;
    result.reserve(size_t(outputSize));
    for (int i = 0; i < outputSize; ++i) {
        const float center = scale * (float(i) + 0.5f);
        const int first = std::max(0, int(center - support + 0.5f));
        const int end = std::min(inputSize, int(center + support + 0.5f));
        Tap tap;
        tap.start = first;
        const int count = end - first;
        if (count >= 1) {
            tap.weights.resize(size_t(count));
            float total = 0.0f;
            for (int j = 0; j < count; ++j) {
                const float x = filterScale * (float(first + j) - center + 0.5f);
                const float w = std::fabs(x) < 1.0f ? 1.0f - std::fabs(x) : 0.0f;
                tap.weights[size_t(j)] = w;
                total += w;
            }
            // Windows cut off at the borders have a smaller total, and the division makes up for
            // it. Enlarging 2 to 4, output 0 keeps only input 0 with weight 0.75, which becomes 1.
            if (total != 0.0f)
                for (float &w : tap.weights)
                    w /= total;
        }
        result.push_back(std::move(tap));
    }
    return result;
}

std::vector<float> Siglip2Resampling::bilinearWeights(int inputSize, int outputSize)
{
    const auto all = taps(inputSize, outputSize);
    // Columns outside a row's tap keep this zero.
    std::vector<float> matrix(size_t(outputSize) * size_t(inputSize), 0.0f);
    for (size_t row = 0; row < all.size(); ++row) {
        const Tap &tap = all[row];
        std::copy(tap.weights.begin(), tap.weights.end(),
                  matrix.begin() + std::ptrdiff_t(row * size_t(inputSize) + size_t(tap.start)));
    }
    return matrix;
}

}  // namespace orvalis
