// Rotation of one item: the media file, the stored size, the face boxes, the thumbnail, the
// loaded record with its sidecar, and the item's vector.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/import/ThumbnailService.hpp"
#include "services/metadata/ImageRotationService.hpp"
#include "support/Async.hpp"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QPointer>

namespace orvalis {

namespace {

// The library's date text of the current local time.
QString localDateText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

}  // namespace

QCoro::Task<std::optional<ImageRecord>> AppState::rotateImage(ImageRecord record, int quarters)
{
    const int64_t id = record.id;
    ++rotationsInFlight_[id];
    struct InFlight {
        QPointer<AppState> state;
        int64_t id;
        ~InFlight()
        {
            if (state && --state->rotationsInFlight_[id] <= 0)
                state->rotationsInFlight_.remove(id);
        }
    } inFlight{this, id};
    // Rotations of one item run one after another, each on the file the previous one left.
    while (rotatingImageIds_.contains(id)) {
        auto finished = qCoro(this, &AppState::imageRotationFinished);
        co_await std::move(finished);
    }
    rotatingImageIds_.insert(id);
    struct Release {
        QPointer<AppState> state;
        int64_t id;
        ~Release()
        {
            // Queued: a waiting rotation resumes after this one has ended, not inside its end.
            if (state && state->rotatingImageIds_.remove(id))
                QMetaObject::invokeMethod(
                    state, [state = state, id = id] { emit state->imageRotationFinished(id); }, Qt::QueuedConnection);
        }
    } release{this, id};

    const auto mediaPath = mediaPathOf(record);
    if (!mediaPath) {
        setStatusMessage(QStringLiteral("Drehen fehlgeschlagen: ") +
                         RotationError::cannotReadImage(record.filename).errorDescription());
        co_return std::nullopt;
    }
    ImageRotationService::Result turned;
    try {
        auto rotating = runOnWorker(
            [path = *mediaPath, quarters] { return ImageRotationService::shared().rotate(path, quarters); });
        turned = co_await std::move(rotating);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Drehen fehlgeschlagen: ") + localizedDescription(error));
        co_return std::nullopt;
    }

    // Only the size and the update time are written: the record handed in may be older than
    // edits made while the file was rewritten.
    const QString updatedAt = localDateText();
    const auto db = database_;
    try {
        auto writing = runOnWorker([db, id, turned, updatedAt] {
            db->updateImageDimensions(id, turned.displayWidth, turned.displayHeight, updatedAt);
        });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Abmessungen konnten nicht gespeichert werden: ") +
                         localizedDescription(error));
    }
    // Said at the end, where the last status would cover it otherwise.
    QString facesNote;
    try {
        auto turningFaces = runOnWorker([db, id, quarters] { db->rotateFaces(id, quarters); });
        co_await std::move(turningFaces);
    } catch (const std::exception &error) {
        facesNote =
            QStringLiteral(" – Gesichtsbereiche konnten nicht mitgedreht werden: ") + localizedDescription(error);
    }
    ImageRecord resized = record;
    resized.width = turned.displayWidth;
    resized.height = turned.displayHeight;
    resized.updatedAt = updatedAt;
    auto thumbnailing = runOnWorker([resized, dataRoot = settings_.dataDirectoryPath,
                                     maxDimension = static_cast<int>(settings_.maxThumbnailDimension)] {
        ThumbnailService::shared().regenerateThumbnail(resized, dataRoot, maxDimension);
    });
    co_await std::move(thumbnailing);

    // The patch starts from the stored row, else from the loaded copy, so that concurrent
    // edits survive; only the new size and time are laid over it.
    std::optional<ImageRecord> fresh;
    try {
        auto reading = runOnWorker([db, id] { return db->fetchImage(id); });
        fresh = co_await std::move(reading);
    } catch (const std::exception &) {
        // The loaded copy stands in for the stored row below.
    }
    ImageRecord updated = record;
    if (fresh)
        updated = *fresh;
    else if (const int row = images_->indexOfId(id); row >= 0)
        updated = images()[row];
    else if (selectedImage_ && selectedImage_->id == id)
        updated = *selectedImage_;
    updated.width = turned.displayWidth;
    updated.height = turned.displayHeight;
    updated.updatedAt = updatedAt;
    applyLocally(updated);

    const QString title = updated.displayTitle();
    setStatusMessage(QStringLiteral("Berechne KI-Einbettung für ") + title + QStringLiteral(" neu..."));
    std::optional<std::vector<float>> vector;
    try {
        auto encoding = SigLIPService::shared().encodeImage(*mediaPath, modelsDirectory());
        vector = co_await encoding;
    } catch (const std::exception &) {
        // Reported below as not renewed.
    }
    if (!vector || vector->empty()) {
        setStatusMessage(title + QStringLiteral(" gedreht – KI-Einbettung konnte nicht erneuert werden") + facesNote);
        co_return updated;
    }
    // The old vector belongs to the old orientation: the index takes the new one even when the
    // store keeps the old.
    auto saving = saveVector(id, *vector);
    co_await std::move(saving);
    auto indexing = indexVector(id, std::move(*vector));
    co_await std::move(indexing);
    setStatusMessage(title + QStringLiteral(" gedreht") + facesNote);
    co_return updated;
}

}  // namespace orvalis
