// The search-by-image panel's hits: the display filter and counts, the tiles' actions, the
// tagging dialog and the hand-over to the gallery.

#include "views/Search/ImageSearchController.hpp"

#include "app/TextSearchRules.hpp"
#include "app/search/SearchResultOperations.hpp"
#include "support/Async.hpp"
#include "views/Common/ThumbnailCellData.hpp"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace orvalis {

// Results and counts

QList<SemanticSearchResult> ImageSearchController::untaggedResults() const
{
    QList<SemanticSearchResult> untagged;
    std::copy_if(searchResults_.cbegin(), searchResults_.cend(), std::back_inserter(untagged),
                 [](const SemanticSearchResult &r) { return r.image.tagList().isEmpty(); });
    return untagged;
}

QList<SemanticSearchResult> ImageSearchController::shownResults() const
{
    return filterOnlyUntagged_ ? untaggedResults() : searchResults_;
}

int ImageSearchController::untaggedResultsCount() const { return TextSearchRules::untaggedCount(searchResults_); }

void ImageSearchController::setFilterOnlyUntagged(bool value)
{
    if (filterOnlyUntagged_ == value)
        return;
    filterOnlyUntagged_ = value;
    refreshDisplayed();
}

void ImageSearchController::setSearchResults(const QList<SemanticSearchResult> &results)
{
    const QString before = content();
    searchResults_ = results;
    refreshDisplayed();
    notifyContent(before);
}

void ImageSearchController::refreshDisplayed()
{
    displayed_->setResults(shownResults());
    emit resultsChanged();
}

void ImageSearchController::replaceRecords(const QList<ImageRecord> &records)
{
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
    if (changed)
        setSearchResults(next);
}

void ImageSearchController::refreshSelectedResult()
{
    const AppState *state = appState();
    if (state && state->selectedImage())
        replaceRecords({*state->selectedImage()});
}

QString ImageSearchController::allResultsText() const
{
    return QStringLiteral("Alle Treffer (") + QString::number(resultCount()) + QLatin1Char(')');
}

QString ImageSearchController::untaggedResultsText() const
{
    return QStringLiteral("Nur ungetaggte (") + QString::number(untaggedResultsCount()) + QLatin1Char(')');
}

QString ImageSearchController::untaggedButtonText() const
{
    return QStringLiteral("Ungetaggte taggen (") + QString::number(untaggedResultsCount()) + QStringLiteral(")\u2026");
}

int ImageSearchController::selectedCount() const
{
    const AppState *state = appState();
    return state ? state->selectedCount() : 0;
}

QString ImageSearchController::selectedButtonText() const
{
    return QStringLiteral("Ausgewählte taggen (") + QString::number(selectedCount()) + QStringLiteral(")\u2026");
}

qint64 ImageSearchController::focusedId() const
{
    const AppState *state = appState();
    return state && state->selectedImage() ? state->selectedImage()->id : -1;
}

QStringList ImageSearchController::sourceImageTags() const
{
    if (!sourceImageID_)
        return {};
    for (const SemanticSearchResult &result : searchResults_) {
        if (result.id() == *sourceImageID_)
            return result.image.tagList();
    }
    const AppState *state = appState();
    if (state && state->imageSearchSource())
        return state->imageSearchSource()->tagList();
    return {};
}

QVariantList ImageSearchController::albums() const
{
    return appState() ? albumChoices(appState()->manualAlbums()) : QVariantList();
}

std::optional<ImageRecord> ImageSearchController::resultRecord(int64_t id) const
{
    for (const SemanticSearchResult &result : searchResults_) {
        if (result.id() == id)
            return result.image;
    }
    return std::nullopt;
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
    if (state.selectedImage() && state.selectedImage()->id == id) {
        const QList<ImageRecord> selected = state.selectedImages();
        state.setSelectedImage(selected.isEmpty() ? std::nullopt : std::optional<ImageRecord>(selected.first()));
    }
}

}  // namespace

void ImageSearchController::selectResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!state || !record)
        return;
    state->updateSelectedImagesCache({*record});
    if (state->selectedImageIds().contains(id)) {
        dropFromSelection(*state, id);
        return;
    }
    state->setSelectedImage(*record);
    state->setSelectedImageIds({id});
}

void ImageSearchController::toggleResultSelection(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!state || !record)
        return;
    state->updateSelectedImagesCache({*record});
    if (state->selectedImageIds().contains(id)) {
        dropFromSelection(*state, id);
        return;
    }
    QSet<int64_t> ids = state->selectedImageIds();
    ids.insert(id);
    state->setSelectedImageIds(ids);
    state->setSelectedImage(*record);
}

void ImageSearchController::openResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (state && record)
        state->openViewerWindow(*record, recordsOf(shownResults()));
}

void ImageSearchController::findSimilar(int64_t id)
{
    if (const auto record = resultRecord(id))
        findSimilarTask(*record);
}

