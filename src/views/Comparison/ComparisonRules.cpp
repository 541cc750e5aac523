/*
 * Stateless calculations for comparing two images, which the comparison model calls for its texts,
 * its winner and its zoom steps.
 */
#include "views/Comparison/ComparisonRules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalis::ComparisonRules {

Winner higherResolution(const ImageRecord &a, const ImageRecord &b)
{
    const int64_t countA = pixelCount(a);
    const int64_t countB = pixelCount(b);
    if (countB < countA)
        return Winner::a;
    if (countA < countB)
        return Winner::b;
    return Winner::none;
}

std::optional<QString> resolutionText(const ImageRecord &record)
{
    if (!record.width || !record.height)
        return std::nullopt;
    const double megapixels = static_cast<double>(pixelCount(record)) / 1'000'000.0;
    return QStringLiteral("%1 × %2 px (%3 MP)")
        .arg(*record.width)
        .arg(*record.height)
        .arg(QString::number(megapixels, 'f', 1));
}

// Both steps clamp at the limits: 4.9 goes to 5.0, and zooming out from 1.0 stays at 1.0.
double zoomedIn(double scale) { return std::min(scale + kZoomStep, kMaxZoom); }
double zoomedOut(double scale) { return std::max(scale - kZoomStep, kMinZoom); }

QString zoomText(double scale)
{
    // Multiples of 0.25 are exact in binary, so truncation loses nothing on them: 1.25 gives
    // "125%". A scale of 1.999 would give "199%".
    return QString::number(static_cast<long long>(std::trunc(scale * 100.0))) + QLatin1Char('%');
}

int ratingAfterTap(int currentRating, int star) { return star == currentRating ? 0 : star; }

}  // namespace orvalis::ComparisonRules
