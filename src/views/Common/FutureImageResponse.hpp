#pragma once

// The answer of an asynchronous image provider: the image a QFuture delivers, and a shared flag
// that the load reads to skip work nobody waits for any more. And the row id that begins an
// image URL's id ("<id>/…").

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvalis {

class FutureImageResponse : public QQuickImageResponse {
public:
    explicit FutureImageResponse(std::shared_ptr<std::atomic_bool> cancelled) : cancelled_(std::move(cancelled)) {}

    void start(QFuture<QImage> future)
    {
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
            image_ = watcher->result();
            emit finished();
        });
        watcher->setFuture(future);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return image_.isNull() ? QStringLiteral("Kein Vorschaubild") : QString(); }
    void cancel() override { *cancelled_ = true; }

private:
    std::shared_ptr<std::atomic_bool> cancelled_;
    QImage image_;
};

// The positive decimal id before the first "/" of an image id; none for anything else.
inline std::optional<int64_t> leadingRowId(const QString &id)
{
    bool ok = false;
    const qint64 value = id.section(QLatin1Char('/'), 0, 0).toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace orvalis
