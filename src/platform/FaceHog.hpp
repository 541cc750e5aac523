#pragma once

// The face detector's HOG features: the same 31 planes as dlib's extract_fhog_features gives for
// a grey picture (orientation histograms of cells, four block normalisations, contrast-sensitive,
// contrast-insensitive and texture planes, zero padding for the filter), computed row by row in
// vectors, compiled once per instruction set and picked at run time within ORVALIS_MAX_CPU_ISA.
//
// Thread safety: a HogBuffers serves one call at a time; the functions keep no state.

#include "support/CpuIsa.hpp"

#include <cstddef>
#include <vector>

namespace orvalis {

struct HogPlanes {
    static constexpr int count = 31;
    int rows = 0, cols = 0;
    std::vector<float> data;  // the planes one after another, each rows × cols, row-major

    const float *plane(int i) const { return data.data() + size_t(i) * size_t(rows) * size_t(cols); }
};

// Working memory kept from one picture to the next.
struct HogBuffers {
    std::vector<float> histogram, energy, rowWeights, columnWeights;
    std::vector<int> rowBins, columns;
};

// The grey picture of height × width pixels, rows `stride` bytes apart.
struct GreyView {
    const unsigned char *pixels = nullptr;
    long stride = 0;
    int height = 0, width = 0;
};

using HogExtract = void (*)(const GreyView &, int cellSize, int filterRows, int filterCols, HogBuffers &, HogPlanes &);

struct HogVariant {
    const char *name;
    HogExtract extract;
    CpuIsa isa;  // the widest vectors it uses
};

// What this processor runs, the fastest first; the last is the SSE one every x86-64-v2 has.
const std::vector<HogVariant> &hogVariants();

// The fastest variant ORVALIS_MAX_CPU_ISA allows; the SSE one when it allows none wider.
const HogVariant &chosenHogVariant();

// The features by the chosen variant: dlib's extract_fhog_features(image, hog, cellSize,
// filterRows, filterCols) within float rounding. Too small a picture gives 0 × 0 planes.
void extractHog(const GreyView &image, int cellSize, int filterRows, int filterCols, HogBuffers &buffers,
                HogPlanes &out);

}  // namespace orvalis
