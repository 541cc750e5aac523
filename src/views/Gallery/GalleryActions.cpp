#include "views/Gallery/GalleryActions.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"
#include "views/Gallery/GalleryTexts.hpp"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

const QString kViewModeKey = QStringLiteral("galleryViewMode");
const QString kGridMode = QStringLiteral("Raster");
const QString kTimelineMode = QStringLiteral("Zeitstrahl");

QString storedViewMode()
{
    const QString stored = QSettings().value(kViewModeKey).toString();
    return stored == kGridMode ? kGridMode : kTimelineMode;
}

int sortIndexOf(SearchFilter::SortOption option)
{
    const auto &cases = SortOptions::allCases;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == option)
            return static_cast<int>(i);
    return 0;
}

}  // namespace

GalleryActions::GalleryActions(QObject *parent) : QObject(parent), viewMode_(storedViewMode()) {}

QObject *GalleryActions::stateObject() const { return state_.data(); }

void GalleryActions::setStateObject(QObject *object)
{
    AppState *state = qobject_cast<AppState *>(object);
    if (state == state_)
        return;
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    if (state_) {
        lastSortIndex_ = sortIndex();
        for (auto signal : {&AppState::imagesChanged, &AppState::totalImageCountChanged,
                            &AppState::filteredTotalCountChanged, &AppState::trashedCountChanged,
                            &AppState::searchFilterChanged})
            connect(state_, signal, this, &GalleryActions::countsChanged);
        connect(state_, &AppState::searchFilterChanged, this, &GalleryActions::onFilterChanged);
        connect(state_, &AppState::similarSearchBannerTitleChanged, this, &GalleryActions::similarSearchChanged);
        connect(state_, &AppState::selectedImageIdsChanged, this, &GalleryActions::selectionChanged);
        connect(state_, &AppState::selectedImageChanged, this, &GalleryActions::selectionChanged);
        connect(state_, &AppState::albumsChanged, this, &GalleryActions::albumsChanged);
        connect(state_, &AppState::showExportSheetChanged, this, &GalleryActions::showExportSheetChanged);
    }
    emit stateChanged();
    emit countsChanged();
    emit filterChanged();
    emit similarSearchChanged();
    emit selectionChanged();
    emit albumsChanged();
}

// Toolbar and banner texts

QString GalleryActions::countText() const
{
    if (!state_)
        return GalleryTexts::countText(0, 0, 0, false);
    return GalleryTexts::countText(state_->images().size(), state_->filteredTotalCount(), state_->totalImageCount(),
                                   state_->isFilterActive());
}

bool GalleryActions::isFilterActive() const { return state_ && state_->isFilterActive(); }

QString GalleryActions::filterIndicatorText() const
{
    return state_ ? GalleryTexts::filterIndicatorText(state_->images().size(), state_->totalImageCount()) : QString();
}

QString GalleryActions::trashBannerText() const
{
    return state_ ? GalleryTexts::trashBannerText(state_->images().size(), state_->trashedCount()) : QString();
}

bool GalleryActions::hasTrashedImages() const { return state_ && state_->trashedCount() >= 1; }
bool GalleryActions::isTrashView() const { return state_ && state_->searchFilter().isTrashView; }

bool GalleryActions::showPersonIndicator() const
{
    return state_ && state_->searchFilter().personName && !state_->searchFilter().personName->isEmpty();
}

QString GalleryActions::personName() const
{
    return state_ ? state_->searchFilter().personName.value_or(QString()) : QString();
}

QString GalleryActions::activePersonFilter() const { return personName().trimmed(); }

bool GalleryActions::showSimilarIndicator() const { return state_ && state_->similarSearchBannerTitle().has_value(); }
QString GalleryActions::similarSearchTitle() const { return state_ ? state_->similarSearchBannerTitleText() : QString(); }

QStringList GalleryActions::sortLabels() const
{
    QStringList labels;
    for (const auto option : SortOptions::allCases)
        labels.append(SortOptions::rawValue(option));
    return labels;
}

int GalleryActions::sortIndex() const { return state_ ? sortIndexOf(state_->searchFilter().sortOption) : 0; }

void GalleryActions::setSortIndex(int index)
{
    if (!state_ || index < 0 || index >= static_cast<int>(SortOptions::allCases.size()))
        return;
    SearchFilter filter = state_->searchFilter();
    filter.sortOption = SortOptions::allCases[static_cast<size_t>(index)];
    state_->setSearchFilter(filter);
}

