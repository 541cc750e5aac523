// Record edits: the stored record patched into the loaded page and the focused record, and
// written beside the media file (sidecar) and, when asked, into the media file itself.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <cstdio>

namespace orvalis {

QString localizedDescription(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const DatabaseError *>(&error))
        return db->errorDescription();
    if (const auto *model = dynamic_cast<const SigLIPService::ServiceError *>(&error))
        return model->errorDescription();
    return QString::fromUtf8(error.what());
}

void AppState::setInPlaceMetadataWriter(InPlaceMetadataWriter writer) { inPlaceMetadataWriter_ = std::move(writer); }

std::optional<QString> AppState::mediaPathOf(const ImageRecord &record) const
{
    return mediaFilePath(settings_.dataDirectoryPath, record.filename);
}

void AppState::replaceFirstLoaded(const ImageRecord &record)
{
    const int row = images_->indexOfId(record.id);
    if (row >= 0)
        images_->replaceAt(row, record);
}

void AppState::writeFilesOf(const ImageRecord &record)
{
    const auto mediaPath = mediaPathOf(record);
    if (!mediaPath)
        return;
    try {
        XMPService::shared().exportXMP(record, *mediaPath);
    } catch (const std::exception &) {
        // The next edit writes the whole sidecar again.
    }
    if (settings_.writeExifInPlace && inPlaceMetadataWriter_) {
        try {
            inPlaceMetadataWriter_(*mediaPath, record);
        } catch (const std::exception &) {
        }
    }
}

void AppState::applyLocally(const ImageRecord &record)
{
    replaceFirstLoaded(record);
    if (selectedImage_ && selectedImage_->id == record.id)
        setSelectedImage(record);
    writeFilesOf(record);
}

QCoro::Task<OperationResult> AppState::updateImageMetadata(ImageRecord record)
{
    const auto db = database_;
    try {
        auto writing = runOnWorker([db, record] { db->updateImage(record); });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        std::printf("Fehler beim Aktualisieren des Bildes: %s\n", debugDescription(error).toUtf8().constData());
        co_return OperationResult::failure(localizedDescription(error));
    }
    replaceFirstLoaded(record);
    if (selectedImage_ && selectedImage_->id == record.id)
        setSelectedImage(record);
    bumpImageMetadataChangeTick();
    writeFilesOf(record);
    co_return OperationResult::success();
}

QCoro::Task<> AppState::refreshImageRecords(QList<int64_t> ids)
{
    const auto db = database_;
    for (const int64_t id : ids) {
        std::optional<ImageRecord> fresh;
        try {
            auto reading = runOnWorker([db, id] { return db->fetchImage(id); });
            fresh = co_await std::move(reading);
        } catch (const std::exception &) {
            continue;
        }
        if (!fresh)
            continue;
        applyLocally(*fresh);
        for (ImageRecord &cached : selectedImagesCache_) {
            if (cached.id == id) {
                if (cached != *fresh) {
                    cached = *fresh;
                    emit selectedImagesCacheChanged();
                }
                break;
            }
        }
    }
}

}  // namespace orvalis
