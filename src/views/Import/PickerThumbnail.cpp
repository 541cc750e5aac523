/*
 * Shows one file as a preview tile: setSource() resets the tile to its unready state and starts a
 * decode on a worker, and the watcher's finished handler brings the image back and asks for a
 * repaint. Until then, and whenever no image came out, paint() draws a grey tile with a sign in
 * it. Empty paths and videos skip the worker and count as ready at once.
 */
#include "views/Import/PickerThumbnail.hpp"

#include "models/MediaExtensions.hpp"
#include "platform/ImageHelpers.hpp"
#include "support/Async.hpp"

#include <QFutureWatcher>
#include <QPainter>

namespace orvalis {

namespace {
constexpr int kPreviewPixels = 320;
}

PickerThumbnail::PickerThumbnail(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void PickerThumbnail::setIsReady(bool value)
{
    if (isReady_ == value)
        return;
    isReady_ = value;
    emit isReadyChanged();
}

void PickerThumbnail::setIsVideo(bool value)
{
    if (isVideo_ == value)
        return;
    isVideo_ = value;
    emit isVideoChanged();
    update();
}

void PickerThumbnail::setSource(const QString &path)
{
    if (source_ == path)
        return;
    source_ = path;
    emit sourceChanged();
    image_ = QImage();
    setIsReady(false);
    update();
    // Counted up before the early return too, so that switching to a video or an empty path also
    // makes a decode still running stale.
    const int generation = ++generation_;
    if (path.isEmpty() || isImportableVideo(path)) {
        setIsReady(true);
        return;
    }
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // A slow decode of an earlier source may end after a newer one was set; its image must not
        // replace the newer one.
        if (generation != generation_)
            return;
        image_ = watcher->result();
        setIsReady(true);
        update();
    });
    watcher->setFuture(startOnWorker([path] { return loadOriented(path, kPreviewPixels).value_or(QImage()); }));
}

void PickerThumbnail::paint(QPainter *painter)
{
    const QRectF bounds = boundingRect();
    if (image_.isNull()) {
        painter->fillRect(bounds, QColor(128, 128, 128, 60));
        painter->setPen(QColor(128, 128, 128));
        painter->drawText(bounds, Qt::AlignCenter, isVideo_ ? QStringLiteral("▶") : QStringLiteral("?"));
        return;
    }
    // Fill the tile, cropping the longer side.
    const QSizeF scaled = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    // The offsets are zero or negative: a 400x200 image in a 100x100 tile scales to 200x100 and
    // starts at x = -50, and the clip cuts 50 off each side.
    const QRectF target((bounds.width() - scaled.width()) / 2, (bounds.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(bounds);
    painter->drawImage(target, image_);
    if (isVideo_) {
        painter->setPen(Qt::white);
        painter->drawText(bounds.adjusted(6, 6, -6, -6), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("▶"));
    }
}

}  // namespace orvalis
