#include "views/Gallery/GalleryCommands.hpp"

#include <QStandardPaths>

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "models/ColorLabel.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"
#include "views/Gallery/GalleryTexts.hpp"
#include "views/Gallery/ThumbnailCellActions.hpp"

namespace orvalis {

GalleryCommands::GalleryCommands(QObject *parent) : AppStateViewModel(parent) {}

// Toolbar

void GalleryCommands::submitSearch(const QString &input)
{
    AppState *state = appState();
    if (!state)
        return;
    state->setSelectedImage(std::nullopt);
    state->setSelectedImageIds({});
    SearchFilter filter = state->searchFilter();
    filter.query = input;
    state->setSearchFilter(filter);
    state->requestReloadFirstPage();
}

void GalleryCommands::clearSearch()
{
    AppState *state = appState();
    if (!state)
        return;
    SearchFilter filter = state->searchFilter();
    filter.query.clear();
    state->setSearchFilter(filter);
    state->setSelectedImage(std::nullopt);
    state->setSelectedImageIds({});
    state->requestReloadFirstPage();
}

QString GalleryCommands::scoreText(double score) const { return GalleryTexts::scoreText(static_cast<float>(score)); }

QVariantList GalleryCommands::colorLabelChoices() const
{
    QVariantList choices;
    for (ColorLabel label : ColorLabels::allCases) {
        choices.append(QVariantMap{{QStringLiteral("value"), ColorLabels::rawValue(label)},
                                   {QStringLiteral("title"), ColorLabels::title(label)},
                                   {QStringLiteral("color"), ColorLabels::displayColor(label)}});
    }
    return choices;
}

void GalleryCommands::showAll()
{
    if (AppState *state = appState())
        state->requestResetViewAndShowAll();
}

void GalleryCommands::endSimilarSearch()
{
    if (AppState *state = appState())
        state->requestClearSimilarSearchInGallery();
}

void GalleryCommands::clearPerson()
{
    AppState *state = appState();
    if (!state)
        return;
    SearchFilter filter = state->searchFilter();
    filter.personName.reset();
    state->setSearchFilter(filter);
    state->requestReloadFirstPage();
}

void GalleryCommands::sortBy(int index)
{
    AppState *state = appState();
    if (!state || index < 0 || index >= static_cast<int>(SortOptions::allCases.size()))
        return;
    SearchFilter filter = state->searchFilter();
    filter.sortOption = SortOptions::allCases[static_cast<size_t>(index)];
    state->setSearchFilter(filter);
}

// Selection

std::optional<ImageRecord> GalleryCommands::recordOnPage(int64_t id) const
{
    AppState *state = appState();
    if (!state)
        return std::nullopt;
    const int row = state->imagesModel()->indexOfId(id);
    if (row < 0)
        return std::nullopt;
    return state->images().at(row);
}

std::optional<ImageRecord> GalleryCommands::focusedOrFirstSelected() const
{
    AppState *state = appState();
    if (!state)
        return std::nullopt;
    if (state->selectedImage())
        return state->selectedImage();
    const QList<ImageRecord> selected = state->selectedImages();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first();
}

GallerySelection GalleryCommands::selection() const
{
    return GallerySelection{appState()->selectedImage(), appState()->selectedImageIds()};
}

void GalleryCommands::applySelection(const GallerySelection &next)
{
    appState()->setSelectedImageIds(next.ids);
    appState()->setSelectedImage(next.focused);
}

void GalleryCommands::select(qint64 id)
{
    if (const auto record = recordOnPage(id))
        applySelection(plainClick(selection(), *record, appState()->images(), appState()->selectedImagesCache()));
}

void GalleryCommands::toggleMultiSelect(qint64 id)
{
    if (const auto record = recordOnPage(id))
        applySelection(toggleClick(selection(), *record, appState()->images(), appState()->selectedImagesCache()));
}

void GalleryCommands::clearSelection()
{
    if (AppState *state = appState())
        state->clearSelection();
}

void GalleryCommands::deselectAll()
{
    AppState *state = appState();
    if (!state)
        return;
    state->setSelectedImageIds({});
    state->setSelectedImage(std::nullopt);
}

void GalleryCommands::navigateSelected(int offset)
{
    if (!appState())
        return;
    if (const auto next = navigated(selection(), appState()->images(), offset))
        applySelection(*next);
}

// Tiles

void GalleryCommands::openViewer(qint64 id)
{
    if (const auto record = recordOnPage(id))
        appState()->openViewerWindow(*record);
}

void GalleryCommands::findSimilar(qint64 id)
{
    if (const auto record = recordOnPage(id))
        appState()->findSimilarImages(*record);
}

QCoro::Task<> GalleryCommands::addToAlbumTask(ImageRecord record, int64_t albumId)
{
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const auto db = state->database();
    const int64_t imageId = record.id;
    try {
        auto adding = runOnWorker([db, albumId, imageId] { db->addImageToAlbum(albumId, imageId); });
        co_await std::move(adding);
    } catch (const std::exception &error) {
        if (state)
            state->setStatusMessage(QStringLiteral("Album-Fehler: ") + localizedDescription(error));
        co_return;
    }
    if (!state)
        co_return;
    auto reloading = state->reloadCollectionsAndAlbums();
    co_await std::move(reloading);
    if (state)
        state->setStatusMessage(QStringLiteral("Bild zum Album hinzugefügt"));
}

void GalleryCommands::addToAlbum(qint64 id, qint64 albumId)
{
    if (const auto record = recordOnPage(id))
        addToAlbumTask(*record, albumId);
}

void GalleryCommands::requestDelete(qint64 id)
{
    if (recordOnPage(id))
        emit deleteConfirmationRequested(id);
}

void GalleryCommands::toggleFavorite(qint64 id)
{
    if (const auto record = recordOnPage(id))
        appState()->toggleFavorite(*record);
}

void GalleryCommands::setRating(qint64 id, int rating)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    if (cellMarkTarget(appState()->selectedImageIds(), id) == MarkTarget::selection)
        appState()->batchSetRating(rating);
    else
        appState()->setRating(rating, *record);
}