void GalleryActions::setViewMode(const QString &mode)
{
    if (mode == viewMode_ || (mode != kGridMode && mode != kTimelineMode))
        return;
    viewMode_ = mode;
    QSettings().setValue(kViewModeKey, mode);
    emit viewModeChanged();
}

QStringList GalleryActions::viewModes() const { return {kGridMode, kTimelineMode}; }

void GalleryActions::setGridItemSize(double size)
{
    // The slider stops at 120, 130, …, 320.
    const double snapped = std::clamp(std::round(size / 10.0) * 10.0, 120.0, 320.0);
    if (snapped == gridItemSize_)
        return;
    gridItemSize_ = snapped;
    emit gridItemSizeChanged();
}

void GalleryActions::onFilterChanged()
{
    emit filterChanged();
    // Any change of the sort order reloads, also one made elsewhere.
    const int index = sortIndex();
    if (index == lastSortIndex_)
        return;
    lastSortIndex_ = index;
    state_->requestReloadFirstPage();
}

// Selection

int GalleryActions::selectedCount() const { return state_ ? state_->selectedCount() : 0; }
QString GalleryActions::selectionCountText() const { return GalleryTexts::selectionCountText(selectedCount()); }

qint64 GalleryActions::focusedId() const
{
    return state_ && state_->selectedImage() ? state_->selectedImage()->id : -1;
}

QVariantList GalleryActions::manualAlbums() const
{
    QVariantList albums;
    if (!state_)
        return albums;
    for (const AlbumRecord &album : state_->manualAlbums())
        albums.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(album.id)},
                                  {QStringLiteral("name"), album.name}});
    return albums;
}

// View state

void GalleryActions::setShowComparisonSheet(bool value)
{
    if (showComparisonSheet_ == value)
        return;
    showComparisonSheet_ = value;
    emit showComparisonSheetChanged();
}

bool GalleryActions::showExportSheet() const { return state_ && state_->showExportSheet(); }

void GalleryActions::setShowExportSheet(bool value)
{
    if (state_)
        state_->setShowExportSheet(value);
}

void GalleryActions::setShowEmptyTrashConfirm(bool value)
{
    if (showEmptyTrashConfirm_ == value)
        return;
    showEmptyTrashConfirm_ = value;
    emit showEmptyTrashConfirmChanged();
}

void GalleryActions::setShowBatchDeleteConfirm(bool value)
{
    if (showBatchDeleteConfirm_ == value)
        return;
    showBatchDeleteConfirm_ = value;
    emit showBatchDeleteConfirmChanged();
}

void GalleryActions::setShowBatchTagAlert(bool value)
{
    if (showBatchTagAlert_ == value)
        return;
    showBatchTagAlert_ = value;
    emit showBatchTagAlertChanged();
}

void GalleryActions::setShowBatchDescAlert(bool value)
{
    if (showBatchDescAlert_ == value)
        return;
    showBatchDescAlert_ = value;
    emit showBatchDescAlertChanged();
}

void GalleryActions::setImageToDelete(const std::optional<ImageRecord> &record)
{
    if (imageToDelete_ == record)
        return;
    imageToDelete_ = record;
    emit imageToDeleteChanged();
}

// Toolbar actions

void GalleryActions::submitSearch(const QString &input)
{
    if (!state_)
        return;
    state_->setSelectedImage(std::nullopt);
    state_->setSelectedImageIds({});
    SearchFilter filter = state_->searchFilter();
    filter.query = input;
    state_->setSearchFilter(filter);
    state_->requestReloadFirstPage();
}

void GalleryActions::clearSearch()
{
    if (!state_)
        return;
    SearchFilter filter = state_->searchFilter();
    filter.query.clear();
    state_->setSearchFilter(filter);
    state_->setSelectedImage(std::nullopt);
    state_->setSelectedImageIds({});
    state_->requestReloadFirstPage();
}

void GalleryActions::showAll()
{
    if (state_)
        state_->requestResetViewAndShowAll();
}

void GalleryActions::endSimilarSearch()
{
    if (state_)
        state_->requestClearSimilarSearchInGallery();
}

void GalleryActions::clearPerson()
{
    if (!state_)
        return;
    SearchFilter filter = state_->searchFilter();
    filter.personName.reset();
    state_->setSearchFilter(filter);
    state_->requestReloadFirstPage();
}

// Selection and tiles

