/*
 * Turns toolbar, tile and key commands into calls on AppState, which holds the filter, the
 * selection and the loaded page. Commands that change one filter field copy the current filter,
 * edit the copy and write it back, so the other criteria survive. Clicks and arrow steps take a
 * snapshot of the selection, let the selection rules compute the next one and store it through
 * applySelection. Marks go to one record or to the whole selection, with separate rules for tiles
 * and for keys. Without a state, commands do nothing.
 */
#include "views/Gallery/GalleryCommands.hpp"

#include "app/AppState.hpp"
#include "views/Gallery/GalleryTexts.hpp"

namespace orvalis {

GalleryCommands::GalleryCommands(QObject *parent) : TileCommands(parent) {}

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
    // Comes last so that the reload is requested with the new query and an empty selection already
    // in place.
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
    // The sign is checked before the cast: an index of -1 would otherwise turn into the largest
    // size_t and read far outside the table.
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
    // The row comes from the model but indexes images(), so both must keep the records in the same
    // order. Without a state the result is empty too, which is why callers that got a record use
    // appState() without another check. They hold a copy, not a reference into the page.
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
    // The focus wins even when other ids are selected; the order of selectedImages() matters only
    // without a focus.
    if (state->selectedImage())
        return state->selectedImage();
    const QList<ImageRecord> selected = state->selectedImages();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first();
}

GallerySelection GalleryCommands::selection() const
{
    // Reads the state unchecked, so callers must have made sure that there is one, through
    // recordOnPage or a test of their own.
    return GallerySelection{appState()->selectedImage(), appState()->selectedImageIds()};
}

void GalleryCommands::applySelection(const GallerySelection &next)
{
    // Two separate writes: code that runs between them sees the new ids together with the old
    // focus.
    appState()->setSelectedImageIds(next.ids);
    appState()->setSelectedImage(next.focused);
}

void GalleryCommands::select(qint64 id)
{
    // The rule only computes the next selection from its arguments; nothing in the state changes
    // until applySelection stores the result.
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
    // An empty result means there is no step to take, and the selection stays as it is.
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
    // With ids 3 and 5 selected, a rating of 4 on tile 5 goes to both records through the batch
    // call, while the same click on tile 9 changes record 9 alone and leaves the selection's
    // ratings untouched.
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
    // Converted once before the branch, so the batch and the single call get the same value and an
    // empty label reaches both as "no label".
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
    // A person name made only of spaces counts as no person filter, so nothing is excluded.
    if (name.isEmpty())
        return;
    state->excludeImages(exclusionIds(state->selectedImageIds(), id), name);
}

void GalleryCommands::editTags(qint64 id)
{
    if (recordOnPage(id))
        emit tagEditRequested(id);
}

// Selection bar and dialogs

void GalleryCommands::excludeSelection(const QString &name)
{
    AppState *state = appState();
    if (!state || name.isEmpty())
        return;
    // The reference points into the state, so the ids are copied into a list of their own before
    // the call. A set has no fixed order, so the list has none either.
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
    // Splits differently from tagImages: "sea, sky" gives "sea" and " sky" with its leading space
    // here, but "sea" and "sky" there.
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
    // Takes the bare id without looking it up on the page, so a confirmation still works when the
    // page has changed since requestDelete asked for it.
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
    // Works on the ids it is given, not on the current selection, so a selection changed in the
    // meantime does not redirect the tags. The list is rebuilt because qint64 and int64_t can be
    // different types, and QList does not convert between them.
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
    // Reading the focused record is valid here because the target is neither none nor the
    // selection, which leaves only the focus. It is copied so that the setters do not work on a
    // reference into the state. For a batch it is an empty placeholder that no branch reads.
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
        // Needs no conversion of empty labels as in setColorLabel: galleryKeyAction sends one of
        // four fixed names with this command.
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
