/*
 * Scans the library's pictures for faces and records the results. The item list is cut into
 * chunks: the pool's threads decode and detect one chunk into separate work slots, then the
 * calling thread walks that chunk in order and queues the results for batched stores. An atomic
 * flag admits one scan at a time. Idle dlib detectors wait in a locked list, so no two threads use
 * the same one at once.
 */
#include "services/faces/FaceDetectionService.hpp"

#include "database/DatabaseService.hpp"
#include "models/SearchFilter.hpp"
#include "platform/ImageHelpers.hpp"
#include "support/DataPath.hpp"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace orvalis {

namespace {

constexpr int kMaxItems = 1000000;

// dlib detectors for the pool's threads: each call borrows one and gives it back.
class DlibDetectors {
public:
    // The lock covers only the list, not the detection, so threads detect in parallel. A detector
    // is created when none is idle, so there are at most as many as calls that ran at once. If
    // detect() throws, the borrowed one is destroyed instead of returned.
    std::vector<DetectedFace> operator()(const QImage &picture)
    {
        std::unique_ptr<FaceDetector> detector;
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                detector = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!detector)
            detector = std::make_unique<FaceDetector>();
        std::vector<DetectedFace> faces = detector->detect(picture);
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(detector));
        return faces;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<FaceDetector>> idle_;
};

// item points into the scan's item vector, which must not change while the chunk is in work.
// decoded stays false when the item has no path or its file cannot be read; such an item is
// neither stored nor marked.
struct Work {
    const ImageRecord *item = nullptr;
    bool decoded = false;
    std::vector<FaceRecord> faces;
};

QString progressText(int position, int total, int faces)
{
    return QString::number(position) + QStringLiteral(" von ") + QString::number(total) +
           QStringLiteral(" Bildern geprüft (") + QString::number(faces) + QStringLiteral(" Gesichter)...");
}

}  // namespace

// std::function needs a copyable callable, but DlibDetectors holds a mutex and cannot be copied;
// the shared_ptr lets every copy of the lambda use one list.
FaceDetectionService::FaceDetectionService()
    : FaceDetectionService(
          [detectors = std::make_shared<DlibDetectors>()](const QImage &picture) { return (*detectors)(picture); })
{
}

FaceDetectionService::FaceDetectionService(Detector detector, int threads)
    : detector_(std::move(detector)),
      pool_(std::make_unique<QThreadPool>())
{
    pool_->setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()));
}

FaceDetectionService::~FaceDetectionService() { pool_->waitForDone(); }

FaceDetectionService &FaceDetectionService::shared()
{
    static FaceDetectionService service;
    return service;
}

std::vector<FaceRecord> FaceDetectionService::detectFaces(const QImage &upright, int64_t imageId) const
{
    std::vector<FaceRecord> records;
    if (upright.isNull())
        return records;
    std::vector<DetectedFace> faces;
    try {
        faces = detector_(upright);
    } catch (const std::exception &) {
        return records;
    }
    for (const DetectedFace &face : faces) {
        FaceRecord record;
        record.imageId = imageId;
        record.boxX = face.box.x();
        record.boxY = face.box.y();
        record.boxW = face.box.width();
        record.boxH = face.box.height();
        record.quality = FaceDetector::quality(face.score);
        records.push_back(record);
    }
    return records;
}

std::optional<FaceDetectionService::ScanResult> FaceDetectionService::scanLibraryForFaces(DatabaseService &database,
                                                                                          const QString &dataRoot,
                                                                                          const Progress &onProgress)
{
    // exchange() sets the flag and reads its old value in one step, so of two simultaneous callers
    // only one goes on. Release clears the flag on every way out after this.
    if (scanning_.exchange(true))
        return std::nullopt;
    struct Release {
        std::atomic<bool> &flag;
        ~Release() { flag = false; }
    } release{scanning_};

    std::vector<ImageRecord> items;
    try {
        items = database.fetchImages(SearchFilter(), kMaxItems, 0);
    } catch (const std::exception &) {
        // A failed fetch ends like an empty library, with a result of zeros; nullopt is kept for a
        // scan already running.
        items.clear();
    }
    if (items.empty())
        return ScanResult{};
    std::unordered_set<int64_t> passOver;
    try {
        passOver = database.fetchImageIdsWithFaces();
    } catch (const std::exception &) {
        // Without the list these items are scanned again: slower, nothing lost.
    }
    try {
        for (const int64_t id : database.fetchFaceScannedImageIds())
            passOver.insert(id);
    } catch (const std::exception &) {
        // As above: unmarked items are only scanned again.
    }

    const int total = int(items.size());
    int facesFound = 0;
    int newlyScanned = 0;
    // The batch's items with their faces, written with their marks in one transaction.
    std::vector<ScannedImageFaces> pending;
    int pendingFaces = 0;
    // Counts only the ids that the database reports as stored. pending is emptied after a failure
    // too, so a failed batch is not retried within this run.
    const auto flush = [&] {
        if (pending.empty())
            return;
        try {
            const std::vector<int64_t> storedIds = database.saveFaceScanBatch(pending);
            const std::unordered_set<int64_t> stored(storedIds.begin(), storedIds.end());
            for (const ScannedImageFaces &item : pending)
                if (stored.contains(item.imageId)) {
                    facesFound += int(item.faces.size());
                    ++newlyScanned;
                }
        } catch (const std::exception &) {
            // Nothing of the batch was written: its items are scanned again by the next scan.
        }
        pending.clear();
        pendingFaces = 0;
    };

    // Items go to the threads in chunks; each chunk is then walked in order.
    const int chunkSize = std::max(16, pool_->maxThreadCount() * 4);
    for (int start = 0; start < total; start += chunkSize) {
        const int end = std::min(total, start + chunkSize);
        std::vector<Work> work;
        for (int i = start; i < end; ++i) {
            const ImageRecord &item = items[size_t(i)];
            if (!passOver.contains(item.id) && !item.isVideo())
                work.push_back({&item, false, {}});
        }
        // blockingMap returns once the whole chunk is done, and each call writes only its own
        // Work, so the results need no lock.
        QtConcurrent::blockingMap(pool_.get(), work, [this, &dataRoot](Work &w) {
            const std::optional<QString> path = mediaFilePath(dataRoot, w.item->filename);
            if (!path)
                return;
            const std::optional<QImage> picture = loadOriented(*path, maxPixelSize);
            if (!picture || picture->isNull())
                return;
            w.decoded = true;
            w.faces = detectFaces(*picture, w.item->id);
        });

        // work is a subset of the chunk in the same order, so one iterator is enough. With items
        // A, B, C and B passed over, work holds A and C: at B the pointers differ and next stays
        // on C.
        auto next = work.begin();
        for (int i = start; i < end; ++i) {
            const int position = i + 1;
            if (next != work.end() && next->item == &items[size_t(i)]) {
                Work &w = *next++;
                if (w.decoded) {
                    pendingFaces += int(w.faces.size());
                    pending.push_back({w.item->id, std::move(w.faces)});
                    if (int(pending.size()) >= markBatchSize)
                        flush();
                }
            }
            // Positions include items passed over: 25 items report at 10, 20 and 25. The text adds
            // faces still in pending, so its number can drop when their batch fails to be stored.
            if (onProgress && (position == total || position % progressInterval == 0))
                onProgress(float(position) / float(total), progressText(position, total, facesFound + pendingFaces));
        }
    }
    // Stores the remainder: 250 decoded pictures go out as 100, 100 and, here, 50.
    flush();
    return ScanResult{total, facesFound, newlyScanned};
}

}  // namespace orvalis
