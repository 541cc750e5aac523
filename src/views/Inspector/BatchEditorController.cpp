/*
 * Connects the application state's selection to the batch editor's view. Changes of the state
 * arrive through the connections: wording that depends on the count is announced at once, while
 * the strip and the tag overview wait for a queued refresh(). The actions are coroutines that
 * check the selection, await one of the state's batch operations and then put its outcome into the
 * feedback line. Without a state the selection counts as empty, which is what keeps the actions
 * from touching a null state.
 */
#include "views/Inspector/BatchEditorController.hpp"

#include "app/AppState.hpp"
#include "views/Common/ThumbnailCellData.hpp"
#include "views/Inspector/BatchEditorRules.hpp"

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace orvalis {

BatchEditorController::BatchEditorController(QObject *parent)
    : AppStateViewModel(parent),
      tagCounts_(new TagCountModel(this))
{
}

AppStateViewModel::Connections BatchEditorController::connectAppState(AppState &state)
{
    Connections connections;
    // The texts read the selected count directly, so they can be announced right away; the
    // costlier strip and tag overview go through invalidate().
    connections << connect(&state, &AppState::selectedImageIdsChanged, this, [this] {
        emit selectionChanged();
        emit deleteWordingChanged();
        invalidate();
    });
    for (auto signal : {&AppState::imagesChanged, &AppState::selectedImagesCacheChanged})
        connections << connect(&state, signal, this, &BatchEditorController::invalidate);
    // Of the search filter only isTrashView enters here, and only in the delete message and the
    // confirm text, so nothing else needs announcing.
    connections << connect(&state, &AppState::searchFilterChanged, this, &BatchEditorController::deleteWordingChanged);
    connections << connect(&state, &AppState::albumsChanged, this, &BatchEditorController::albumChoiceChanged);
    return connections;
}

// Refreshes directly instead of queueing, so the strip and the tags match the new state before the
// other values are announced. With no state, refresh() works on an empty list and empties both.
void BatchEditorController::appStateReplaced()
{
    refresh();
    emit selectionChanged();
    emit deleteWordingChanged();
    emit albumChoiceChanged();
}

// The flag lets the first change queue one refresh and the following ones join it: if a selection
// change also alters the image cache, both signals lead to a single recomputation.
void BatchEditorController::invalidate()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh() in the meantime has cleared the flag, and the queued one is then
            // no longer needed.
            if (refreshPending_)
                refresh();
        },
        Qt::QueuedConnection);
}

void BatchEditorController::refresh()
{
    // Cleared first, so that a change arriving from here on can queue another refresh.
    refreshPending_ = false;
    QList<ImageRecord> records;
    if (appState())
        records = appState()->selectedImages();

    QVariantList tiles;
    const qsizetype shown = std::min<qsizetype>(records.size(), kStripTileLimit);
    tiles.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        const ImageRecord &record = records.at(i);
        tiles.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(record.id)},
                                 {QStringLiteral("thumbnailSource"), thumbnailSource(record)}});
    }
    // With 23 records the strip gets 20 tiles and this is 3; with 20 or fewer it is 0.
    const int extra = static_cast<int>(records.size() - shown);
    // Many changes of the records leave the first tiles as they were; comparing first spares the
    // view from rebuilding the strip for nothing.
    if (tiles != stripTiles_ || extra != extraTileCount_) {
        stripTiles_ = std::move(tiles);
        extraTileCount_ = extra;
        emit recordsChanged();
    }

    QCollator collator{QLocale()};
    // Updated even when the strip stayed the same, since tags can change without affecting an id,
    // a thumbnail or the number of records.
    tagCounts_->replaceAll(orvalis::tagCounts(records, collator), selectedCount());
}

int BatchEditorController::selectedCount() const { return appState() ? appState()->selectedCount() : 0; }

bool BatchEditorController::hasSelection() const { return selectedCount() > 0; }

QString BatchEditorController::countText() const
{
    return QString::number(selectedCount()) + QStringLiteral(" Bilder ausgewählt");
}

QString BatchEditorController::addTagsToolTip() const
{
    return QStringLiteral("Schlagwörter zu allen ") + QString::number(selectedCount()) +
           QStringLiteral(" Bildern hinzufügen");
}

QString BatchEditorController::deleteButtonText() const { return orvalis::deleteButtonText(selectedCount()); }
QString BatchEditorController::deleteDialogTitle() const { return orvalis::deleteDialogTitle(selectedCount()); }

QString BatchEditorController::deleteDialogMessage() const
{
    return orvalis::deleteDialogMessage(selectedCount(), appState() && appState()->searchFilter().isTrashView);
}

QString BatchEditorController::deleteConfirmText() const
{
    return orvalis::deleteConfirmText(appState() && appState()->searchFilter().isTrashView);
}

void BatchEditorController::setNewTagInput(const QString &text)
{
    if (newTagInput_ == text)
        return;
    newTagInput_ = text;
    emit newTagInputChanged();
}

void BatchEditorController::setBatchDescription(const QString &text)
{
    if (batchDescription_ == text)
        return;
    batchDescription_ = text;
    emit batchDescriptionChanged();
}

void BatchEditorController::setAppendDescription(bool append)
{
    if (appendDescription_ == append)
        return;
    appendDescription_ = append;
    emit appendDescriptionChanged();
}

QStringList BatchEditorController::albumNames() const
{
    QStringList names;
    if (!appState())
        return names;
    for (const AlbumRecord &album : appState()->manualAlbums())
        names.append(album.name);
    return names;
}

