#pragma once

#include <QFuture>
#include <QImage>
#include <QString>

namespace orvalis {

struct ImageRecord;

// Upright JPEG thumbnails beside the media files ("thumbnail_" + the file's name), with a
// memory cache. Every member is thread-safe.
class ThumbnailService {
public:
    static ThumbnailService &shared();

    // A thumbnail large enough for maxDimension, or a null image when none can be had. Blocks the
    // calling thread; never call it on the main thread.
    QImage loadThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    // loadThumbnail on the service's own thread pool.
    QFuture<QImage> loadThumbnailAsync(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    // Forgets the cached image and the thumbnail file, then loads it again. Blocks.
    QImage regenerateThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    void clearMemoryCache();
};

}  // namespace orvalis
