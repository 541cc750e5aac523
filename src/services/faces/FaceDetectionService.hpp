#pragma once

// Finds faces in library pictures and records them. detectFaces() runs the detector on one
// upright picture; scanLibraryForFaces() walks every item outside the trash, passes over those
// with stored faces or recorded as scanned and over videos, decodes the rest at most 2048
// pixels on the longer side, detects their faces, and stores them together with the pictures'
// scan marks in batches of 100, one transaction each.
//
// Decoding and detection run in parallel on the service's own threads; stores, marks, counts
// and progress reports follow the items' order on the calling thread. Only one scan runs at a
// time: a second one returns at once with nothing. The operations block the calling thread
// (call them off the main thread) and never throw.

#include "models/FaceRecord.hpp"
#include "platform/FaceDetector.hpp"
#include "support/WorkerShutdown.hpp"

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class DatabaseService;

class FaceDetectionService {
public:
    struct ScanResult {
        // Every item fetched, also those passed over.
        int imagesScanned = 0;
        int facesFound = 0;
        // The pictures this run detected faces on and recorded.
        int newlyScanned = 0;
        friend bool operator==(const ScanResult &, const ScanResult &) = default;
    };
    // Fraction done (0 to 1) and a German text; called on the scanning thread.
    using Progress = std::function<void(float, const QString &)>;
    // Faces of one upright picture; must be safe to call from several threads at once.
    using Detector = std::function<std::vector<DetectedFace>(const QImage &)>;

    static constexpr int maxPixelSize = 2048;
    static constexpr int markBatchSize = 100;
    static constexpr int progressInterval = 10;

    // dlib's detector, one per thread.
    FaceDetectionService();
    // Another detector, on up to `threads` threads (0: one per core).
    explicit FaceDetectionService(Detector detector, int threads = 0);
    ~FaceDetectionService();
    static FaceDetectionService &shared();

    std::vector<FaceRecord> detectFaces(const QImage &upright, int64_t imageId) const;

    // Nothing when a scan is already running. A picture whose faces cannot be stored, and a
    // batch whose marks cannot be written, is neither counted nor marked, so the next scan
    // tries it again.
    std::optional<ScanResult> scanLibraryForFaces(DatabaseService &database, const QString &dataRoot,
                                                  const Progress &onProgress);
    bool isScanning() const { return scanning_.load(); }

private:
    Detector detector_;
    std::unique_ptr<QThreadPool> pool_;
    WorkerShutdown::Registration poolStop_ = WorkerShutdown::shared().add(*pool_);
    std::atomic<bool> scanning_{false};
};

}  // namespace orvalis