std::optional<ImageRecord> GalleryActions::recordOnPage(int64_t id) const
{
    if (!state_)
        return std::nullopt;
    const int row = state_->imagesModel()->indexOfId(id);
    if (row < 0)
        return std::nullopt;
    return state_->images().at(row);
}

GallerySelection GalleryActions::selection() const
{
    return GallerySelection{state_->selectedImage(), state_->selectedImageIds()};
}

void GalleryActions::applySelection(const GallerySelection &next)
{
    state_->setSelectedImageIds(next.ids);
    state_->setSelectedImage(next.focused);
}

std::optional<ImageRecord> GalleryActions::focusedOrFirstSelected() const
{
    if (state_->selectedImage())
        return state_->selectedImage();
    const QList<ImageRecord> selected = state_->selectedImages();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first();
}

void GalleryActions::select(qint64 id)
{
    if (const auto record = recordOnPage(id))
        applySelection(plainClick(selection(), *record, state_->images(), state_->selectedImagesCache()));
}

void GalleryActions::toggleMultiSelect(qint64 id)
{
    if (const auto record = recordOnPage(id))
        applySelection(toggleClick(selection(), *record, state_->images(), state_->selectedImagesCache()));
}

void GalleryActions::clearSelection()
{
    if (state_)
        state_->clearSelection();
}

void GalleryActions::deselectAll()
{
    if (!state_)
        return;
    state_->setSelectedImageIds({});
    state_->setSelectedImage(std::nullopt);
}

void GalleryActions::navigateSelected(int offset)
{
    if (!state_)
        return;
    if (const auto next = navigated(selection(), state_->images(), offset))
        applySelection(*next);
}

bool GalleryActions::isFocused(qint64 id) const { return focusedId() == id; }
bool GalleryActions::isMultiSelected(qint64 id) const { return state_ && state_->isSelected(id); }

void GalleryActions::openViewer(qint64 id)
{
    if (const auto record = recordOnPage(id))
        state_->openViewerWindow(*record);
}

void GalleryActions::findSimilar(qint64 id)
{
    if (const auto record = recordOnPage(id))
        state_->findSimilarImages(*record);
}

QCoro::Task<> GalleryActions::addToAlbumTask(ImageRecord record, int64_t albumId)
{
    QPointer<AppState> state = state_;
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

void GalleryActions::addToAlbum(qint64 id, qint64 albumId)
{
    if (const auto record = recordOnPage(id))
        addToAlbumTask(*record, albumId);
}

void GalleryActions::requestDelete(qint64 id)
{
    if (const auto record = recordOnPage(id))
        setImageToDelete(record);
}

void GalleryActions::toggleFavorite(qint64 id)
{
    if (const auto record = recordOnPage(id))
        state_->toggleFavorite(*record);
}

void GalleryActions::setRating(qint64 id, int rating)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    if (cellMarkTarget(state_->selectedImageIds(), id) == MarkTarget::selection)
        state_->batchSetRating(rating);
    else
        state_->setRating(rating, *record);
}

void GalleryActions::setPickFlag(qint64 id, int flag)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    if (cellMarkTarget(state_->selectedImageIds(), id) == MarkTarget::selection)
        state_->batchSetPickFlag(flag);
    else
        state_->setPickFlag(flag, *record);
}

void GalleryActions::setColorLabel(qint64 id, const QString &label)
{
    const auto record = recordOnPage(id);
    if (!record)
        return;
    const std::optional<QString> value = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
    if (cellMarkTarget(state_->selectedImageIds(), id) == MarkTarget::selection)
        state_->batchSetColorLabel(value);
    else
        state_->setColorLabel(value, *record);
}

void GalleryActions::excludeFromPerson(qint64 id)
{
    const QString name = activePersonFilter();
    if (!state_ || name.isEmpty())
        return;
    state_->excludeImages(exclusionIds(state_->selectedImageIds(), id), name);
}

void GalleryActions::tileAppeared(qint64 id)
{
    if (state_ && !state_->images().isEmpty() && state_->images().last().id == id)
        state_->requestLoadMoreImages();
}

// Keys

