/*
 * Sends the asynchronous and the regenerating request through loadThumbnail, so both give what the
 * blocking call gives, here a null image.
 */
#include "services/ThumbnailService.hpp"

#include "models/ImageRecord.hpp"

#include <QtConcurrent/QtConcurrentRun>

namespace orvalis {

ThumbnailService &ThumbnailService::shared()
{
    static ThumbnailService instance;
    return instance;
}

QImage ThumbnailService::loadThumbnail(const ImageRecord &, const QString &, int) { return {}; }

QFuture<QImage> ThumbnailService::loadThumbnailAsync(const ImageRecord &image, const QString &dataRoot,
                                                     int maxDimension)
{
    // The lambda copies the record and the path, because the caller's references may be gone when
    // a pool thread runs it.
    return QtConcurrent::run([this, image, dataRoot, maxDimension] { return loadThumbnail(image, dataRoot, maxDimension); });
}

QImage ThumbnailService::regenerateThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension)
{
    return loadThumbnail(image, dataRoot, maxDimension);
}

void ThumbnailService::clearMemoryCache() {}

}  // namespace orvalis
