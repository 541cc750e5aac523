// The gallery view model's toolbar, banner and selection texts, its dialogs and the keys.

#include "views/Gallery/GalleryViewModel.hpp"

#include "app/AppState.hpp"
#include "models/SmartAlbumPreset.hpp"
#include "views/Gallery/GalleryTexts.hpp"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>

namespace orvalis {

namespace {

// The position of the option in SortOptions::allCases, the same order sortLabels() lists, so index
// and label belong together. An option that is not in the list gives 0, the first entry, so
// callers get no negative index.
int sortIndexOf(SearchFilter::SortOption option)
{
    const auto &cases = SortOptions::allCases;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == option)
            return static_cast<int>(i);
    return 0;
}

// Sets a flag and tells when it changed.
template <typename Model> void setFlag(Model *model, bool &flag, bool value, void (Model::*changed)())
{
    // Setting the value it already has emits nothing, so a binding that writes the flag back in
    // answer to the signal does not start another round.
    if (flag == value)
        return;
    // Stored before the signal goes out, because handlers read the flag through the model and must
    // see the new value.
    flag = value;
    emit(model->*changed)();
}

}  // namespace

// Toolbar and banner texts

QString GalleryViewModel::countText() const
{
    const AppState *state = appState();
    // Without an app state the text is still built, from zero counts and no active filter.
    if (!state)
        return GalleryTexts::countText(0, 0, 0, false);
    return GalleryTexts::countText(state->images().size(), state->filteredTotalCount(), state->totalImageCount(),
                                   state->isFilterActive());
}

bool GalleryViewModel::isFilterActive() const { return appState() && appState()->isFilterActive(); }

QString GalleryViewModel::filterIndicatorText() const
{
    const AppState *state = appState();
    return state ? GalleryTexts::filterIndicatorText(state->images().size(), state->totalImageCount()) : QString();
}

QString GalleryViewModel::trashBannerText() const
{
    const AppState *state = appState();
    return state ? GalleryTexts::trashBannerText(state->images().size(), state->trashedCount()) : QString();
}

bool GalleryViewModel::hasTrashedImages() const { return appState() && appState()->trashedCount() >= 1; }
bool GalleryViewModel::isTrashView() const { return appState() && appState()->searchFilter().isTrashView; }

// The warning for a damaged smart album. It needs an album in the current filter, that album in
// the state's list, and a stored filter whose reading reports damage; in every other case the text
// is empty.
QString GalleryViewModel::damagedAlbumText() const
{
    const AppState *state = appState();
    if (!state || !state->searchFilter().albumId)
        return {};
    for (const AlbumRecord &album : state->albums()) {
        if (album.id == *state->searchFilter().albumId)
            return readSmartAlbumFilter(album).damage ? GalleryTexts::damagedAlbumText(album.name) : QString();
    }
    return {};
}

bool GalleryViewModel::showPersonIndicator() const { return !personName().isEmpty(); }

QString GalleryViewModel::personName() const
{
    return appState() ? appState()->searchFilter().personName.value_or(QString()) : QString();
}

// Trimmed, so a name of nothing but spaces counts as no filter here.
QString GalleryViewModel::activePersonFilter() const { return personName().trimmed(); }

bool GalleryViewModel::showSimilarIndicator() const
{
    return appState() && appState()->similarSearchBannerTitle().has_value();
}

QString GalleryViewModel::similarSearchTitle() const
{
    return appState() ? appState()->similarSearchBannerTitleText() : QString();
}

QStringList GalleryViewModel::sortLabels() const
{
    QStringList labels;
    for (const auto option : SortOptions::allCases)
        labels.append(SortOptions::rawValue(option));
    return labels;
}

int GalleryViewModel::sortIndex() const { return appState() ? sortIndexOf(appState()->searchFilter().sortOption) : 0; }

// Requests no reload itself: onFilterChanged() does that once it sees a different sort index.
void GalleryViewModel::setSortIndex(int index) { commands_->sortBy(index); }

// Announces every filter change but asks for a reload only when the sort order differs from the
// last one seen. With lastSortIndex_ at 0 and a new index of 2, the 2 is stored and the first page
// is requested once; a later call that still finds 2 stops at the comparison.
void GalleryViewModel::onFilterChanged()
{
    emit filterChanged();
    // Any change of the sort order reloads, also one made elsewhere.
    const int index = sortIndex();
    if (index == lastSortIndex_)
        return;
    // Remembered before the request, so that a further filter change during the reload is not
    // taken for another new sort order.
    lastSortIndex_ = index;
    appState()->requestReloadFirstPage();
}

// Selection

int GalleryViewModel::selectedCount() const { return appState() ? appState()->selectedCount() : 0; }

QString GalleryViewModel::selectionCountText() const { return GalleryTexts::selectionCountText(selectedCount()); }

// Dialogs

void GalleryViewModel::setShowComparisonSheet(bool value)
{
    setFlag(this, showComparisonSheet_, value, &GalleryViewModel::showComparisonSheetChanged);
}

// This flag lives in the app state, unlike the other dialog flags here, which are members of the
// view model. Without a state it reads as false and setting it does nothing.
bool GalleryViewModel::showExportSheet() const { return appState() && appState()->showExportSheet(); }

void GalleryViewModel::setShowExportSheet(bool value)
{
    if (appState())
        appState()->setShowExportSheet(value);
}

void GalleryViewModel::setShowEmptyTrashConfirm(bool value)
{
    setFlag(this, showEmptyTrashConfirm_, value, &GalleryViewModel::showEmptyTrashConfirmChanged);
}

void GalleryViewModel::setShowBatchDeleteConfirm(bool value)
{
    setFlag(this, showBatchDeleteConfirm_, value, &GalleryViewModel::showBatchDeleteConfirmChanged);
}

