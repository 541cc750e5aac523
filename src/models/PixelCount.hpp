#pragma once

// Pixel counts of stored sizes, safe against overflow and nonsense values.

#include "models/ImageRecord.hpp"

#include <cstdint>
#include <optional>

namespace orvalis {

// a × b, saturated at the int64 limits.
int64_t saturatedProduct(int64_t a, int64_t b);

// width × height in 64 bits, saturated; a missing or negative side counts as 0.
int64_t pixelCount(std::optional<int> width, std::optional<int> height);
inline int64_t pixelCount(const ImageRecord &record) { return pixelCount(record.width, record.height); }

}  // namespace orvalis
