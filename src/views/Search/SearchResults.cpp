/*
 * Keeps the hits of a search panel and carries out what their tiles ask for. The full list is
 * searchResults_; filtering it gives the displayed list, which is passed to the model after every
 * change. Tile commands look the record up by id, act on the shared AppState, and the slow ones
 * continue as coroutines that report an error text and then update the hits. Focus and
 * multi-selection are not stored here but read from AppState, whose signals are passed on. Since
 * lists can change while a coroutine waits, hits are looked up by id again afterwards.
 */
#include "views/Search/SearchResults.hpp"

#include "app/AppState.hpp"
#include "app/search/SearchResultOperations.hpp"
#include "views/Common/ThumbnailCellData.hpp"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace orvalis {

// This object is both owner and actions of the commands, so they stop working when it is
// destroyed. The model and the commands are tied to its lifetime.
SearchResults::SearchResults(Options options, QObject *parent)
    : AppStateViewModel(parent),
      options_(options),
      displayed_(new SearchResultListModel(this)),
      commands_(new SearchResultCommands(this, this))
{
}

// Focus, selection and albums are computed from the state on each read, so its signals are simply
// relayed. A metadata change instead has to be copied into the hits, which hold records of their
// own.
AppStateViewModel::Connections SearchResults::connectAppState(AppState &state)
{
    return {connect(&state, &AppState::imageMetadataChangeTickChanged, this, &SearchResults::refreshSelectedResult),
            connect(&state, &AppState::selectedImageChanged, this, &SearchResults::focusedIdChanged),
            connect(&state, &AppState::selectedImageIdsChanged, this, &SearchResults::selectedCountChanged),
            connect(&state, &AppState::albumsChanged, this, &SearchResults::albumsChanged)};
}

void SearchResults::appStateReplaced()
{
    // The new state's signals have not fired yet, so the values read through it are announced by
    // hand.
    commands_->setAppState(appState());
    emit focusedIdChanged();
    emit selectedCountChanged();
    emit albumsChanged();
}

// The list

void SearchResults::publish(const QList<SemanticSearchResult> &results)
{
    // New hits make an error from an action on the old ones obsolete. Updates after an action use
    // setList instead, which leaves the error text alone.
    setActionError(QString());
    setList(results);
}

void SearchResults::setList(const QList<SemanticSearchResult> &results)
{
    searchResults_ = results;
    refreshDisplayed();
}

void SearchResults::setFilters(const TextSearchRules::DisplayFilters &filters)
{
    filters_ = filters;
    refreshDisplayed();
}

QList<SemanticSearchResult> SearchResults::displayedResults() const
{
    return TextSearchRules::displayed(searchResults_, filters_);
}

// Both a new list and new filters end here, so model and counts cannot drift apart. The model
// limits its own signals to real differences, but resultsChanged is emitted each time.
void SearchResults::refreshDisplayed()
{
    displayed_->setResults(displayedResults());
    emit resultsChanged();
}

void SearchResults::replaceRecords(const QList<ImageRecord> &records)
{
    // Indexed by id so that each hit needs one lookup rather than a pass over all records. Records
    // that match no hit are ignored.
    QHash<int64_t, ImageRecord> fresh;
    for (const ImageRecord &record : records)
        fresh.insert(record.id, record);
    QList<SemanticSearchResult> next = searchResults_;
    bool changed = false;
    for (SemanticSearchResult &result : next) {
        const auto found = fresh.constFind(result.id());
        if (found != fresh.constEnd() && !(result.image == *found)) {
            result.image = *found;
            changed = true;
        }
    }
    // Without a real difference nothing is published, which matters because a metadata signal may
    // concern an image that is not among the hits.
    if (changed)
        setList(next);
}

// Only the focused image is brought up to date here, as the signal carries no id; other hits keep
// their records.
void SearchResults::refreshSelectedResult()
{
    const AppState *state = appState();
    if (state && state->selectedImage())
        replaceRecords({*state->selectedImage()});
}

void SearchResults::patchHit(int64_t id, const std::function<void(ImageRecord &)> &change)
{
    // The change is made on a copy that goes through setList, so the filters are applied again and
    // the model can still compare old with new. A hit that has disappeared meanwhile is left out
    // silently.
    QList<SemanticSearchResult> next = searchResults_;
    const auto hit =
        std::find_if(next.begin(), next.end(), [id](const SemanticSearchResult &r) { return r.id() == id; });
    if (hit == next.end())
        return;
    change(hit->image);
    setList(next);
}

qint64 SearchResults::focusedId() const
{
    const AppState *state = appState();
    // -1 stands for no focused record.
    return state && state->selectedImage() ? state->selectedImage()->id : -1;
}

