// Trash, restore and permanent deletion, with the clean-up of an item's files and vector.

#include "app/AppState.hpp"

#include "app/IdLists.hpp"
#include "app/trash/PermanentDeletion.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"

#include <algorithm>
#include <unordered_set>

namespace orvalis {

// Shared ending for failed deletions. The status text gets the prefix, while the returned failure
// holds the bare description.
OperationResult AppState::deleteFailure(const std::exception &error)
{
    const QString description = localizedDescription(error);
    setStatusMessage(QStringLiteral("Löschfehler: ") + description);
    return OperationResult::failure(description);
}

// Changes only what is held in memory, so it is called after the database has accepted the change.
// Ids that are not loaded are allowed: they still leave the selection but do not lower the
// filter's count.
void AppState::removeFromLoadedState(const QSet<int64_t> &ids, bool clearSelection)
{
    qint64 removed = 0;
    // Runs backwards because removing a row moves the later ones down. Going upwards with rows 2
    // and 3 both to be removed, row 3 would slip to 2 and be passed over.
    for (int row = images_->count() - 1; row >= 0; --row) {
        if (ids.contains(images_->records().at(row).id)) {
            images_->removeAt(row);
            ++removed;
        }
    }
    // The items left the filter's results too.
    if (isFilterActive())
        setFilteredTotalCount(std::max<qint64>(0, filteredTotalCount_ - removed));
    // With clearSelection even ids that were not removed are deselected. Otherwise just the given
    // ids go: a selection of 1, 2 and 3 with 2 removed leaves 1 and 3.
    setSelectedImageIds(clearSelection ? QSet<int64_t>() : selectedImageIds_ - ids);
    if (selectedImage_ && ids.contains(selectedImage_->id))
        setSelectedImage(std::nullopt);
}

// A loaded record already marked as trashed saves the database read. The result can be empty or a
// record outside the trash, so callers must check isTrashed before they delete. A failed read is
// thrown to them.
QCoro::Task<std::optional<ImageRecord>> AppState::recordForPermanentDelete(int64_t id)
{
    const int row = images_->indexOfId(id);
    if (row >= 0 && images_->records().at(row).isTrashed())
        co_return images_->records().at(row);
    // Not loaded, or loaded from before it was trashed: the stored row decides.
    const auto db = database_;
    auto reading = runOnWorker([db, id] { return db->fetchImage(id); });
    co_return co_await std::move(reading);
}

// The current view decides what deleting means: for good in the trash view, a move to the trash
// elsewhere. A move shifts one item from the total to the trash count; a permanent deletion lowers
// the trash count alone, because the total was already lowered by the move.
QCoro::Task<OperationResult> AppState::deleteImage(int64_t id)
{
    const auto db = database_;
    if (searchFilter_.isTrashView) {
        std::optional<ImageRecord> record;
        try {
            auto finding = recordForPermanentDelete(id);
            record = co_await std::move(finding);
        } catch (const std::exception &error) {
            co_return OperationResult::failure(localizedDescription(error));
        }
        // Only an item in the trash is deleted for good.
        if (!record || !record->isTrashed())
            co_return OperationResult::failure(QStringLiteral("Das Bild liegt nicht im Papierkorb."));
        try {
            auto deleting = deletePermanently({id}, {*record}, true);
            co_await std::move(deleting);
        } catch (const std::exception &error) {
            co_return deleteFailure(error);
        }
        // The lower bound of zero keeps the shown count from turning negative if it has drifted
        // from the database.
        setTrashedCount(std::max<qint64>(0, trashedCount_ - 1));
        setStatusMessage(QStringLiteral("Bild #%1 endgültig gelöscht").arg(id));
    } else {
        try {
            auto trashing = runOnWorker([db, id] { db->trashImage(id); });
            co_await std::move(trashing);
        } catch (const std::exception &error) {
            co_return deleteFailure(error);
        }
        setTrashedCount(trashedCount_ + 1);
        setTotalImageCount(std::max<qint64>(0, totalImageCount_ - 1));
        setStatusMessage(QStringLiteral("Bild #%1 in den Papierkorb verschoben").arg(id));
    }
    removeFromLoadedState({id}, false);
    co_return OperationResult::success();
}

QCoro::Task<OperationResult> AppState::deleteSelectedImages()
{
    const QList<int64_t> ids(selectedImageIds_.cbegin(), selectedImageIds_.cend());
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto db = database_;
    if (searchFilter_.isTrashView) {
        // Only the items in the trash are deleted for good; other selected ids stay, and so do
        // ids whose record cannot be read.
        QList<ImageRecord> records;
        // Filled in step with records, so both lists describe the same items. The counts and the
        // status text use this list, not the selection: with five selected and three of them in
        // the trash, three are reported.
        QList<int64_t> trashedIds;
        std::optional<QString> readError;
        for (const int64_t id : ids) {
            std::optional<ImageRecord> record;
            try {
                auto finding = recordForPermanentDelete(id);
                record = co_await std::move(finding);
            } catch (const std::exception &error) {
                if (!readError)
                    readError = localizedDescription(error);
                continue;
            }
            if (record && record->isTrashed()) {
                records.append(*record);
                trashedIds.append(id);
            }
        }
        // With nothing left to delete, a read error is reported in preference to the text that no
        // image is in the trash, since an unread record might well be there.
        if (trashedIds.isEmpty()) {
            co_return OperationResult::failure(
                readError.value_or(QStringLiteral("Keines der ausgewählten Bilder liegt im Papierkorb.")));
        }
        try {
            auto deleting = deletePermanently(toVector(trashedIds), records, true);
            co_await std::move(deleting);
        } catch (const std::exception &error) {
            co_return deleteFailure(error);
        }
        const qsizetype n = trashedIds.size();
        setTrashedCount(std::max<qint64>(0, trashedCount_ - n));
        setStatusMessage(QStringLiteral("%1 Bilder endgültig gelöscht").arg(n));
        removeFromLoadedState(QSet<int64_t>(trashedIds.cbegin(), trashedIds.cend()), true);
        co_return OperationResult::success();
    }
    const auto list = toVector(ids);
    try {
        auto trashing = runOnWorker([db, list] { db->trashImages(list); });
        co_await std::move(trashing);
    } catch (const std::exception &error) {
        co_return deleteFailure(error);
    }
    // The counters move by the whole batch once the single database call has succeeded. With 100
    // images and 4 in the trash, moving 3 gives 97 and 7.
    const qsizetype n = ids.size();
    setTrashedCount(trashedCount_ + n);
    setTotalImageCount(std::max<qint64>(0, totalImageCount_ - n));
    setStatusMessage(QStringLiteral("%1 Bilder in den Papierkorb verschoben").arg(n));
    removeFromLoadedState(QSet<int64_t>(ids.cbegin(), ids.cend()), true);
    co_return OperationResult::success();
}

// Mirrors the move to the trash, with the counters going the other way. It does not check the view
// or the records, so the selection is expected to consist of trashed items.
QCoro::Task<OperationResult> AppState::restoreSelectedImages()
{
    const QList<int64_t> ids(selectedImageIds_.cbegin(), selectedImageIds_.cend());
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto db = database_;
    const auto list = toVector(ids);
    try {
        auto restoring = runOnWorker([db, list] { db->restoreImages(list); });
        co_await std::move(restoring);
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        setStatusMessage(QStringLiteral("Fehler beim Wiederherstellen: ") + description);
        co_return OperationResult::failure(description);
    }
    removeFromLoadedState(QSet<int64_t>(ids.cbegin(), ids.cend()), true);
    const qsizetype n = ids.size();
    setTrashedCount(std::max<qint64>(0, trashedCount_ - n));
    setTotalImageCount(totalImageCount_ + n);
    setStatusMessage(QStringLiteral("%1 Bilder wiederhergestellt").arg(n));
    co_return OperationResult::success();
}

// Works from the database, not the loaded list, so trashed items that are not loaded are deleted
// too, whatever view is open. The flag decides what deletePermanently gets as moveFiles; the other
// two deletions pass true.
QCoro::Task<OperationResult> AppState::emptyTrash(bool moveToSystemTrash)
{
    const auto db = database_;
    std::vector<ImageRecord> trashed;
    try {
        SearchFilter filter;
        filter.isTrashView = true;
        auto reading = runOnWorker([db, filter] { return db->fetchImages(filter, 1000000, 0); });
        trashed = co_await std::move(reading);
    } catch (const std::exception &error) {
        // An unreadable trash changes nothing and sets no text.
        co_return OperationResult::failure(localizedDescription(error));
    }
    if (trashed.empty())
        co_return OperationResult::success();
    // The same ids are needed in two forms: a vector for the deletion and a set for the lookups in
    // removeFromLoadedState.
    std::vector<int64_t> ids;
    QSet<int64_t> idSet;
    for (const ImageRecord &r : trashed) {
        ids.push_back(r.id);
        idSet.insert(r.id);
    }
    try {
        auto deleting =
            deletePermanently(std::move(ids), QList<ImageRecord>(trashed.begin(), trashed.end()), moveToSystemTrash);
        co_await std::move(deleting);
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        setStatusMessage(QStringLiteral("Fehler beim Leeren des Papierkorbs: ") + description);
        co_return OperationResult::failure(description);
    }
    removeFromLoadedState(idSet, false);
    // Has to follow removeFromLoadedState, which subtracts just the loaded rows from an active
    // filter's count. With 500 items in the trash and 100 of them loaded, 400 would remain without
    // this.
    if (searchFilter_.isTrashView)
        setFilteredTotalCount(0);
    setTrashedCount(0);
    setStatusMessage(QStringLiteral("%1 Bilder endgültig gelöscht").arg(trashed.size()));
    co_return OperationResult::success();
}

// Common path of the permanent deletions: rows and files first, the index second. If the first
// step throws, the vectors are not touched and the exception reaches the caller, which words the
// status text.
QCoro::Task<> AppState::deletePermanently(std::vector<int64_t> ids, QList<ImageRecord> records, bool moveFiles)
{
    const auto db = database_;
    const QString dataRoot = settings_.dataDirectoryPath;
    // The lambda takes its own copy of the records, because the originals are moved into the
    // clean-up once the worker is done.
    auto deleting = runOnWorker([db, dataRoot, ids, records, moveFiles] {
        permanentDeletion::deleteRowsAndFiles(*db, dataRoot, ids, records, moveFiles);
    });
    co_await std::move(deleting);
    auto cleaning = cleanupAfterPermanentDelete(std::move(records));
    co_await std::move(cleaning);
}

// The ids to remove are taken from the records, so the records have to cover each deleted id; a
// missing one would keep its vector in the index.
QCoro::Task<> AppState::cleanupAfterPermanentDelete(QList<ImageRecord> records)
{
    // All rows of one deletion leave the index in one call.
    std::unordered_set<int64_t> ids;
    for (const ImageRecord &record : records)
        ids.insert(record.id);
    // The worker gets its own copies of the engine handle and the ids, so it does not reach into
    // this object from another thread.
    const auto engine = vectorEngine_;
    auto removing = runOnWorker([engine, ids] { engine->remove(ids); });
    co_await std::move(removing);
}

}  // namespace orvalis
