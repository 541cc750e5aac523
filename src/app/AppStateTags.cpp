// Tags and descriptions of the selection, album memberships, albums and collections, and smart
// albums that follow a renamed tag.

#include "app/AppState.hpp"

#include "app/IdLists.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

namespace orvalis {

namespace {

using StoreCall = std::function<void(DatabaseService &)>;

// Runs the call on a worker; the error's description (the refusal's, when the library
// cannot be written), or none on success.
QCoro::Task<std::optional<QString>> callStore(AppState *state, StoreCall call)
{
    // The refusal is asked for before a worker starts, so on a refused library the call never
    // runs, and callers treat the refusal text like any database error.
    if (std::optional<QString> refusal = state->libraryWriteRefusal())
        co_return refusal;
    // The pointer is copied here and again into the worker's lambda, so the service outlives the
    // wait even if the state swaps its own pointer meanwhile.
    const std::shared_ptr<DatabaseService> db = state->database();
    try {
        auto running = runOnWorker([db, call] { call(*db); });
        // An exception thrown by the call on the worker comes back out of this await, so the await
        // has to stay inside the try block.
        co_await std::move(running);
    } catch (const std::exception &error) {
        co_return localizedDescription(error);
    }
    co_return std::nullopt;
}

}  // namespace

// Hands a copy of the selection to tagImages, which does the empty check, the write, the refresh
// and the status text. An empty selection therefore ends as a success without a database call.
QCoro::Task<OperationResult> AppState::batchTagSelectedImages(QStringList tags)
{
    auto tagging = tagImages(QList<int64_t>(selectedImageIds_.cbegin(), selectedImageIds_.cend()), tags);
    co_return co_await std::move(tagging);
}

// Tags the given ids, selected or not. The order matters: the write must succeed before the
// records are refreshed, and the tick is raised after that, so whoever reacts to it finds the
// refreshed records. On an error none of these later steps run.
QCoro::Task<OperationResult> AppState::tagImages(QList<int64_t> ids, QStringList tags)
{
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto list = toVector(ids);
    // Tags and ids are captured by value because the lambda runs on a worker while this coroutine
    // is suspended. All ids go to the database in one batch call.
    auto calling = callStore(this, [tags, list](DatabaseService &db) { db.batchAddTags(tags, list); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Tagging-Fehler: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto refreshing = refreshImageRecords(ids);
    co_await std::move(refreshing);
    bumpImageMetadataChangeTick();
    // The number is inserted before the tags, so a tag that itself contains %1 is left as it is.
    // Three ids with the tags Meer and Strand give "3 Bilder getaggt mit: Meer, Strand".
    setStatusMessage(QStringLiteral("%1 Bilder getaggt mit: %2").arg(ids.size()).arg(tags.join(QStringLiteral(", "))));
    co_return OperationResult::success();
}

// Follows the same sequence as tagImages: write, refresh, tick, status text. The ids are copied
// out of the selection first, so a selection that changes during the awaits affects neither the
// refresh nor the reported number.
QCoro::Task<OperationResult> AppState::batchRemoveTagFromSelectedImages(QString tag)
{
    const QList<int64_t> ids(selectedImageIds_.cbegin(), selectedImageIds_.cend());
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto list = toVector(ids);
    auto calling = callStore(this, [tag, list](DatabaseService &db) { db.batchRemoveTag(tag, list); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Entfernen des Schlagworts: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto refreshing = refreshImageRecords(ids);
    co_await std::move(refreshing);
    bumpImageMetadataChangeTick();
    // The arg call applies to the second literal alone, because a member call binds tighter than
    // +. The tag is joined in unprocessed, so a tag such as 50%1 appears unchanged.
    setStatusMessage(QStringLiteral("Schlagwort '") + tag +
                     QStringLiteral("' von %1 Bildern entfernt").arg(ids.size()));
    co_return OperationResult::success();
}

// The append flag goes to the database unchanged; nothing here reads or joins the old
// descriptions. An empty description is passed on as well and is not treated as nothing to do.
QCoro::Task<OperationResult> AppState::batchUpdateDescriptionForSelectedImages(QString description, bool append)
{
    const QList<int64_t> ids(selectedImageIds_.cbegin(), selectedImageIds_.cend());
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto list = toVector(ids);
    auto calling = callStore(this, [description, append, list](DatabaseService &db) {
        db.batchUpdateDescription(description, append, list);
    });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler bei der Beschreibung: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto refreshing = refreshImageRecords(ids);
    co_await std::move(refreshing);
    bumpImageMetadataChangeTick();
    setStatusMessage(QStringLiteral("Beschreibung für %1 Bilder aktualisiert").arg(ids.size()));
    co_return OperationResult::success();
}

// Adds a status text with the number of images to what addImagesToAlbum does. On failure that
// method has already set the error text, so the status is left alone and its result handed on.
QCoro::Task<OperationResult> AppState::addSelectedImagesToAlbum(int64_t albumId)
{
    const QList<int64_t> ids(selectedImageIds_.cbegin(), selectedImageIds_.cend());
    if (ids.isEmpty())
        co_return OperationResult::success();
    auto adding = addImagesToAlbum(ids, albumId);
    const OperationResult added = co_await std::move(adding);
    if (added)
        setStatusMessage(QStringLiteral("%1 Bilder zum Album hinzugefügt").arg(ids.size()));
    co_return added;
}

QCoro::Task<OperationResult> AppState::addImageToAlbum(int64_t imageId, int64_t albumId)
{
    auto adding = addImagesToAlbum({imageId}, albumId);
    const OperationResult added = co_await std::move(adding);
    if (added)
        setStatusMessage(QStringLiteral("Bild zum Album hinzugefügt"));
    co_return added;
}

// Writes one membership per database call, in list order, and stops at the first error. With ids
// 4, 7 and 9 and an error at 7, the call for 4 has already completed and 9 is never tried. Success
// sets no status text here; the two callers word their own.
QCoro::Task<OperationResult> AppState::addImagesToAlbum(QList<int64_t> ids, int64_t albumId)
{
    for (const int64_t id : ids) {
        auto calling = callStore(this, [albumId, id](DatabaseService &db) { db.addImageToAlbum(albumId, id); });
        if (const auto error = co_await std::move(calling)) {
            setStatusMessage(QStringLiteral("Album-Fehler: ") + *error);
            co_return OperationResult::failure(*error);
        }
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    co_return OperationResult::success();
}

// The flag and the filter text are passed on as given, without parsing. A smart album without a
// filter is possible for this code, and updateSmartAlbums skips such an album.
QCoro::Task<OperationResult> AppState::createAlbum(int64_t collectionId, QString name,
                                                   std::optional<QString> description, QString color, bool isSmart,
                                                   std::optional<QString> filterJSON)
{
    auto calling = callStore(this, [=](DatabaseService &db) {
        db.createAlbum(collectionId, std::nullopt, name, description, color, isSmart, filterJSON);
    });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Erstellen des Albums: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    setStatusMessage((isSmart ? QStringLiteral("Intelligentes Album '") : QStringLiteral("Album '")) + name +
                     QStringLiteral("' erstellt"));
    co_return OperationResult::success();
}

// Takes a full set of values, not just the changed ones. updateSmartAlbums makes the same database
// call without going through here, so a rename that touches many albums reloads the lists once and
// sets no status text per album.
QCoro::Task<OperationResult> AppState::updateAlbum(int64_t id, std::optional<int64_t> collectionId, QString name,
                                                   std::optional<QString> description, QString color, bool isSmart,
                                                   std::optional<QString> filterJSON)
{
    auto calling = callStore(this, [=](DatabaseService &db) {
        db.updateAlbum(id, collectionId, name, description, color, isSmart, filterJSON);
    });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Aktualisieren des Albums: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    setStatusMessage(QStringLiteral("Album '") + name + QStringLiteral("' aktualisiert"));
    co_return OperationResult::success();
}

QCoro::Task<OperationResult> AppState::updateCollection(int64_t id, QString name, std::optional<QString> description,
                                                        QString color)
{
    auto calling = callStore(this, [=](DatabaseService &db) { db.updateCollection(id, name, description, color); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Aktualisieren der Sammlung: ") + *error);
        co_return OperationResult::failure(*error);
    }
    // The lists are reloaded before the status text is set, so the message with the new name comes
    // after the reload has finished.
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    setStatusMessage(QStringLiteral("Sammlung '") + name + QStringLiteral("' aktualisiert"));
    co_return OperationResult::success();
}

// The result carries success or an error text but no id, so a caller has to find the new
// collection in the reloaded lists.
QCoro::Task<OperationResult> AppState::createCollection(QString name, std::optional<QString> description, QString color)
{
    auto calling = callStore(this, [=](DatabaseService &db) { db.createCollection(name, description, color); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Erstellen der Sammlung: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    setStatusMessage(QStringLiteral("Sammlung '") + name + QStringLiteral("' erstellt"));
    co_return OperationResult::success();
}

// Both lists are reloaded instead of dropping one entry, so whatever the deletion did to the
// collection's albums in the database shows too. This method sets a status text on failure alone.
QCoro::Task<OperationResult> AppState::deleteCollection(int64_t id)
{
    auto calling = callStore(this, [id](DatabaseService &db) { db.deleteCollection(id); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Löschen der Sammlung: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    co_return OperationResult::success();
}

QCoro::Task<OperationResult> AppState::deleteAlbum(int64_t id)
{
    auto calling = callStore(this, [id](DatabaseService &db) { db.deleteAlbum(id); });
    if (const auto error = co_await std::move(calling)) {
        setStatusMessage(QStringLiteral("Fehler beim Löschen des Albums: ") + *error);
        co_return OperationResult::failure(*error);
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    co_return OperationResult::success();
}

// Makes smart albums that filter by the old tag filter by the new one: parse the filter, compare,
// rewrite, store, then one reload for all. Errors do not end the loop; the first one becomes the
// result, so a failure can still mean that other albums were updated.
QCoro::Task<OperationResult> AppState::updateSmartAlbums(QString oldTag, QString newTag)
{
    // A new tag made of blanks leaves nothing to rename to, so the filters stay as they are and
    // the call counts as a success.
    const QString renamed = newTag.trimmed();
    if (renamed.isEmpty())
        co_return OperationResult::success();
    const QString old = oldTag.trimmed();
    // The loop awaits between albums, and a reload may replace albums_ in that time. Iterating
    // over a copy keeps the album reference valid across the awaits.
    const QList<AlbumRecord> current = albums_;
    std::optional<QString> firstError;
    for (const AlbumRecord &album : current) {
        if (!album.isSmart || !album.filterJSON)
            continue;
        SearchFilter filter;
        try {
            filter = SearchFilter::fromJsonText(album.filterJSON->toStdString());
        } catch (const std::exception &) {
            continue;  // an album whose filter cannot be read names no tag this rename follows
        }
        if (!filter.selectedTag || filter.selectedTag->compare(old, Qt::CaseInsensitive) != 0)
            continue;
        // Saved before the next line overwrites it, since the name comparison further down needs
        // the tag as the filter held it.
        const QString storedTag = *filter.selectedTag;
        filter.selectedTag = renamed;
        QString text;
        try {
            text = QString::fromStdString(filter.toJsonText());
        } catch (const std::exception &error) {
            if (!firstError)
                firstError = localizedDescription(error);
            continue;
        }
        // An album named like its tag is renamed with it. Renaming Meer to Ozean turns the album
        // "meer" into "Ozean", while "Sommer am Meer" keeps its name, because whole names are
        // compared.
        const QString name = album.name.compare(storedTag, Qt::CaseInsensitive) == 0 ? renamed : album.name;
        const int64_t id = album.id;
        const std::optional<QString> description = album.description;
        const QString color = album.color;
        auto calling = callStore(this, [=](DatabaseService &db) {
            db.updateAlbum(id, std::nullopt, name, description, color, true, text);
        });
        // A failed write skips only this album.
        const auto error = co_await std::move(calling);
        if (error && !firstError)
            firstError = error;
    }
    auto reloading = reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    co_return firstError ? OperationResult::failure(*firstError) : OperationResult::success();
}

}  // namespace orvalis