QCoro::Task<> ImageSearchController::findSimilarTask(ImageRecord record)
{
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const int intake = newIntake();
    auto reading =
        runOnWorker([folder = state->settings().dataDirectoryPath, record] { return recordPicture(folder, record); });
    const QImage image = co_await std::move(reading);
    if (!self || !state || self->intakeGeneration_ != intake || image.isNull())
        co_return;
    state->setImageSearchSource(record);
    setQueryImage(image, record.filename, record.id);
}

void ImageSearchController::deleteResult(int64_t id)
{
    if (resultRecord(id))
        deleteTask(id);
}

QCoro::Task<> ImageSearchController::deleteTask(int64_t id)
{
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto deleting = state->deleteImage(id);
    const OperationResult deleted = co_await std::move(deleting);
    // A failed delete keeps the hit; the state has reported the error.
    if (!self || !deleted.ok)
        co_return;
    QList<SemanticSearchResult> next = searchResults_;
    next.removeIf([id](const SemanticSearchResult &r) { return r.id() == id; });
    if (next.size() != searchResults_.size())
        setSearchResults(next);
}

void ImageSearchController::patchHit(int64_t id, const std::function<void(ImageRecord &)> &change)
{
    QList<SemanticSearchResult> next = searchResults_;
    const auto hit =
        std::find_if(next.begin(), next.end(), [id](const SemanticSearchResult &r) { return r.id() == id; });
    if (hit == next.end())
        return;
    change(hit->image);
    setSearchResults(next);
}

void ImageSearchController::toggleFavorite(int64_t id)
{
    if (const auto record = resultRecord(id))
        favoriteTask(*record);
}

QCoro::Task<> ImageSearchController::favoriteTask(ImageRecord record)
{
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto toggling = state->toggleFavorite(record);
    const OperationResult toggled = co_await std::move(toggling);
    if (self && toggled.ok)
        patchHit(record.id, [](ImageRecord &hit) { hit.isFavorite = !hit.isFavorite; });
}

void ImageSearchController::setRating(int64_t id, int rating)
{
    if (const auto record = resultRecord(id))
        ratingTask(*record, rating);
}

QCoro::Task<> ImageSearchController::ratingTask(ImageRecord record, int rating)
{
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto storing = state->setRating(rating, record);
    const OperationResult rated = co_await std::move(storing);
    // As stored: the state keeps ratings within 0 to 5.
    if (self && rated.ok)
        patchHit(record.id, [rating](ImageRecord &hit) { hit.rating = std::clamp(rating, 0, 5); });
}

void ImageSearchController::editTags(int64_t id)
{
    if (resultRecord(id))
        openTagDialog({id});
}

// Tagging

void ImageSearchController::setShowTagDialog(bool value)
{
    if (showTagDialog_ == value)
        return;
    showTagDialog_ = value;
    emit showTagDialogChanged();
}

void ImageSearchController::setTagInput(const QString &text)
{
    if (tagInput_ == text)
        return;
    tagInput_ = text;
    emit tagInputChanged();
}

void ImageSearchController::openTagDialog(const QList<int64_t> &ids)
{
    if (ids.isEmpty())
        return;
    tagDialogTargetIDs_ = ids;
    setTagInput(QString());
    // The count text follows the targets also when the dialog is open already.
    emit showTagDialogChanged();
    setShowTagDialog(true);
}

void ImageSearchController::tagUntaggedResults()
{
    QList<int64_t> ids;
    for (const SemanticSearchResult &result : untaggedResults())
        ids.append(result.id());
    openTagDialog(ids);
}

void ImageSearchController::tagSelectedResults()
{
    const AppState *state = appState();
    if (!state)
        return;
    const QSet<int64_t> &selected = state->selectedImageIds();
    openTagDialog(QList<int64_t>(selected.cbegin(), selected.cend()));
}

void ImageSearchController::addTagToInput(const QString &tag)
{
    setTagInput(TextSearchRules::addTagToInput(tagInput_, tag));
}

QCoro::Task<> ImageSearchController::batchTagging()
{
    QPointer<ImageSearchController> self(this);
    auto tagging = tagAndReread(appState(), tagDialogTargetIDs_, tagsOfText(tagInput_));
    const std::optional<QList<ImageRecord>> fresh = co_await std::move(tagging);
    // Looked up by id now: the hits may have changed meanwhile.
    if (self && fresh)
        self->replaceRecords(*fresh);
}

// Hand-over

void ImageSearchController::showInMainWindow()
{
    AppState *state = appState();
    if (!state)
        return;
    const QList<SemanticSearchResult> results = searchResults_;
    const QString count = QString::number(results.size());
    const QString title = queryImageFilename_.value_or(QStringLiteral("Bildsuche"));
    // The section switch destroys this panel: only locals from here on.
    state->showResultsInGallery(recordsOf(results), QStringLiteral("Suchergebnisse für '") + title +
                                                        QStringLiteral("' (") + count + QStringLiteral(" Treffer)"));
    state->setStatusMessage(count + QStringLiteral(" Treffer im Hauptfenster angezeigt"));
}

}  // namespace orvalis