void GalleryCommands::setPickFlag(qint64 id, int flag)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    if (cellMarkTarget(appState()->selectedImageIds(), id) == MarkTarget::selection)
        appState()->batchSetPickFlag(flag);
    else
        appState()->setPickFlag(flag, *record);
}

void GalleryCommands::setColorLabel(qint64 id, const QString &label)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    const std::optional<QString> value = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    if (cellMarkTarget(appState()->selectedImageIds(), id) == MarkTarget::selection)
        appState()->batchSetColorLabel(value);
    else
        appState()->setColorLabel(value, *record);
}

void GalleryCommands::excludeFromPerson(qint64 id)
{
    AppState *state = appState();
    if (!state || !state->searchFilter().personName)
        return;
    const QString name = state->searchFilter().personName->trimmed();
    if (name.isEmpty())
        return;
    state->excludeImages(exclusionIds(state->selectedImageIds(), id), name);
}

void GalleryCommands::editTags(qint64 id)
{
    if (recordOnPage(id))
        emit tagEditRequested(id);
}

// The tile's file actions

std::optional<QString> GalleryCommands::mediaPath(int64_t id) const
{
    const auto record = cellRecord(id);
    if (!record)
        return std::nullopt;
    return mediaFilePath(appState()->settings().dataDirectoryPath, record->filename);
}

