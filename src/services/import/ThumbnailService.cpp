/*
 * Serves thumbnails from three places in turn: the memory cache, the JPEG file beside the media
 * file, and a fresh rendering of the media file, which is then saved and cached. The cache is a
 * list in order of use plus an index of iterators into it, keyed by the media file's path; both
 * change together under one mutex. That mutex is not held while images are decoded or written, so
 * two threads may render the same item, and the later insert replaces the earlier one.
 */
#include "services/import/ThumbnailService.hpp"

#include "models/ImageRecord.hpp"
#include "platform/ImageIO.hpp"
#include "platform/VideoFrames.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QThread>

#include <algorithm>

namespace orvalis {

namespace {

int longSide(QSize size) { return std::max(size.width(), size.height()); }

// Widened to 64 bits before multiplying, so large images do not overflow an int. The minimum of 1
// gives even an empty image a cost.
int64_t costOf(const QImage &image) { return std::max<int64_t>(1, int64_t(image.width()) * image.height() * 4); }

}  // namespace

ThumbnailService::ThumbnailService() : pool_(QThread::idealThreadCount()) {}

ThumbnailService::~ThumbnailService() = default;

ThumbnailService &ThumbnailService::shared()
{
    static ThumbnailService instance;
    return instance;
}

bool ThumbnailService::paths(const ImageRecord &image, const QString &dataRoot, QString *mediaPath,
                             QString *thumbnailPath)
{
    const auto media = mediaFilePath(dataRoot, image.filename);
    if (!media)
        return false;
    if (mediaPath)
        *mediaPath = *media;
    if (thumbnailPath)
        *thumbnailPath = thumbnailPathFor(*media);
    return true;
}

QImage ThumbnailService::loadThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension)
{
    QString mediaPath;
    QString thumbnailPath;
    if (!paths(image, dataRoot, &mediaPath, &thumbnailPath))
        return {};
    if (QImage hit = cached(mediaPath, std::min(maxDimension, reuseDimensionCap)); !hit.isNull())
        return hit;

    // The file is held to a stricter size than the cache. For maxDimension 300 a cached long side
    // of 300 is enough, but a file needs 512, the size rendered here. For 1000 both need only 600,
    // while a new rendering is made at 1000.
    const int renderDimension = std::max(minimumRenderDimension, maxDimension);
    // A video's poster cannot be rendered larger here, so a small one still serves.
    const bool video = image.isVideo();
    QImage smallPoster;
    // A link in the thumbnail's place is never read through, nor written.
    if (isPlainFile(thumbnailPath)) {
        if (const auto source = ImageSource::open(thumbnailPath)) {
            const auto properties = source->properties();
            if (properties && properties->pixelWidth && properties->pixelHeight) {
                const bool largeEnough = std::max(*properties->pixelWidth, *properties->pixelHeight) >=
                                         std::min(renderDimension, reuseDimensionCap);
                if (largeEnough || video) {
                    QImage stored = source->decodeAsStored();
                    if (!stored.isNull() && largeEnough) {
                        insert(mediaPath, stored);
                        return stored;
                    }
                    smallPoster = stored;
                }
            }
        }
    }
    // Checked only now, so a large enough stored thumbnail still serves when the media file is
    // gone.
    if (!QFileInfo(mediaPath).isFile())
        return {};
    const auto source = ImageSource::open(mediaPath);
    QImage rendered = source ? source->decodeThumbnail(renderDimension) : QImage();
    if (rendered.isNull()) {
        if (!smallPoster.isNull())
            insert(mediaPath, smallPoster);
        return smallPoster;
    }
    // A file that cannot be written is tried again at the next miss; the image still serves.
    saveThumbnailToFile(rendered, thumbnailPath, thumbnailQuality);
    insert(mediaPath, rendered);
    return rendered;
}

QImage ThumbnailService::storedThumbnail(const ImageRecord &image, const QString &dataRoot)
{
    QString mediaPath;
    QString thumbnailPath;
    if (!paths(image, dataRoot, &mediaPath, &thumbnailPath))
        return {};
    if (QImage hit = cached(mediaPath, 0); !hit.isNull())
        return hit;
    if (!isPlainFile(thumbnailPath))
        return {};
    const auto source = ImageSource::open(thumbnailPath);
    QImage stored = source ? source->decodeAsStored() : QImage();
    if (!stored.isNull())
        insert(mediaPath, stored);
    return stored;
}

QFuture<QImage> ThumbnailService::loadThumbnailAsync(const ImageRecord &image, const QString &dataRoot,
                                                     int maxDimension)
{
    // The record and the path are captured by value because the caller's references may end before
    // a worker runs the load.
    return pool_.run([this, image, dataRoot, maxDimension] { return loadThumbnail(image, dataRoot, maxDimension); });
}