bool GalleryActions::isTextEntryFocused()
{
    QObject *focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

bool GalleryActions::handleKey(int key, const QString &text, int modifiers)
{
    return handleKeyPress(GalleryKeyPress{key, text, Qt::KeyboardModifiers(modifiers)}, isTextEntryFocused());
}

void GalleryActions::markByKey(const GalleryKeyAction &action)
{
    const MarkTarget target = keyMarkTarget(state_->selectedImageIds(), state_->selectedImage().has_value());
    if (target == MarkTarget::none)
        return;
    const bool batch = target == MarkTarget::selection;
    const ImageRecord focused = batch ? ImageRecord() : *state_->selectedImage();
    if (action.command == GalleryKeyCommand::pickFlag) {
        if (batch)
            state_->batchSetPickFlag(action.value);
        else
            state_->setPickFlag(action.value, focused);
    } else if (action.command == GalleryKeyCommand::rating) {
        if (batch)
            state_->batchSetRating(action.value);
        else
            state_->setRating(action.value, focused);
    } else if (action.command == GalleryKeyCommand::colorLabel) {
        if (batch)
            state_->batchSetColorLabel(action.label);
        else
            state_->setColorLabel(action.label, focused);
    }
}

bool GalleryActions::handleKeyPress(const GalleryKeyPress &press, bool textEntryActive)
{
    if (!state_)
        return false;
    const GalleryKeyContext context{textEntryActive, state_->selectedCount(), state_->selectedImage().has_value()};
    const GalleryKeyAction action = galleryKeyAction(press, context);
    switch (action.command) {
    case GalleryKeyCommand::none:
        break;
    case GalleryKeyCommand::navigatePrevious:
        navigateSelected(-1);
        break;
    case GalleryKeyCommand::navigateNext:
        navigateSelected(1);
        break;
    case GalleryKeyCommand::quickLook:
        // The gallery view takes Space first and owns the preview window.
        break;
    case GalleryKeyCommand::open:
        if (const auto record = focusedOrFirstSelected())
            state_->openViewerWindow(*record);
        break;
    case GalleryKeyCommand::clearSelection:
        clearSelection();
        break;
    case GalleryKeyCommand::deleteFocused: {
        const auto record = focusedOrFirstSelected();
        if (!record)
            return false;
        setImageToDelete(record);
        break;
    }
    case GalleryKeyCommand::deleteSelection:
        setShowBatchDeleteConfirm(true);
        break;
    case GalleryKeyCommand::compare:
        setShowComparisonSheet(true);
        break;
    case GalleryKeyCommand::undo:
        state_->undo();
        break;
    case GalleryKeyCommand::redo:
        state_->redo();
        break;
    case GalleryKeyCommand::exportSheet:
        setShowExportSheet(true);
        break;
    case GalleryKeyCommand::pickFlag:
    case GalleryKeyCommand::rating:
    case GalleryKeyCommand::colorLabel:
        markByKey(action);
        break;
    case GalleryKeyCommand::shortcutsSheet:
        state_->setShowKeyboardShortcutsSheet(true);
        break;
    }
    return action.handled;
}

// Selection bar and dialogs

void GalleryActions::excludeSelection(const QString &name)
{
    if (!state_ || name.isEmpty())
        return;
    const QSet<int64_t> &ids = state_->selectedImageIds();
    state_->excludeImages(QList<int64_t>(ids.cbegin(), ids.cend()), name);
}

void GalleryActions::addSelectionToAlbum(qint64 albumId)
{
    if (state_)
        state_->addSelectedImagesToAlbum(albumId);
}

void GalleryActions::tagSelection(const QString &input)
{
    if (state_)
        state_->batchTagSelectedImages(GalleryTexts::splitTagInput(input));
}

void GalleryActions::describeSelection(const QString &text, bool append)
{
    if (state_)
        state_->batchUpdateDescriptionForSelectedImages(text, append);
}

void GalleryActions::restoreSelection()
{
    if (state_)
        state_->restoreSelectedImages();
}

void GalleryActions::favoriteSelection()
{
    if (state_)
        state_->batchSetFavorite(true);
}

void GalleryActions::rateSelection(int rating)
{
    if (state_)
        state_->batchSetRating(rating);
}

void GalleryActions::deleteSelection()
{
    if (state_)
        state_->deleteSelectedImages();
}

void GalleryActions::deletePendingImage()
{
    const auto record = imageToDelete_;
    setImageToDelete(std::nullopt);
    if (state_ && record)
        state_->deleteImage(record->id);
}

void GalleryActions::cancelPendingDelete() { setImageToDelete(std::nullopt); }

void GalleryActions::emptyTrash()
{
    if (state_)
        state_->emptyTrash(true);
}

}  // namespace orvalis
