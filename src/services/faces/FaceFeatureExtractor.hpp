#pragma once

// What turns one face cut-out into a feature vector. FaceNetworkExtractor aligns the face by
// dlib's 68 landmarks into a 150 × 150 chip and runs the face-recognition network on it.
//
// Thread safety: prepare() and the readers may be called from any thread; extract() may run on
// several threads at once once prepare() reported the model ready.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvalis {

class FaceAligner;
class FaceRecognitionNetwork;

class FaceFeatureExtractor {
public:
    virtual ~FaceFeatureExtractor() = default;
    // Loads what extract() needs, once; nothing when ready, else a German text that says what
    // is missing and how to install it, or that memory ran out while loading it.
    virtual std::optional<QString> prepare(const QString &modelsDir) = 0;
    // The vector of the face at faceRect (pixels of cutOut), not yet unit length; nothing when
    // the extractor finds no vector in it (a deterministic outcome for that cut-out).
    virtual std::optional<std::vector<float>> extract(const QImage &cutOut, const QRect &faceRect) const = 0;
    // Raw cosine of two unit vectors → the similarity that the grouping's thresholds expect.
    virtual float calibratedSimilarity(float cosine) const { return cosine; }
};

class FaceNetworkExtractor : public FaceFeatureExtractor {
public:
    static constexpr const char *modelFolderName = "face-recognition";
    static constexpr double chipPadding = 0.25;

    // Looks for the model folder in modelsDir first, then in these folders (install-deps puts
    // the files in the first).
    explicit FaceNetworkExtractor(QStringList fallbackFolders = defaultFolders(), QString predictorPath = QString());
    ~FaceNetworkExtractor() override;

    static QStringList defaultFolders();

    std::optional<QString> prepare(const QString &modelsDir) override;
    std::optional<std::vector<float>> extract(const QImage &cutOut, const QRect &faceRect) const override;
    // Copies of one face (mirrored, scaled, cropped, brightened, greyscale, JPEG 20) score
    // cosines of 0.983 and above, two different people up to 0.909: 1 − (1 − c) · 2.5 puts the
    // grouping's default of 0.85 at a cosine of 0.94 and its suggestion floor of 0.81 at 0.924.
    float calibratedSimilarity(float cosine) const override;

    // The aligned chip that extract() feeds the network, for tests and the calibration.
    std::optional<QImage> alignedChip(const QImage &cutOut, const QRect &faceRect) const;

private:
    // The text for a part of the model (`part` names it, "die Landmarken-Datei") at `path` that
    // did not fit into memory; printed too.
    static QString outOfMemory(const QString &part, const QString &path);
    QString predictorMissing() const;

    QStringList fallbackFolders_;
    QString predictorPath_;
    mutable std::mutex mutex_;
    std::shared_ptr<const FaceAligner> aligner_;
    std::shared_ptr<const FaceRecognitionNetwork> network_;
    QString loadedFolder_;
};

}  // namespace orvalis