QImage ThumbnailService::regenerateThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension)
{
    QString mediaPath;
    QString thumbnailPath;
    if (!paths(image, dataRoot, &mediaPath, &thumbnailPath))
        return {};
    // The cached image has to go first, or loadThumbnail would return it at once and never look at
    // the file.
    forget(mediaPath);
    if (image.isVideo()) {
        // The poster comes from the video itself; renaming it into place replaces the old one.
        writePoster(image, dataRoot, VideoFrames::read(mediaPath).poster);
    } else if (isPlainFile(thumbnailPath)) {
        QFile::remove(thumbnailPath);
    }
    return loadThumbnail(image, dataRoot, maxDimension);
}

bool ThumbnailService::replaceThumbnail(const ImageRecord &image, const QString &dataRoot, int maxDimension)
{
    QString mediaPath;
    QString thumbnailPath;
    if (!paths(image, dataRoot, &mediaPath, &thumbnailPath) || !QFileInfo(mediaPath).isFile())
        return false;
    if (image.isVideo())
        return writePoster(image, dataRoot, VideoFrames::read(mediaPath).poster);
    // Anything but a plain file in the thumbnail's place is left alone.
    if (const QFileInfo existing(thumbnailPath);
        (existing.exists() || existing.isSymLink()) && !isPlainFile(thumbnailPath))
        return false;
    const auto source = ImageSource::open(mediaPath);
    const QImage rendered = source ? source->decodeThumbnail(std::max(minimumRenderDimension, maxDimension)) : QImage();
    // The cache is changed only after the file is written; a failure leaves both as they were.
    if (rendered.isNull() || !saveThumbnailToFile(rendered, thumbnailPath, thumbnailQuality))
        return false;
    insert(mediaPath, rendered);
    return true;
}

void ThumbnailService::clearMemoryCache()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    totalCost_ = 0;
}

bool ThumbnailService::writePoster(const ImageRecord &video, const QString &dataRoot, const QImage &poster)
{
    QString mediaPath;
    QString thumbnailPath;
    if (poster.isNull() || !paths(video, dataRoot, &mediaPath, &thumbnailPath))
        return false;
    forget(mediaPath);
    if (!makeFolderInDataDirectory(dataRoot, QFileInfo(thumbnailPath).absolutePath()))
        return false;
    return saveThumbnailToFile(poster, thumbnailPath, posterQuality);
}

bool ThumbnailService::saveThumbnailToFile(const QImage &image, const QString &path, int quality)
{
    AtomicFile file(path);
    if (!file.open())
        return false;
    // The format is named outright because the device's file name does not decide it: a thumbnail
    // for "a.png" is JPEG too.
    QImageWriter writer(&file.device(), "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return false;
    return file.commit();
}

QImage ThumbnailService::cached(const QString &mediaPath, int minimumLongSide)
{
    std::lock_guard lock(mutex_);
    const auto found = index_.find(mediaPath);
    if (found == index_.end())
        return {};
    // Moves the entry to the front even if it then proves too small. splice keeps iterators valid,
    // so the index needs no update.
    entries_.splice(entries_.begin(), entries_, found->second);
    const QImage &image = found->second->image;
    return longSide(image.size()) >= minimumLongSide ? image : QImage();
}

void ThumbnailService::insert(const QString &mediaPath, const QImage &image)
{
    std::lock_guard lock(mutex_);
    // The old entry is taken out with its cost first, so a path never has two entries or counts
    // twice.
    if (const auto found = index_.find(mediaPath); found != index_.end()) {
        totalCost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
    }
    const int64_t cost = costOf(image);
    entries_.push_front(Entry{mediaPath, image, cost});
    index_.emplace(mediaPath, entries_.begin());
    totalCost_ += cost;
    // Drops from the back until both limits hold. A 600 × 400 image costs 960,000 bytes, so 436 of
    // them fit into 400 MiB and the byte limit acts long before the count of 2000. An image that
    // alone exceeds the byte limit is dropped again itself. The index entry goes before pop_back,
    // which destroys the key.
    while (!entries_.empty() && (int(entries_.size()) > countLimit_ || totalCost_ > costLimit_)) {
        totalCost_ -= entries_.back().cost;
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

void ThumbnailService::forget(const QString &mediaPath)
{
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(mediaPath); found != index_.end()) {
        totalCost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
    }
}

void ThumbnailService::setCacheLimitsForTesting(int count, int64_t cost)
{
    // Nothing is dropped here; lower limits take effect at the next insert.
    std::lock_guard lock(mutex_);
    countLimit_ = count;
    costLimit_ = cost;
}

int ThumbnailService::cachedCountForTesting() const
{
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

int64_t ThumbnailService::cachedCostForTesting() const
{
    std::lock_guard lock(mutex_);
    return totalCost_;
}

}  // namespace orvalis
