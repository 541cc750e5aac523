/*
 * Loads the landmark aligner and the recognition network on demand and uses them to turn a face
 * into a vector. prepare() must have succeeded before extraction gives anything; until then the
 * readers return nothing. The mutex guards the two shared pointers: readers copy a pointer under
 * the lock and compute without it, so a reload can replace the network while an extraction
 * finishes on the old one.
 */
#include "services/faces/FaceFeatureExtractor.hpp"

#include "platform/FaceDetector.hpp"
#include "services/faces/FaceRecognitionNetwork.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace orvalis {

FaceNetworkExtractor::FaceNetworkExtractor(QStringList fallbackFolders, QString predictorPath)
    : fallbackFolders_(std::move(fallbackFolders)),
      predictorPath_(predictorPath.isEmpty() ? QString::fromLatin1(FaceAligner::defaultPredictorPath)
                                             : std::move(predictorPath))
{
}

FaceNetworkExtractor::~FaceNetworkExtractor() = default;

QStringList FaceNetworkExtractor::defaultFolders()
{
    return {QStringLiteral("/usr/local/share/orvalis/face-recognition"),
            QStringLiteral("/usr/share/orvalis/face-recognition")};
}

// The lock is held through the whole load, so simultaneous callers wait and find the model ready
// instead of loading it twice. The folders are searched on each call, which lets a changed
// modelsDir take effect.
std::optional<QString> FaceNetworkExtractor::prepare(const QString &modelsDir)
{
    const std::lock_guard lock(mutex_);
    if (!aligner_ && !QFileInfo(predictorPath_).isFile())
        return predictorMissing();
    QStringList folders;
    if (!modelsDir.isEmpty())
        folders << QDir(modelsDir).filePath(QString::fromLatin1(modelFolderName));
    folders << fallbackFolders_;
    // The first folder with the model files wins, so a model in modelsDir takes precedence over
    // the fallback folders.
    const auto found = std::find_if(folders.cbegin(), folders.cend(), &FaceRecognitionNetwork::hasModelFiles);
    if (found == folders.cend())
        return QStringLiteral("Gesichtsmodell fehlt: Gruppierung nicht möglich. Mit scripts/install-deps "
                              "installieren (legt es in ") +
               fallbackFolders_.value(0) + QStringLiteral(" ab).");
    if (!aligner_) {
        try {
            aligner_ = FaceAligner::load(predictorPath_);
        } catch (const std::bad_alloc &) {
            return outOfMemory(QStringLiteral("die Landmarken-Datei"), predictorPath_);
        }
        if (!aligner_)
            return predictorMissing();
    }
    if (network_ && loadedFolder_ == *found)
        return std::nullopt;
    // Every failure of loading ends here as the model's error: the program goes on without it.
    QString refusal;
    try {
        // The assignment happens only after load() has returned, so network_ never points to a
        // half-loaded network.
        network_ = std::make_shared<const FaceRecognitionNetwork>(FaceRecognitionNetwork::load(*found));
        loadedFolder_ = *found;
        return std::nullopt;
    } catch (const FaceModelError &error) {
        std::printf("face model: %s\n", error.what());
        refusal = error.errorDescription();
    } catch (const std::bad_alloc &) {
        refusal = outOfMemory(QStringLiteral("das Erkennungsmodell in"), *found);
    } catch (const std::exception &error) {
        std::printf("face model: %s\n", error.what());
        refusal = FaceModelError(FaceModelError::Kind::cannotLoad, error.what()).errorDescription();
    }
    // Drops a network loaded earlier from another folder as well. With both members cleared,
    // extract() returns nothing and the next prepare() tries to load again.
    network_.reset();
    loadedFolder_.clear();
    return refusal;
}

QString FaceNetworkExtractor::outOfMemory(const QString &part, const QString &path)
{
    std::printf("face model: out of memory while loading %s\n", QFile::encodeName(path).constData());
    return QStringLiteral("Gesichtsmodell nicht geladen: zu wenig Arbeitsspeicher für ") + part + QLatin1Char(' ') +
           path + QLatin1Char('.');
}

QString FaceNetworkExtractor::predictorMissing() const
{
    return QStringLiteral("Gesichtsmodell fehlt: die Landmarken-Datei ") + predictorPath_ +
           QStringLiteral(" ist nicht lesbar (Paket libdlib-data installieren).");
}

std::optional<QImage> FaceNetworkExtractor::alignedChip(const QImage &cutOut, const QRect &faceRect) const
{
    std::shared_ptr<const FaceAligner> aligner;
    {
        const std::lock_guard lock(mutex_);
        aligner = aligner_;
    }
    if (!aligner)
        return std::nullopt;
    return aligner->chip(cutOut, faceRect, FaceRecognitionNetwork::inputSize, chipPadding);
}

std::optional<std::vector<float>> FaceNetworkExtractor::extract(const QImage &cutOut, const QRect &faceRect) const
{
    std::shared_ptr<const FaceRecognitionNetwork> network;
    {
        const std::lock_guard lock(mutex_);
        network = network_;
    }
    // Checked before the alignment, so no chip is computed when there is no network to use it.
    if (!network)
        return std::nullopt;
    const std::optional<QImage> chip = alignedChip(cutOut, faceRect);
    if (!chip)
        return std::nullopt;
    std::vector<float> vector = network->descriptor(*chip);
    // One NaN or infinity would spread through every later dot product with this vector, so a
    // single such value rejects it whole.
    if (vector.empty() || !std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); }))
        return std::nullopt;
    return vector;
}

float FaceNetworkExtractor::calibratedSimilarity(float cosine) const
{
    // Stretches the distance from 1: a cosine of 1 stays 1 and 0.5 becomes 1 − 0.5 · 2.5 = −0.25.
    // From 0.2 downwards the result stays at −1, the lower end of a cosine's range.
    return std::max(-1.0f, 1.0f - (1.0f - cosine) * 2.5f);
}

}  // namespace orvalis