int SearchResults::selectedCount() const
{
    const AppState *state = appState();
    return state ? state->selectedCount() : 0;
}

QVariantList SearchResults::albums() const
{
    return options_.albums && appState() ? albumChoices(appState()->manualAlbums()) : QVariantList();
}

// Searches the unfiltered list, so a hit that a filter currently hides is still found.
std::optional<ImageRecord> SearchResults::resultRecord(int64_t id) const
{
    for (const SemanticSearchResult &result : searchResults_) {
        if (result.id() == id)
            return result.image;
    }
    return std::nullopt;
}

// Success passes an empty text, which also clears the message of an earlier failure.
void SearchResults::report(bool ok, const QString &failure) { setActionError(ok ? QString() : failure); }

void SearchResults::setActionError(const QString &text)
{
    if (actionError_ == text)
        return;
    actionError_ = text;
    emit actionErrorChanged();
}

// Tiles

namespace {

// The focus after the id left the multi-selection: it stays unless it was that id, then it
// moves to the first selected record.
void dropFromSelection(AppState &state, int64_t id)
{
    QSet<int64_t> ids = state.selectedImageIds();
    ids.remove(id);
    state.setSelectedImageIds(ids);
    // The reduced selection must be stored before this point, because selectedImages is read to
    // find the next focus and must no longer contain the id. An emptied selection clears the
    // focus.
    if (state.selectedImage() && state.selectedImage()->id == id) {
        const QList<ImageRecord> selected = state.selectedImages();
        state.setSelectedImage(selected.isEmpty() ? std::nullopt : std::optional<ImageRecord>(selected.first()));
    }
}

}  // namespace

void SearchResults::selectResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!state || !record)
        return;
    // The record is handed to the cache before its id can be selected, as the hit may be a record
    // the state has not loaded by other means.
    state->updateSelectedImagesCache({*record});
    if (!options_.multiSelection) {
        state->setSelectedImage(*record);
        return;
    }
    // A click on a selected hit takes it out; a click on another replaces the selection. With 3
    // and 5 selected, clicking 5 leaves 3, while clicking 8 leaves only 8.
    if (state->selectedImageIds().contains(id)) {
        dropFromSelection(*state, id);
        return;
    }
    state->setSelectedImage(*record);
    state->setSelectedImageIds({id});
}

void SearchResults::toggleResultSelection(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!options_.multiSelection || !state || !record)
        return;
    state->updateSelectedImagesCache({*record});
    if (state->selectedImageIds().contains(id)) {
        dropFromSelection(*state, id);
        return;
    }
    // Unlike selectResult, this adds to the selection: 3 and 5 become 3, 5 and 8. The newly added
    // record takes the focus.
    QSet<int64_t> ids = state->selectedImageIds();
    ids.insert(id);
    state->setSelectedImageIds(ids);
    state->setSelectedImage(*record);
}

void SearchResults::openResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    // The viewer receives the displayed hits, so paging through them follows the filtered list.
    if (state && record)
        state->openViewerWindow(*record, recordsOf(displayedResults()));
}

void SearchResults::findSimilar(int64_t id)
{
    const auto record = resultRecord(id);
    if (record && findSimilar_)
        findSimilar_(*record);
}

void SearchResults::deleteResult(int64_t id)
{
    if (options_.deletes && resultRecord(id))
        deleteTask(id);
}

// Runs past the caller's return. The state is checked before the wait and this object after it,
// since the panel may be closed while the deletion is running.
QCoro::Task<> SearchResults::deleteTask(int64_t id)
{
    QPointer<SearchResults> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto deleting = state->deleteImage(id);
    const OperationResult deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    // A failed delete keeps the hit.
    report(deleted.ok, QStringLiteral("Löschfehler: ") + deleted.error);
    if (!deleted.ok)
        co_return;
    QList<SemanticSearchResult> next = searchResults_;
    next.removeIf([id](const SemanticSearchResult &r) { return r.id() == id; });
    // The hit may already have gone through a new search, in which case there is nothing to
    // publish.
    if (next.size() != searchResults_.size())
        setList(next);
}

void SearchResults::toggleFavorite(int64_t id)
{
    if (const auto record = resultRecord(id))
        favoriteTask(*record);
}

QCoro::Task<> SearchResults::favoriteTask(ImageRecord record)
{
    QPointer<SearchResults> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto toggling = state->toggleFavorite(record);
    const OperationResult toggled = co_await std::move(toggling);
    if (!self)
        co_return;
    report(toggled.ok, QStringLiteral("Fehler: ") + toggled.error);
    // The new value comes from the record as it was before the toggle, so a hit that was not a
    // favourite is now marked as one. With a filter set, the changed list is filtered afresh.
    if (toggled.ok)
        patchHit(record.id, [now = !record.isFavorite](ImageRecord &hit) { hit.isFavorite = now; });
}

