// Record edits: the stored record patched into the loaded page and the focused record, and
// written beside the media file (sidecar) and, when asked, into the media file itself.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"
#include "support/SerialExecutor.hpp"

#include <QCoro/QCoroFuture>

#include <cstdio>
#include <new>

namespace orvalis {

// Carries record edits through to everything that shows or stores them, and turns exceptions into
// text for the user. Both edit methods write to the database first; after that succeeds, the
// loaded row, the focused record and the files beside the media follow, in that order. One takes a
// finished record, the other a function applied to the stored record. The refresh runs the
// opposite way, reading stored records and pushing them into the same places.
QString localizedDescription(const std::exception &error)
{
    // The specific types are tested before the fallback because they carry their own wording;
    // what() is used for the rest and read as UTF-8.
    if (const auto *db = dynamic_cast<const DatabaseError *>(&error))
        return db->errorDescription();
    if (const auto *model = dynamic_cast<const SigLIPService::ServiceError *>(&error))
        return model->errorDescription();
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("Zu wenig Arbeitsspeicher");
    return QString::fromUtf8(error.what());
}

void AppState::setInPlaceMetadataWriter(InPlaceMetadataWriter writer) { inPlaceMetadataWriter_ = std::move(writer); }

std::optional<QString> AppState::mediaPathOf(const ImageRecord &record) const
{
    return mediaFilePath(settings_.dataDirectoryPath, record.filename);
}

void AppState::replaceFirstLoaded(const ImageRecord &record)
{
    // A negative row means the record is not on the loaded page; it is not inserted then.
    const int row = images_->indexOfId(record.id);
    if (row >= 0)
        images_->replaceAt(row, record);
}

// Runs after the database write, so a failure here never undoes the edit or changes the result its
// caller returns. A failed sidecar passes silently, a failed write into the media file shows in
// the status text.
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
    // Needs both the setting and an installed writer; an empty std::function would throw when
    // called.
    if (settings_.writeExifInPlace && inPlaceMetadataWriter_) {
        try {
            inPlaceMetadataWriter_(*mediaPath, record);
        } catch (const std::exception &error) {
            setStatusMessage(QStringLiteral("Metadaten konnten nicht in die Datei geschrieben werden: ") +
                             localizedDescription(error));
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
    // A refusal is returned before any work starts, so neither the database nor the shown state is
    // touched.
    if (const std::optional<QString> refusal = libraryWriteRefusal())
        co_return OperationResult::failure(*refusal);
    const auto db = database_;
    try {
        auto writing = runOnWorker([db, record] { db->updateImage(record); });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        std::printf("Fehler beim Aktualisieren des Bildes: %s\n", debugDescription(error).toUtf8().constData());
        co_return OperationResult::failure(localizedDescription(error));
    }
    // Reached only when the write succeeded; after a failure the page keeps showing the previous
    // record.
    replaceFirstLoaded(record);
    if (selectedImage_ && selectedImage_->id == record.id)
        setSelectedImage(record);
    bumpImageMetadataChangeTick();
    writeFilesOf(record);
    co_return OperationResult::success();
}

void AppState::replaceCached(const ImageRecord &record)
{
    for (ImageRecord &cached : selectedImagesCache_) {
        if (cached.id == record.id) {
            // The signal is emitted only for a real difference, so listeners are not woken by an
            // identical record. The search ends at the first entry with the id.
            if (cached != record) {
                cached = record;
                emit selectedImagesCacheChanged();
            }
            return;
        }
    }
}

// The function receives the record as stored at that moment, not the caller's copy, and returns
// nothing to leave it unchanged. It runs inside the submitted task, so it must not rely on running
// in the caller's context.
QCoro::Task<AppState::RecordEditResult> AppState::editImageMetadata(int64_t id, RecordEdit edit)
{
    struct Written {
        std::optional<ImageRecord> record;
        bool wrote = false;
        std::optional<QString> error;
        QString debugError;
    };
    if (const std::optional<QString> refusal = libraryWriteRefusal()) {
        RecordEditResult refused;
        refused.outcome = RecordEditResult::Outcome::failed;
        refused.error = *refusal;
        co_return refused;
    }
    // Created on the first edit and kept, so that later edits go through the same executor instead
    // of each starting its own.
    if (!recordEdits_)
        recordEdits_ = std::make_unique<SerialExecutor>(QStringLiteral("record-edits"));
    const auto db = database_;
    QFuture<Written> writing = recordEdits_->submit([db, id, edit = std::move(edit)] {
        Written written;
        try {
            written.record = db->editImage(id, [&](const ImageRecord &stored) {
                std::optional<ImageRecord> edited = edit(stored);
                // Remembers whether the function produced a record, since the returned record
                // alone cannot tell a write from a no-op.
                written.wrote = edited.has_value();
                return edited;
            });
        } catch (const std::exception &error) {
            // Both texts are built while the exception and its concrete type are at hand; only
            // plain values travel back through the future.
            written.error = localizedDescription(error);
            written.debugError = debugDescription(error);
        }
        return written;
    });
    const Written written = co_await writing;
    RecordEditResult result;
    if (written.error) {
        std::printf("Fehler beim Aktualisieren des Bildes: %s\n", written.debugError.toUtf8().constData());
        result.outcome = RecordEditResult::Outcome::failed;
        result.error = *written.error;
        co_return result;
    }
    result.record = written.record;
    // No record at all means missing and is tested first; a record with wrote still false means
    // unchanged. Both leave before the files are rewritten.
    if (!written.record) {
        result.outcome = RecordEditResult::Outcome::missing;
        co_return result;
    }
    if (!written.wrote) {
        result.outcome = RecordEditResult::Outcome::unchanged;
        co_return result;
    }
    replaceFirstLoaded(*written.record);
    if (selectedImage_ && selectedImage_->id == id)
        setSelectedImage(*written.record);
    replaceCached(*written.record);
    bumpImageMetadataChangeTick();
    writeFilesOf(*written.record);
    co_return result;
}

// Ids are handled one after another. One that cannot be read or no longer exists is skipped and
// the rest still go through.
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
        replaceCached(*fresh);
    }
}

}  // namespace orvalis
