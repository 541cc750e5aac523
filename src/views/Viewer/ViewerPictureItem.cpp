/*
 * Shows a QImage through a scene graph image node. Setting a picture marks it dirty and schedules
 * a repaint; the next paint pass uploads it once, and later passes only refit the rectangle.
 */
#include "views/Viewer/ViewerPictureItem.hpp"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

namespace orvalis {

ViewerPictureItem::ViewerPictureItem(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void ViewerPictureItem::setImage(const QImage &image)
{
    // Equal cache keys mean the same pixel data, so assigning the same picture again causes no
    // signal and no new upload.
    if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull())
        return;
    image_ = image;
    imageDirty_ = true;
    emit imageChanged();
    update();
}

QSGNode *ViewerPictureItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node frees its texture when another replaces it or the node itself goes.
        node->setOwnsTexture(true);
        // A new node has no texture, so the upload must run even for an unchanged picture, as
        // after the item had zero width.
        imageDirty_ = true;
    }
    if (imageDirty_) {
        imageDirty_ = false;
        node->setTexture(window()->createTextureFromImage(image_, QQuickWindow::TextureHasMipmaps));
        node->setFiltering(QSGTexture::Linear);
        node->setMipmapFiltering(QSGTexture::Linear);
    }
    node->setRect(boundingRect());
    return node;
}

}  // namespace orvalis