void SearchResults::setRating(int64_t id, int rating)
{
    if (const auto record = resultRecord(id))
        ratingTask(*record, rating);
}

// The rating is stored first and the hit patched only on success, so the tile never runs ahead of
// a failed write. A request for 7 appears as 5.
QCoro::Task<> SearchResults::ratingTask(ImageRecord record, int rating)
{
    QPointer<SearchResults> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto storing = state->setRating(rating, record);
    const OperationResult rated = co_await std::move(storing);
    if (!self)
        co_return;
    report(rated.ok, QStringLiteral("Fehler beim Bewerten: ") + rated.error);
    // As stored: the state keeps ratings within 0 to 5.
    if (rated.ok)
        patchHit(record.id, [rating](ImageRecord &hit) { hit.rating = std::clamp(rating, 0, 5); });
}

void SearchResults::addResultToAlbum(int64_t id, int64_t albumId)
{
    if (const auto record = resultRecord(id); record && options_.albums)
        albumTask(*record, albumId);
}

QCoro::Task<> SearchResults::albumTask(ImageRecord record, int64_t albumId)
{
    QPointer<SearchResults> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto adding = state->addImageToAlbum(record.id, albumId);
    const OperationResult added = co_await std::move(adding);
    // Only the message is updated; the hit's record is left as it is.
    if (self)
        report(added.ok, QStringLiteral("Album-Fehler: ") + added.error);
}

void SearchResults::editTags(int64_t id)
{
    if (resultRecord(id))
        openTagDialog({id});
}

// Tagging

void SearchResults::setShowTagDialog(bool value)
{
    if (showTagDialog_ == value)
        return;
    showTagDialog_ = value;
    emit showTagDialogChanged();
}

void SearchResults::setTagInput(const QString &text)
{
    if (tagInput_ == text)
        return;
    tagInput_ = text;
    emit tagInputChanged();
}

void SearchResults::openTagDialog(const QList<int64_t> &ids)
{
    // No targets means no dialog, so the tagging commands need no check of their own for an empty
    // list.
    if (ids.isEmpty())
        return;
    tagDialogTargetIDs_ = ids;
    // Text left over from an earlier round must not be applied to the new targets.
    setTagInput(QString());
    // The count text follows the targets also when the dialog is open already.
    emit showTagDialogChanged();
    setShowTagDialog(true);
}

void SearchResults::tagUntaggedResults()
{
    QList<int64_t> ids;
    // Goes through the full list, so untagged hits are included whether or not a filter hides
    // them.
    for (const SemanticSearchResult &result : std::as_const(searchResults_)) {
        if (result.image.tagList().isEmpty())
            ids.append(result.id());
    }
    openTagDialog(ids);
}

void SearchResults::tagSelectedResults()
{
    const AppState *state = appState();
    if (!state)
        return;
    const QSet<int64_t> &selected = state->selectedImageIds();
    // The ids come from a set and so arrive in no particular order.
    openTagDialog(QList<int64_t>(selected.cbegin(), selected.cend()));
}

void SearchResults::addTagToInput(const QString &tag) { setTagInput(TextSearchRules::addTagToInput(tagInput_, tag)); }

QCoro::Task<> SearchResults::batchTagging()
{
    QPointer<SearchResults> self(this);
    // Targets and input are read before the wait, so reopening the dialog for other hits does not
    // redirect a run already started.
    auto tagging = tagAndReread(appState(), tagDialogTargetIDs_, tagsOfText(tagInput_));
    const OperationValue<QList<ImageRecord>> fresh = co_await std::move(tagging);
    if (!self)
        co_return;
    report(fresh.ok(), fresh.error);
    // Looked up by id now: the hits may have changed meanwhile.
    if (fresh.ok())
        replaceRecords(*fresh.value);
}

// Hand-over

void SearchResults::showInMainWindow(const QString &title)
{
    AppState *state = appState();
    if (!state || searchResults_.isEmpty())
        return;
    const QList<SemanticSearchResult> results = searchResults_;
    const QString count = QString::number(results.size());
    // The section switch destroys the panel and this part of it: only locals from here on.
    state->showResultsInGallery(recordsOf(results), QStringLiteral("Suchergebnisse für '") + title +
                                                        QStringLiteral("' (") + count + QStringLiteral(" Treffer)"));
    state->setStatusMessage(count + QStringLiteral(" Treffer im Hauptfenster angezeigt"));
}

}  // namespace orvalis
