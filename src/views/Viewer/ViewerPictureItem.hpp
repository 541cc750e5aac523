#pragma once

// Draws a decoded picture as one texture stretched over the item. Zoom and turns are the
// scene graph's transforms of the item, so neither re-renders nor re-turns the pixels; the
// texture is made on the render thread.

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class ViewerPictureItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(int pictureWidth READ pictureWidth NOTIFY imageChanged)
    Q_PROPERTY(int pictureHeight READ pictureHeight NOTIFY imageChanged)

public:
    explicit ViewerPictureItem(QQuickItem *parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage &image);
    int pictureWidth() const { return image_.width(); }
    int pictureHeight() const { return image_.height(); }

signals:
    void imageChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    QImage image_;
    bool imageDirty_ = false;
};

}  // namespace orvalis