// Looks the chosen album up by its id each time, so the choice follows the album when the list is
// reordered. If that album is no longer in the list the result falls back to 0, the first one; -1
// means there is nothing to choose from.
int BatchEditorController::albumIndex() const
{
    if (!appState())
        return -1;
    const QList<AlbumRecord> albums = appState()->manualAlbums();
    if (albums.isEmpty())
        return -1;
    if (selectedAlbumId_) {
        for (qsizetype i = 0; i < albums.size(); ++i) {
            if (albums.at(i).id == *selectedAlbumId_)
                return static_cast<int>(i);
        }
    }
    return 0;
}

void BatchEditorController::chooseAlbum(int index)
{
    if (!appState())
        return;
    const QList<AlbumRecord> albums = appState()->manualAlbums();
    // Compares with the stored id, not with albumIndex(): picking row 0 while it is merely the
    // default still stores it as a real choice, which then stays with that album if another one
    // moves to the front.
    if (index < 0 || index >= albums.size() || (selectedAlbumId_ && *selectedAlbumId_ == albums.at(index).id))
        return;
    selectedAlbumId_ = albums.at(index).id;
    emit albumChoiceChanged();
}

std::optional<int64_t> BatchEditorController::albumToUse() const
{
    const int index = albumIndex();
    if (index < 0)
        return std::nullopt;
    // An index of 0 or more implies a state, because albumIndex() gives -1 without one.
    return appState()->manualAlbums().at(index).id;
}

void BatchEditorController::showFeedback(const QString &message, bool isError)
{
    if (feedbackMessage_ != message || feedbackIsError_ != isError) {
        feedbackMessage_ = message;
        feedbackIsError_ = isError;
        emit feedbackChanged();
    }
    // Each message has its own timer, which clears only that message.
    QTimer::singleShot(feedbackMilliseconds_, Qt::PreciseTimer, this, [this, message] {
        if (feedbackMessage_ != message)
            return;
        feedbackMessage_.clear();
        feedbackIsError_ = false;
        emit feedbackChanged();
    });
}

void BatchEditorController::report(const OperationResult &result, const QString &successText)
{
    if (result.ok)
        showFeedback(successText);
    else
        showFeedback(result.error, true);
}

void BatchEditorController::clearSelection()
{
    if (appState())
        appState()->setSelectedImageIds({});
}

QCoro::Task<> BatchEditorController::setFavoriteTask(bool isFavorite)
{
    if (!hasSelection())
        co_return;
    // The controller may be destroyed while the operation runs, for instance when its view closes.
    // After the co_await nothing may touch this before the guarded pointer has been tested; the
    // other tasks follow the same pattern.
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->batchSetFavorite(isFavorite);
    if (self)
        self->report(result,
                     isFavorite ? QStringLiteral("Als Favoriten markiert") : QStringLiteral("Aus Favoriten entfernt"));
}

QCoro::Task<> BatchEditorController::setRatingTask(int rating)
{
    if (!hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->batchSetRating(rating);
    if (self)
        self->report(result, QStringLiteral("Mit ") + QString::number(rating) + QStringLiteral(" Sternen bewertet"));
}

QCoro::Task<> BatchEditorController::addTagsTask()
{
    // Split before the wait, so the number in the feedback is that of the submitted tags even if
    // the field is edited meanwhile.
    const QStringList tags = tagsOfInput(newTagInput_);
    // An input of just "," satisfies canAddTags() but yields no tags, and ends here without a
    // message.
    if (tags.isEmpty() || !hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->batchTagSelectedImages(tags);
    if (!self)
        co_return;
    self->setNewTagInput(QString());
    self->report(result, QString::number(tags.size()) + QStringLiteral(" Tag(s) hinzugefügt"));
}

// The tag is taken by value because a coroutine keeps its own copy of such a parameter; a
// reference to the caller's string could dangle by the time the success text is built.
QCoro::Task<> BatchEditorController::removeTagTask(QString tag)
{
    if (!hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->batchRemoveTagFromSelectedImages(tag);
    if (self)
        self->report(result, QStringLiteral("Tag '") + tag + QStringLiteral("' entfernt"));
}

// Doesn't ask canApplyDescription(): an empty text is allowed through, and clearDescription()
// relies on that. The text and the append flag are read when the task starts, so later edits don't
// affect a running operation.
QCoro::Task<> BatchEditorController::applyDescriptionTask()
{
    if (!hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result =
        co_await appState()->batchUpdateDescriptionForSelectedImages(batchDescription_.trimmed(), appendDescription_);
    if (self)
        self->report(result, QStringLiteral("Beschreibung aktualisiert"));
}

void BatchEditorController::clearDescription()
{
    // Has to come first, since the task reads the text from the field. The append flag is left as
    // it is.
    setBatchDescription(QString());
    applyDescription();
}

QCoro::Task<> BatchEditorController::addToAlbumTask()
{
    // Resolved to an id before the wait, so a different choice made meanwhile doesn't redirect the
    // running operation.
    const std::optional<int64_t> album = albumToUse();
    if (!album || !hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->addSelectedImagesToAlbum(*album);
    if (self)
        self->report(result, QStringLiteral("Zu Album hinzugefügt"));
}

QCoro::Task<> BatchEditorController::deleteSelectionTask()
{
    if (!hasSelection())
        co_return;
    const QPointer<BatchEditorController> self = this;
    const OperationResult result = co_await appState()->deleteSelectedImages();
    // A deletion says nothing here when it worked: the selection goes and the pane with it.
    if (self && !result.ok)
        self->showFeedback(result.error, true);
}

}  // namespace orvalis
