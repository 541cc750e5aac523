#pragma once

// A small preview of a file in the photo picker, decoded upright on a worker and drawn to
// fill the item; a plain tile when the file cannot be decoded (videos among them).

#include <QImage>
#include <QQuickPaintedItem>

namespace orvalis {

class PickerThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool isVideo READ isVideo WRITE setIsVideo NOTIFY isVideoChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    explicit PickerThumbnail(QQuickItem *parent = nullptr);

    const QString &source() const { return source_; }
    void setSource(const QString &path);
    bool isVideo() const { return isVideo_; }
    void setIsVideo(bool value);
    // True once the decode has ended, whether or not it gave an image.
    bool isReady() const { return isReady_; }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void isVideoChanged();
    void isReadyChanged();

private:
    void setIsReady(bool value);

    QString source_;
    bool isVideo_ = false;
    bool isReady_ = false;
    QImage image_;
    int generation_ = 0;
};

}  // namespace orvalis