QUrl GalleryCommands::mediaUrl(qint64 id) const
{
    const auto path = mediaPath(id);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

QUrl GalleryCommands::sidecarSuggestion(qint64 id) const
{
    const auto path = mediaPath(id);
    return path ? ThumbnailCellActions::sidecarSuggestion(
                      *path, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                : QUrl();
}

bool GalleryCommands::exportSidecar(qint64 id, const QUrl &target) const
{
    const auto record = cellRecord(id);
    return record && ThumbnailCellActions::exportSidecar(*record, target);
}

bool GalleryCommands::revealInFileManager(qint64 id) const
{
    const auto path = mediaPath(id);
    return path && ThumbnailCellActions::revealInFileManager(*path);
}

QCoro::Task<bool> GalleryCommands::copyImageTask(qint64 id)
{
    const auto path = mediaPath(id);
    if (!path)
        co_return false;
    auto copying = ThumbnailCellActions::copyImage(*path, QPointer<QObject>(this));
    co_return co_await std::move(copying);
}

void GalleryCommands::copyImage(qint64 id) { copyImageTask(id); }

void GalleryCommands::copyTags(qint64 id) const
{
    if (const auto record = cellRecord(id))
        ThumbnailCellActions::copyText(record->tags.value_or(QString()));
}

// Selection bar and dialogs

void GalleryCommands::excludeSelection(const QString &name)
{
    AppState *state = appState();
    if (!state || name.isEmpty())
        return;
    const QSet<int64_t> &ids = state->selectedImageIds();
    state->excludeImages(QList<int64_t>(ids.cbegin(), ids.cend()), name);
}

void GalleryCommands::addSelectionToAlbum(qint64 albumId)
{
    if (AppState *state = appState())
        state->addSelectedImagesToAlbum(albumId);
}

void GalleryCommands::tagSelection(const QString &input)
{
    if (AppState *state = appState())
        state->batchTagSelectedImages(GalleryTexts::splitTagInput(input));
}

void GalleryCommands::describeSelection(const QString &text, bool append)
{
    if (AppState *state = appState())
        state->batchUpdateDescriptionForSelectedImages(text, append);
}

void GalleryCommands::restoreSelection()
{
    if (AppState *state = appState())
        state->restoreSelectedImages();
}

void GalleryCommands::favoriteSelection()
{
    if (AppState *state = appState())
        state->batchSetFavorite(true);
}

void GalleryCommands::rateSelection(int rating)
{
    if (AppState *state = appState())
        state->batchSetRating(rating);
}

void GalleryCommands::deleteSelection()
{
    if (AppState *state = appState())
        state->deleteSelectedImages();
}

void GalleryCommands::deleteImage(qint64 id)
{
    if (AppState *state = appState())
        state->deleteImage(id);
}

void GalleryCommands::emptyTrash()
{
    if (AppState *state = appState())
        state->emptyTrash(true);
}

void GalleryCommands::tagImages(const QList<qint64> &ids, const QString &input)
{
    const QStringList tags = tagsOfText(input);
    if (AppState *state = appState(); state && !tags.isEmpty() && !ids.isEmpty())
        state->tagImages(QList<int64_t>(ids.cbegin(), ids.cend()), tags);
}

// Keys

void GalleryCommands::openFocusedOrFirstSelected()
{
    if (const auto record = focusedOrFirstSelected())
        appState()->openViewerWindow(*record);
}

void GalleryCommands::markByKey(const GalleryKeyAction &action)
{
    AppState *state = appState();
    if (!state)
        return;
    const MarkTarget target = keyMarkTarget(state->selectedImageIds(), state->selectedImage().has_value());
    if (target == MarkTarget::none)
        return;
    const bool batch = target == MarkTarget::selection;
    const ImageRecord focused = batch ? ImageRecord() : *state->selectedImage();
    if (action.command == GalleryKeyCommand::pickFlag) {
        if (batch)
            state->batchSetPickFlag(action.value);
        else
            state->setPickFlag(action.value, focused);
    } else if (action.command == GalleryKeyCommand::rating) {
        if (batch)
            state->batchSetRating(action.value);
        else
            state->setRating(action.value, focused);
    } else if (action.command == GalleryKeyCommand::colorLabel) {
        if (batch)
            state->batchSetColorLabel(action.label);
        else
            state->setColorLabel(action.label, focused);
    }
}

void GalleryCommands::undo()
{
    if (AppState *state = appState())
        state->undo();
}

void GalleryCommands::redo()
{
    if (AppState *state = appState())
        state->redo();
}

void GalleryCommands::showShortcuts()
{
    if (AppState *state = appState())
        state->setShowKeyboardShortcutsSheet(true);
}

}  // namespace orvalis
