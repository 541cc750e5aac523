#pragma once

#include <vector>

namespace orvalis {

// One-dimensional weights of the antialiased triangle ("bilinear") filter with half-pixel
// centres. Enlarging interpolates the two nearest input samples; reducing widens the triangle
// by the reduction factor so that every input sample contributes.
class Siglip2Resampling {
public:
    Siglip2Resampling() = delete;

    // The weights of one output sample over the input samples start, start + 1, …
    struct Tap {
        int start = 0;
        std::vector<float> weights;
    };

    // One tap per output sample, in output order. Both sizes must be at least 1
    // (std::invalid_argument otherwise). The weights of a tap sum to 1 unless all are zero.
    static std::vector<Tap> taps(int inputSize, int outputSize);

    // The same weights as a dense row-major matrix of outputSize rows and inputSize columns.
    static std::vector<float> bilinearWeights(int inputSize, int outputSize);
};

}  // namespace orvalis