void GalleryViewModel::setShowBatchTagAlert(bool value)
{
    setFlag(this, showBatchTagAlert_, value, &GalleryViewModel::showBatchTagAlertChanged);
}

void GalleryViewModel::setShowBatchDescAlert(bool value)
{
    setFlag(this, showBatchDescAlert_, value, &GalleryViewModel::showBatchDescAlertChanged);
}

void GalleryViewModel::setShowTagDialog(bool value)
{
    setFlag(this, showTagDialog_, value, &GalleryViewModel::showTagDialogChanged);
}

// Sets or clears the image waiting for the user's answer; nothing is deleted here. The whole
// optional is compared, so clearing an already empty target emits no signal.
void GalleryViewModel::setImageToDelete(const std::optional<ImageRecord> &record)
{
    if (imageToDelete_ == record)
        return;
    imageToDelete_ = record;
    emit imageToDeleteChanged();
}

// Carries out the pending deletion. The target is cleared first, so a second call finds nothing
// and deletes nothing.
void GalleryViewModel::deletePendingImage()
{
    // A copy, because the next line empties the member and the id is still needed after it.
    const auto record = imageToDelete_;
    setImageToDelete(std::nullopt);
    if (record)
        commands_->deleteImage(record->id);
}

void GalleryViewModel::cancelPendingDelete() { setImageToDelete(std::nullopt); }

void GalleryViewModel::openTagDialog(qint64 id)
{
    // The targets are set before the flag, so that the opening dialog reads them.
    tagDialogTargetIds_ = {id};
    // When the dialog is already open, setShowTagDialog(true) sees no change and stays silent. The
    // signal is sent by hand then, so that the dialog reads the new targets; either way it goes
    // out once.
    if (showTagDialog_)
        emit showTagDialogChanged();
    setShowTagDialog(true);
}

// Tags the images chosen by the last openTagDialog() call, then closes the dialog. The input is
// passed on as typed.
void GalleryViewModel::saveTagDialog(const QString &input)
{
    commands_->tagImages(tagDialogTargetIds_, input);
    setShowTagDialog(false);
}

// Keys

bool GalleryViewModel::isTextEntryFocused()
{
    // Asks the focused object itself whether it accepts input method text, which covers any kind
    // of text field without naming types. sendEvent() delivers at once, so the answer is in the
    // query when it returns; an object that sets no answer leaves an invalid value, which reads as
    // false.
    QObject *focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// Adds the current text focus to the key press and leaves the decision to handleKeyPress(), which
// takes the focus as a parameter and so does not depend on the real one.
bool GalleryViewModel::handleKey(int key, const QString &text, int modifiers)
{
    return handleKeyPress(GalleryKeyPress{key, text, Qt::KeyboardModifiers(modifiers)}, isTextEntryFocused());
}

// Lets galleryKeyAction() choose a command from the key and the context, then carries it out. The
// result tells the caller whether the key was used: it is the action's own answer, except that a
// missing state or a delete without a target gives false.
bool GalleryViewModel::handleKeyPress(const GalleryKeyPress &press, bool textEntryActive)
{
    AppState *state = appState();
    if (!state)
        return false;
    // Taken before any command runs, so the choice rests on the selection as it was when the key
    // was pressed.
    const GalleryKeyContext context{textEntryActive, state->selectedCount(), state->selectedImage().has_value()};
    const GalleryKeyAction action = galleryKeyAction(press, context);
    switch (action.command) {
    case GalleryKeyCommand::none:
        break;
    case GalleryKeyCommand::navigatePrevious:
    case GalleryKeyCommand::navigateNext:
        commands_->navigateSelected(action.command == GalleryKeyCommand::navigateNext ? 1 : -1);
        // Read again after the move, since the focused image may be another one now. Its index
        // among the records is turned into a row of the view, and a negative row, meaning there is
        // none to show, requests no scrolling.
        if (const auto focused = state->selectedImage()) {
            const int row = rows_->rowOfRecord(state->imagesModel()->indexOfId(focused->id));
            if (row >= 0)
                emit revealRowRequested(row);
        }
        break;
    case GalleryKeyCommand::quickLook:
        // The gallery view takes Space first and toggles the preview itself.
        break;
    case GalleryKeyCommand::open:
        commands_->openFocusedOrFirstSelected();
        break;
    case GalleryKeyCommand::clearSelection:
        commands_->clearSelection();
        break;
    // Only marks the image as pending; deletePendingImage() deletes it after the confirmation.
    // With no image to delete the key is reported as not handled.
    case GalleryKeyCommand::deleteFocused: {
        const auto record = commands_->focusedOrFirstSelected();
        if (!record)
            return false;
        setImageToDelete(record);
        break;
    }
    // Opens the confirmation and deletes nothing yet.
    case GalleryKeyCommand::deleteSelection:
        setShowBatchDeleteConfirm(true);
        break;
    case GalleryKeyCommand::compare:
        setShowComparisonSheet(true);
        break;
    case GalleryKeyCommand::undo:
        commands_->undo();
        break;
    case GalleryKeyCommand::redo:
        commands_->redo();
        break;
    case GalleryKeyCommand::exportSheet:
        setShowExportSheet(true);
        break;
    // The three marks share one path; the whole action is passed because markByKey() has to tell
    // them apart.
    case GalleryKeyCommand::pickFlag:
    case GalleryKeyCommand::rating:
    case GalleryKeyCommand::colorLabel:
        commands_->markByKey(action);
        break;
    case GalleryKeyCommand::shortcutsSheet:
        commands_->showShortcuts();
        break;
    }
    return action.handled;
}

}  // namespace orvalis
