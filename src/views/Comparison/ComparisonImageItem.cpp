/*
 * Holds one image and draws it into the item's area, asking for a repaint when another image is
 * set.
 */
#include "views/Comparison/ComparisonImageItem.hpp"

#include <QPainter>

namespace orvalis {

ComparisonImageItem::ComparisonImageItem(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void ComparisonImageItem::setImage(const QImage &image)
{
    // Compares the identity of the pixel data, not the pixels, so an equal picture decoded anew
    // still repaints.
    if (image_.cacheKey() == image.cacheKey())
        return;
    image_ = image;
    emit imageChanged();
    update();
}

void ComparisonImageItem::paint(QPainter *painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    // A 4000 × 3000 image in an 800 × 800 item is drawn 800 × 600, 100 below the top.
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}

}  // namespace orvalis
