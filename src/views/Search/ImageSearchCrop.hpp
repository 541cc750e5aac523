#pragma once

// The geometry of choosing an object in the query picture. A selection is a rectangle in
// fractions (0 to 1) of the displayed picture, origin at its top-left corner and y growing
// downwards; the same fractions apply to the pixels, whose row 0 is the top row. Pure functions.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace orvalis::ImageSearchCrop {

// Where a picture of pixelSize is drawn in an area: scaled by the smaller of the two ratios
// (enlarging too) and centred. Empty for an empty size or area.
QRectF displayedRect(QSizeF pixelSize, QSizeF area);

// The selection a drag from start to current makes over a picture displayed at size (both
// points in its coordinates): the spanned rectangle clipped to the picture, normalised; none
// when the size is not positive or the clipped rectangle is narrower or lower than 4 points.
std::optional<QRectF> selection(QPointF start, QPointF current, QSizeF size);

// The pixels under a selection: its rectangle in pixels widened to whole pixels (origin floored,
// far edges raised), cut back to the image; none for a selection that is not finite or not
// positive, or a result narrower or lower than 2 pixels.
std::optional<QImage> crop(const QImage &image, const QRectF &selection);

}  // namespace orvalis::ImageSearchCrop
