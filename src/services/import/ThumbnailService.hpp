#pragma once

#include "support/WorkerShutdown.hpp"

#include <QFuture>
#include <QImage>
#include <QString>

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

namespace orvalis {

struct ImageRecord;

// Upright JPEG thumbnails beside the media files ("thumbnail_" + the file's name), with a
// memory cache. Every member is thread-safe.
//
// A thumbnail file is always one JPEG image whatever its name's extension; it is written to a
// temporary file in the same folder and renamed into place, so a reader sees either the old
// or the new file, never a part of one. Anything but a regular file in the thumbnail's place
// (a link, a folder) is neither read nor replaced. Nothing here throws.
class ThumbnailService {
public:
    // The memory cache keeps at most this many images and this many bytes of pixels
    // (width × height × 4 each), dropping the least recently used first.
    static constexpr int cacheCountLimit = 2000;
    static constexpr int64_t cacheCostLimit = int64_t(400) * 1024 * 1024;
    // Thumbnails are rendered with at least this long side ...
    static constexpr int minimumRenderDimension = 512;
    // ... and one of this long side serves every request.
    static constexpr int reuseDimensionCap = 600;
    static constexpr int thumbnailQuality = 92;
    static constexpr int posterQuality = 85;

    ThumbnailService();
    ~ThumbnailService();
    ThumbnailService(const ThumbnailService &) = delete;
    ThumbnailService &operator=(const ThumbnailService &) = delete;

    static ThumbnailService &shared();

    // A thumbnail large enough for maxDimension, or a null image when none can be had. Blocks the
    // calling thread; never call it on the main thread.
    QImage loadThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    // The thumbnail as it is kept (in memory or as its file), never rendered from the media
    // file; null when there is none yet. Blocks while it reads the file.
    QImage storedThumbnail(const ImageRecord &image, const QString &dataRoot);
    // loadThumbnail on the service's own thread pool; a null image once the program's workers
    // are stopped.
    QFuture<QImage> loadThumbnailAsync(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    // Forgets the cached image and the thumbnail file, then loads it again. For a video the
    // poster is taken anew from the video (the old one stays when that fails). Blocks.
    QImage regenerateThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    // Renders the thumbnail anew from the media file (a video's poster from the video) and puts
    // it in place of the old file and cached image only once it is written; true then. On
    // failure the old thumbnail stays as it was. Blocks.
    bool replaceThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension);
    void clearMemoryCache();

    // Writes a video's poster frame as the item's thumbnail file (JPEG at posterQuality),
    // creating the folder when needed, and forgets the item's cached image. False when it
    // cannot be written; no partial file is left.
    bool writePoster(const ImageRecord &video, const QString &dataRoot, const QImage &poster);

    // The media file and thumbnail paths of an item; false for a file name that mediaFilePath
    // refuses.
    static bool paths(const ImageRecord &image, const QString &dataRoot, QString *mediaPath, QString *thumbnailPath);

    void setCacheLimitsForTesting(int count, int64_t cost);
    int cachedCountForTesting() const;
    int64_t cachedCostForTesting() const;

private:
    static bool saveThumbnailToFile(const QImage &image, const QString &path, int quality);
    QImage cached(const QString &mediaPath, int minimumLongSide);
    void insert(const QString &mediaPath, const QImage &image);
    void forget(const QString &mediaPath);

    struct Entry {
        QString key;
        QImage image;
        int64_t cost = 0;
    };
    mutable std::mutex mutex_;
    // Most recently used first.
    std::list<Entry> entries_;
    std::unordered_map<QString, std::list<Entry>::iterator> index_;
    int64_t totalCost_ = 0;
    int countLimit_ = cacheCountLimit;
    int64_t costLimit_ = cacheCostLimit;
    // Last, so that running loads finish before the cache goes.
    WorkerPool pool_;
};

}  // namespace orvalis
