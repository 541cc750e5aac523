#pragma once

// Pure rules of the two-image comparison: pixel counts, which image has the higher resolution,
// the resolution text and the zoom steps.

#include "models/ImageRecord.hpp"
#include "models/PixelCount.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvalis::ComparisonRules {

// The shared overflow-safe pixel counts.
using orvalis::pixelCount;
using orvalis::saturatedProduct;

enum class Winner { none, a, b };
// The image whose pixel count is strictly larger; none when they are equal.
Winner higherResolution(const ImageRecord &a, const ImageRecord &b);

// "4000 × 3000 px (12.0 MP)"; none unless both sides are known.
std::optional<QString> resolutionText(const ImageRecord &record);

inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 5.0;
inline constexpr double kZoomStep = 0.25;
double zoomedIn(double scale);
double zoomedOut(double scale);
// The integer part of scale × 100 followed by "%".
QString zoomText(double scale);

// Tapping the star of the current rating clears it; any other star sets its value.
int ratingAfterTap(int currentRating, int star);

}  // namespace orvalis::ComparisonRules
