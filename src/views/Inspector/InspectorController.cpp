/*
 * Keeps a copy of one record beside two sets of its texts, those typed and those last loaded;
 * their difference decides what is still to be saved. Signals of AppState lead to followState,
 * which either swaps the record or merges a newer copy of it. Texts, tags and coordinates are
 * written through save, which hands AppState a function from the stored row to the edited one, so
 * an edit builds on that row and not on the copy held here. Pending edits must be committed before
 * the record is replaced, and after each wait the controller may be gone or show another item.
 */
#include "views/Inspector/InspectorController.hpp"

#include "app/AppState.hpp"

#include <utility>

namespace orvalis {

namespace {

using Outcome = AppState::RecordEditResult::Outcome;

const QString &goneText()
{
    static const QString text = QStringLiteral("Das Bild wurde gelöscht.");
    return text;
}

const QString &trashedText()
{
    static const QString text = QStringLiteral("Das Bild liegt im Papierkorb.");
    return text;
}

}  // namespace

InspectorController::InspectorController(QObject *parent) : AppStateViewModel(parent) {}

// The save started here can finish after the object is gone. That works because save reaches
// members after its wait only through a QPointer, and the edit function owns copies of the texts.
InspectorController::~InspectorController() { commitPendingEdits(); }

AppStateViewModel::Connections InspectorController::connectAppState(AppState &state)
{
    // One change in the state may raise several of these signals; followState compares records
    // first, so the repeats end without effect.
    Connections connections;
    for (auto signal : {&AppState::selectedImageChanged, &AppState::selectedImageIdsChanged,
                        &AppState::selectedImagesCacheChanged, &AppState::imagesChanged})
        connections << connect(&state, signal, this, &InspectorController::followState);
    return connections;
}

void InspectorController::appStateReplaced() { followState(); }

std::optional<ImageRecord> InspectorController::shownRecord() const
{
    if (!appState())
        return std::nullopt;
    if (appState()->selectedImage())
        return appState()->selectedImage();
    const QList<ImageRecord> selected = appState()->selectedImages();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first();
}

void InspectorController::followState()
{
    const std::optional<ImageRecord> record = shownRecord();
    // Without a record the pane is about to show something else; the edits stay until then.
    if (!record)
        return;
    // The commit has to come first: it reads image_ and edits_, which the next two steps overwrite
    // with the new item.
    if (!image_ || record->id != image_->id) {
        if (image_)
            commitPendingEdits();
        image_ = record;
        loadInitialValues();
        emit imageChanged();
        return;
    }
    // An equal record raises no signal, so bindings are not evaluated again for nothing.
    if (*record == *image_)
        return;
    image_ = record;
    const InspectorEdits fresh = loadedEdits(*record);
    bool textsChanged = false;
    // Merges field by field. Loaded "A", typed "A", fresh "B": the text becomes "B". Loaded "A",
    // typed "C", fresh "B": "C" stays and still counts as changed, now against "B". Had the user
    // typed "B" as well, the field would count as unchanged from here on.
    for (const InspectorField field : kInspectorFields) {
        if (edits_.text(field) == loaded_.text(field) && edits_.text(field) != fresh.text(field)) {
            edits_.text(field) = fresh.text(field);
            textsChanged = true;
        }
        // Must follow the comparison above, which needs the old loaded text to tell whether the
        // user typed anything.
        loaded_.text(field) = fresh.text(field);
    }
    emit imageChanged();
    if (textsChanged)
        emit editsChanged();
}

void InspectorController::loadInitialValues()
{
    // Needs a record in image_. Both sets start equal, so nothing counts as changed right after
    // loading.
    loaded_ = loadedEdits(*image_);
    edits_ = loaded_;
    isEditingGPS_ = false;
    emit editsChanged();
}

void InspectorController::setEdit(InspectorField field, const QString &text)
{
    // Writing the same text back, as a bound input field may do, must not signal again.
    if (edits_.text(field) == text)
        return;
    edits_.text(field) = text;
    emit editsChanged();
}

void InspectorController::setNewTag(const QString &text)
{
    if (newTag_ == text)
        return;
    newTag_ = text;
    emit editsChanged();
}

void InspectorController::setIsEditingGPS(bool editing)
{
    if (isEditingGPS_ == editing)
        return;
    isEditingGPS_ = editing;
    emit editsChanged();
}

QString InspectorController::displayTitle() const { return image_ ? image_->displayTitle() : QString(); }
QString InspectorController::filename() const { return image_ ? image_->filename : QString(); }
// The orvalis:: prefix reaches the free function; without it the member of the same name would
// hide it.
QString InspectorController::dimensionsText() const { return image_ ? orvalis::dimensionsText(*image_) : QString(); }
QString InspectorController::orientationText() const { return image_ ? orvalis::orientationText(*image_) : QString(); }

QString InspectorController::colorText() const
{
    // The condition is the whole "no record or coloured" part, so an empty inspector reads
    // "Farbe".
    return !image_ || image_->colored ? QStringLiteral("Farbe") : QStringLiteral("Schwarz-Weiß");
}

QStringList InspectorController::tagList() const { return image_ ? image_->tagList() : QStringList(); }
QString InspectorController::ocrText() const { return image_ ? image_->ocrText.value_or(QString()) : QString(); }
bool InspectorController::hasValidLocation() const { return image_ && orvalis::hasValidLocation(*image_); }
// 0 also stands for a missing value, so hasValidLocation has to be asked before the number is
// used.
double InspectorController::latitude() const { return image_ ? image_->latitude.value_or(0) : 0; }
double InspectorController::longitude() const { return image_ ? image_->longitude.value_or(0) : 0; }

// Runs at once up to its first wait, so the id and the texts are copied before the caller goes on
// to change them. Gives true also when the row already held the wanted values, and false when
// there is no record or state, or the save was refused or failed.
QCoro::Task<bool> InspectorController::save(std::function<std::optional<ImageRecord>(const ImageRecord &)> edit,
                                            InspectorFields savedFields, bool reportSaved)
{
    if (!image_ || !appState())
        co_return false;
    // Guarded pointers, because the state and the controller can both be destroyed during the
    // wait.
    const QPointer<AppState> state = appState();
    const QPointer<InspectorController> self = this;
    const int64_t id = image_->id;
    const InspectorEdits captured = edits_;
    // An item shown from the trash may be edited there; one that went to the trash is left alone.
    const bool wasTrashed = image_->isTrashed();
    auto editing = state->editImageMetadata(id,
                                            [wasTrashed, edit = std::move(edit)](
                                                const ImageRecord &stored) -> std::optional<ImageRecord> {
                                                // Checked on the stored row, since the copy in
                                                // image_ may be older than a move to the trash.
                                                if (stored.isTrashed() && !wasTrashed)
                                                    return std::nullopt;
                                                return edit(stored);
                                            });
    const AppState::RecordEditResult result = co_await std::move(editing);
    if (!state)
        co_return false;
    switch (result.outcome) {
    // A real failure is reported even for silent saves; a missing or trashed item is reported only
    // when reportSaved is set.
    case Outcome::failed:
        state->setStatusMessage(saveFailedStatusText(result.error));
        co_return false;
    case Outcome::missing:
        if (reportSaved)
            state->setStatusMessage(saveFailedStatusText(goneText()));
        co_return false;
    case Outcome::unchanged:
        // The edit function gives none both for an item trashed meanwhile and for one with nothing
        // to change. The returned record tells the two apart: the first is a refusal, the second
        // counts as success.
        if (result.record && result.record->isTrashed() && !wasTrashed) {
            if (reportSaved)
                state->setStatusMessage(saveFailedStatusText(trashedText()));
            co_return false;
        }
        break;
    case Outcome::saved:
        break;
    }
    // Another item may be on show by now, and its loaded texts must not be touched.
    if (self && self->image_ && self->image_->id == id) {
        for (const InspectorField field : kInspectorFields) {
            // A text typed over during the wait stays pending: with "Haus" captured and "Hausboot"
            // in the field now, loaded_ is left alone and the next save picks the field up.
            if ((savedFields & field) && self->edits_.text(field) == captured.text(field))
                self->loaded_.text(field) = captured.text(field);
        }
    }
    if (reportSaved && result.record)
        state->setStatusMessage(savedStatusText(*result.record));
    co_return true;
}

void InspectorController::commitPendingEdits()
{
    const InspectorFields changed = changedFields();
    if (!image_ || !changed)
        return;
    // Copied because followState reloads edits_ as soon as this returns, while the save may still
    // be waiting.
    const InspectorEdits edits = edits_;
    save(
        [edits, changed](const ImageRecord &stored) -> std::optional<ImageRecord> {
            ImageRecord edited = applyingEdits(edits, changed, stored);
            // Changed texts need not change the row, for example a latitude that cannot be read as
            // a number; none then avoids a needless write.
            if (edited == stored)
                return std::nullopt;
            return edited;
        },
        changed, false);
}

QCoro::Task<> InspectorController::saveChangesTask()
{
    const InspectorFields changed = changedFields();
    const InspectorEdits edits = edits_;
    // All plain texts are applied, changed or not, so that a stored text of blanks is cleared too.
    // The place name and the coordinates take part only when changed.
    auto saving = save(
        [edits, changed](const ImageRecord &stored) -> std::optional<ImageRecord> {
            // Unchanged plain texts are the stored ones, blank ones cleared.
            InspectorEdits applied = edits;
            const InspectorEdits storedTexts = loadedEdits(stored);
            // An untouched field takes its text from the stored row; using the loaded one would
            // undo a newer change made elsewhere.
            for (const InspectorField field : kInspectorFields) {
                if ((kPlainTextFields & field) && !(changed & field))
                    applied.text(field) = storedTexts.text(field);
            }
            return applyingEdits(applied, changed | kPlainTextFields, stored);
        },
        changed | kPlainTextFields, true);
    co_await std::move(saving);
}

QCoro::Task<> InspectorController::addTagTask()
{
    const QString tag = newTag_.trimmed();
    if (tag.isEmpty() || !image_)
        co_return;
    // The input is emptied before the save, also when the item turns out to have the tag already.
    setNewTag(QString());
    if (!addingTag(*image_, tag))
        co_return;
    // Tested again on the stored row, which may have gained the tag since image_ was taken. No
    // fields are named, so pending texts stay pending.
    auto saving = save([tag](const ImageRecord &stored) { return addingTag(stored, tag); }, {}, false);
    co_await std::move(saving);
}

// The tag is taken by value so that the coroutine keeps its own copy while it waits.
QCoro::Task<> InspectorController::removeTagTask(QString tag)
{
    auto saving =
        save([tag](const ImageRecord &stored) -> std::optional<ImageRecord> { return removingTag(stored, tag); }, {},
             false);
    co_await std::move(saving);
}

QCoro::Task<> InspectorController::saveGPSTask()
{
    const auto pair = parsedCoordinatePair(edits_.latitude, edits_.longitude);
    // A pair that cannot be read or is out of range ends here with the GPS editor still open and
    // the texts kept.
    if (!pair || !image_)
        co_return;
    const QString name = edits_.locationName;
    setIsEditingGPS(false);
    InspectorFields fields = InspectorFields(InspectorField::latitude) | InspectorField::longitude;
    // An empty name leaves the stored one alone, so it must not be marked as saved either.
    if (!name.isEmpty())
        fields |= InspectorField::locationName;
    auto saving = save(
        [coordinate = *pair, name](const ImageRecord &stored) -> std::optional<ImageRecord> {
            ImageRecord placed = stored;
            placed.latitude = coordinate.latitude;
            placed.longitude = coordinate.longitude;
            if (!name.isEmpty())
                placed.locationName = name;
            return placed;
        },
        fields, false);
    co_await std::move(saving);
}

QCoro::Task<> InspectorController::removeGPSTask()
{
    if (!image_)
        co_return;
    // Cleared before save captures the texts, so the empty pair becomes the loaded state once the
    // row is written.
    edits_.latitude.clear();
    edits_.longitude.clear();
    emit editsChanged();
    auto saving = save(
        [](const ImageRecord &stored) -> std::optional<ImageRecord> {
            ImageRecord unplaced = stored;
            unplaced.latitude.reset();
            unplaced.longitude.reset();
            // The altitude goes with the position; the place name stays.
            unplaced.altitude.reset();
            return unplaced;
        },
        InspectorFields(InspectorField::latitude) | InspectorField::longitude, false);
    co_await std::move(saving);
}

QCoro::Task<> InspectorController::searchPlaceTask()
{
    const QString place = edits_.locationName;
    if (place.trimmed().isEmpty() || !image_ || !appState())
        co_return;
    const int64_t id = image_->id;
    const QPointer<InspectorController> self = this;
    auto finding = appState()->geocodePlace(place);
    const std::optional<Coordinate> found = co_await std::move(finding);
    // The answer belongs to the item it was asked for.
    if (!self || !found || !image_ || image_->id != id)
        co_return;
    // Set directly and not through setEdit, giving one signal for the pair. The texts then wait
    // for a save like typed ones.
    edits_.latitude = formattedCoordinate(found->latitude);
    edits_.longitude = formattedCoordinate(found->longitude);
    emit editsChanged();
}

void InspectorController::toggleFavorite()
{
    // image_ is left as it is; a new value shows once followState takes the changed record.
    if (image_ && appState())
        appState()->toggleFavorite(*image_);
}

void InspectorController::tapStar(int n)
{
    if (image_ && appState())
        appState()->setRating(n == image_->rating ? 0 : n, *image_);
}

void InspectorController::openViewer()
{
    if (image_ && appState())
        appState()->openViewerWindow(*image_);
}

void InspectorController::findSimilarImages()
{
    if (image_ && appState())
        appState()->findSimilarImages(*image_);
}

}  // namespace orvalis
