/*
 * Turns a drag over the displayed query picture into a cut-out of its pixels. displayedRect gives
 * the place and size of the picture on screen, selection turns two points within that picture into
 * fractions, and crop applies those fractions to the full image. Because fractions link the steps,
 * the display size has no bearing on the crop. Unusable input yields an empty rectangle or no
 * value.
 */
#include "views/Search/ImageSearchCrop.hpp"

#include <algorithm>
#include <cmath>

namespace orvalis::ImageSearchCrop {

namespace {

// Measured on screen, while kMinCropPixels counts image pixels; one does not imply the other. For
// a picture 100 pixels wide shown 800 points wide, a 4-point drag covers half a pixel and may
// widen to a single column, which crop then rejects.
constexpr double kMinSelectionPoints = 4;
constexpr int kMinCropPixels = 2;
// Products of fractions and pixel sizes carry rounding noise; an edge this close to a whole
// pixel is taken as that pixel, so that an exact selection does not grow by one.
constexpr double kPixelTolerance = 1e-6;

// For example, 0.07 * 100 comes out slightly above 7 in floating point, and a plain ceil would
// make that edge 8.
double snapped(double value)
{
    const double nearest = std::round(value);
    return std::abs(value - nearest) < kPixelTolerance ? nearest : value;
}

}  // namespace

QRectF displayedRect(QSizeF pixelSize, QSizeF area)
{
    // Written as a negated test so that NaN sizes are rejected too; it also keeps zero out of the
    // divisions below.
    if (!(pixelSize.width() > 0 && pixelSize.height() > 0 && area.width() > 0 && area.height() > 0))
        return {};
    // The smaller ratio keeps the whole picture visible: 4000 x 3000 in 800 x 800 gives 0.2, a
    // shown size of 800 x 600 and an origin of (0, 100).
    const double factor = std::min(area.width() / pixelSize.width(), area.height() / pixelSize.height());
    const QSizeF shown(pixelSize.width() * factor, pixelSize.height() * factor);
    return {QPointF((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2), shown};
}

std::optional<QRectF> selection(QPointF start, QPointF current, QSizeF size)
{
    if (!(size.width() > 0 && size.height() > 0))
        return std::nullopt;
    // Taking minimum and absolute difference lets a drag run in any direction. From (150, 80) to
    // (-10, 20) over 200 x 100, the span starts at (-10, 20), is clipped to 150 x 60 at (0, 20),
    // and becomes the fractions 0, 0.2, 0.75, 0.6.
    const QRectF spanned(QPointF(std::min(start.x(), current.x()), std::min(start.y(), current.y())),
                         QSizeF(std::abs(current.x() - start.x()), std::abs(current.y() - start.y())));
    const QRectF clipped = spanned.intersected(QRectF(QPointF(0, 0), size));
    if (clipped.isEmpty() || clipped.width() < kMinSelectionPoints || clipped.height() < kMinSelectionPoints)
        return std::nullopt;
    return QRectF(clipped.x() / size.width(), clipped.y() / size.height(), clipped.width() / size.width(),
                  clipped.height() / size.height());
}

std::optional<QImage> crop(const QImage &image, const QRectF &selection)
{
    const double x = selection.x();
    const double y = selection.y();
    const double w = selection.width();
    const double h = selection.height();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0))
        return std::nullopt;
    if (image.isNull())
        return std::nullopt;
    const double width = image.width();
    const double height = image.height();
    // Clamped before the conversion to int, so that huge fractions stay defined.
    const auto edge = [](double value, double limit) { return std::clamp(value, 0.0, limit); };
    // Near edges round down and far edges up, so partly covered pixels are included: x 0.25 and w
    // 0.5 on 101 pixels give 25.25 and 75.75, hence columns 25 to 75, 51 in all.
    const double left = edge(std::floor(snapped(x * width)), width);
    const double top = edge(std::floor(snapped(y * height)), height);
    const double right = edge(std::ceil(snapped((x + w) * width)), width);
    const double bottom = edge(std::ceil(snapped((y + h) * height)), height);
    const int cropWidth = int(right - left);
    const int cropHeight = int(bottom - top);
    // A selection wholly outside the image ends here as well, since clamping puts both of its
    // edges on the same border and leaves a size of zero.
    if (cropWidth < kMinCropPixels || cropHeight < kMinCropPixels)
        return std::nullopt;
    QImage cut = image.copy(int(left), int(top), cropWidth, cropHeight);
    if (cut.isNull())
        return std::nullopt;
    return cut;
}

}  // namespace orvalis::ImageSearchCrop
