/*
 * Backs the collections page: it shows the application state's collections and albums as rows and
 * holds the fields of the collection form and the album form. Changes in the state's lists come in
 * through refreshRows, while edits go out through coroutines that call AppState and close the form
 * afterwards. Each form has two modes, adding or editing; a set editingCollection_ or
 * editingAlbum_ makes saving an update instead of a creation. formChanged is the common signal for
 * the form fields, so methods that change several emit it once at the end. AppState may be absent,
 * and the methods that read it check for that.
 */
#include "views/Collections/CollectionsViewModel.hpp"

#include "app/AppState.hpp"
#include "views/Common/CollectionChoices.hpp"

#include <QPointer>

#include <cstdio>

namespace orvalis {

namespace {

// A form's name: trimmed.
QString formName(const QString &text) { return text.trimmed(); }

// A form's description: as typed when it holds more than blanks, else none.
std::optional<QString> formDescription(const QString &text)
{
    // Trimming serves only the test: " a " is stored with its blanks, while "   " becomes no
    // description.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// A preset that is not in allCases falls back to the first position.
int presetPosition(SmartAlbumPreset preset)
{
    const auto &cases = SmartAlbumPresets::allCases;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == preset)
            return static_cast<int>(i);
    return 0;
}

}  // namespace

const QStringList &CollectionsViewModel::palette()
{
    static const QStringList colors{QStringLiteral("#3B82F6"), QStringLiteral("#10B981"), QStringLiteral("#F59E0B"),
                                    QStringLiteral("#EF4444"), QStringLiteral("#8B5CF6"), QStringLiteral("#EC4899"),
                                    QStringLiteral("#14B8A6"), QStringLiteral("#6366F1")};
    return colors;
}

CollectionsViewModel::CollectionsViewModel(QObject *parent)
    : AppStateViewModel(parent),
      rows_(new CollectionRowModel(this))
{
}

AppStateViewModel::Connections CollectionsViewModel::connectAppState(AppState &state)
{
    // Rows mix both lists, so a change in either one rebuilds them all.
    return {connect(&state, &AppState::collectionsChanged, this, &CollectionsViewModel::refreshRows),
            connect(&state, &AppState::albumsChanged, this, &CollectionsViewModel::refreshRows)};
}

void CollectionsViewModel::appStateReplaced() { refreshRows(); }

void CollectionsViewModel::refreshRows()
{
    const AppState *state = appState();
    // Without a state the list is emptied, so no rows of an earlier state remain.
    rows_->replaceAll(state ? collectionRows(state->collections(), state->albums()) : QList<CollectionRow>());
    emit listsChanged();
    // The form depends on the lists too: the position of the chosen collection and the album count
    // in the delete message are computed from them.
    emit formChanged();
}

// Emitting only on a real change keeps two-way bindings from triggering each other endlessly.
template <typename T> void CollectionsViewModel::setField(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    emit formChanged();
}

bool CollectionsViewModel::hasCollections() const { return appState() && !appState()->collections().isEmpty(); }

QString CollectionsViewModel::countText() const
{
    const AppState *state = appState();
    const qsizetype collections = state ? state->collections().size() : 0;
    // Counts every album of the state, including those whose collection is not listed and which
    // therefore have no row.
    const qsizetype albums = state ? state->albums().size() : 0;
    return QString::number(collections) + QStringLiteral(" Sammlungen • ") + QString::number(albums) +
           QStringLiteral(" Alben");
}

QStringList CollectionsViewModel::collectionNames() const { return CollectionChoices::names(appState()); }

// Returns a copy, so a form or a pending question keeps its record when the state's list changes
// meanwhile.
std::optional<CollectionRecord> CollectionsViewModel::collectionOf(int64_t id) const
{
    if (appState()) {
        for (const CollectionRecord &collection : appState()->collections())
            if (collection.id == id)
                return collection;
    }
    return std::nullopt;
}

std::optional<AlbumRecord> CollectionsViewModel::albumOf(int64_t id) const
{
    if (appState()) {
        for (const AlbumRecord &album : appState()->albums())
            if (album.id == id)
                return album;
    }
    return std::nullopt;
}

int CollectionsViewModel::albumCountOf(int64_t collectionId) const
{
    int count = 0;
    if (appState()) {
        for (const AlbumRecord &album : appState()->albums())
            count += album.collectionId == collectionId ? 1 : 0;
    }
    return count;
}

// Form fields

void CollectionsViewModel::setCollectionName(const QString &text) { setField(collectionName_, text); }
void CollectionsViewModel::setCollectionDesc(const QString &text) { setField(collectionDesc_, text); }
void CollectionsViewModel::setCollectionColor(const QString &color) { setField(collectionColor_, color); }
void CollectionsViewModel::setAlbumName(const QString &text) { setField(albumName_, text); }
void CollectionsViewModel::setAlbumDesc(const QString &text) { setField(albumDesc_, text); }
void CollectionsViewModel::setAlbumColor(const QString &color) { setField(albumColor_, color); }
void CollectionsViewModel::setAlbumIsSmart(bool value) { setField(albumIsSmart_, value); }

int CollectionsViewModel::albumCollectionIndex() const
{
    return CollectionChoices::indexOf(appState(), albumTargetCollectionId_);
}

void CollectionsViewModel::setAlbumCollectionIndex(int index)
{
    // An index without a collection leaves the chosen target as it was.
    if (const auto id = CollectionChoices::idAt(appState(), index))
        setField(albumTargetCollectionId_, *id);
}

QStringList CollectionsViewModel::presetLabels() const
{
    QStringList labels;
    // This entry comes first and moves every preset down by one; presetIndex and setPresetIndex
    // must use the same offset.
    if (hasCustomFilterEntry_)
        labels << QStringLiteral("Eigener Filter");
    for (SmartAlbumPreset preset : SmartAlbumPresets::allCases)
        labels << SmartAlbumPresets::rawValue(preset);
    return labels;
}

int CollectionsViewModel::presetIndex() const
{
    const int offset = hasCustomFilterEntry_ ? 1 : 0;
    // keepsCustomFilter_ is set only while the extra entry exists, so 0 always means that entry
    // here. Otherwise a preset at position 2 gets index 3 with the entry and 2 without it.
    if (keepsCustomFilter_)
        return 0;
    return offset + presetPosition(rule_.preset);
}

void CollectionsViewModel::setPresetIndex(int index)
{
    const int offset = hasCustomFilterEntry_ ? 1 : 0;
    // Also turns away -1, which a combo box reports when nothing is selected.
    if (index < 0 || index >= offset + static_cast<int>(SmartAlbumPresets::allCases.size()))
        return;
    if (hasCustomFilterEntry_ && index == 0) {
        // rule_ stays untouched, so the form's rule is not lost by going back to the custom
        // filter.
        setField(keepsCustomFilter_, true);
        return;
    }
    // Reverses presetIndex: index 3 with offset 1 picks the preset at position 2.
    const SmartAlbumPreset preset = SmartAlbumPresets::allCases[static_cast<size_t>(index - offset)];
    // Leaving the custom filter counts as a change even when the preset is the same, so both
    // fields are compared before the single signal.
    if (!keepsCustomFilter_ && rule_.preset == preset)
        return;
    keepsCustomFilter_ = false;
    rule_.preset = preset;
    emit formChanged();
}

void CollectionsViewModel::setSmartCustomQuery(const QString &text) { setField(rule_.customQuery, text); }

QStringList CollectionsViewModel::ratingLabels() const
{
    // A label's position is the rating itself: 0 accepts any rating and 3 means three stars or
    // more. setSmartMinRating relies on this and ignores values outside 0 to 5.
    QStringList labels{QStringLiteral("Beliebige Bewertung")};
    for (int n = 1; n <= 5; ++n)
        labels << QString::number(n) + QStringLiteral(" Sterne oder mehr");
    return labels;
}

void CollectionsViewModel::setSmartMinRating(int rating)
{
    if (rating >= 0 && rating <= 5)
        setField(rule_.minRating, rating);
}

QString CollectionsViewModel::deleteCollectionMessage() const
{
    if (!collectionToDelete_)
        return {};
    // The count is taken anew on each call, so the message follows albums that come or go while
    // the question is open.
    return QStringLiteral("Die Sammlung '") + collectionToDelete_->name + QStringLiteral("' enthält ") +
           QString::number(albumCountOf(collectionToDelete_->id)) +
           QStringLiteral(" Alben. Sie werden mit der Sammlung gelöscht; die Bilder bleiben in der Mediathek.");
}

// Opening the forms

void CollectionsViewModel::newCollection()
{
    collectionName_.clear();
    collectionDesc_.clear();
    collectionColor_ = QStringLiteral("#3B82F6");
    // Without this reset, saving would overwrite the collection edited last.
    editingCollection_.reset();
    showingAddCollection_ = true;
    emit formChanged();
}

// Leaves the target collection alone and emits nothing: callers set the target, show the form and
// then emit once.
void CollectionsViewModel::resetAlbumForm()
{
    albumName_.clear();
    albumDesc_.clear();
    albumColor_ = QStringLiteral("#10B981");
    albumIsSmart_ = false;
    // The rating keeps its last value; only editing an album resets it.
    rule_.preset = SmartAlbumPreset::favorites;
    rule_.customQuery.clear();
    hasCustomFilterEntry_ = false;
    keepsCustomFilter_ = false;
    initialRule_.reset();
    editingAlbum_.reset();
}

void CollectionsViewModel::newAlbum()
{
    // Also covers a missing state, so the first() below never meets an empty list.
    if (!hasCollections())
        return;
    albumTargetCollectionId_ = appState()->collections().first().id;
    resetAlbumForm();
    showingAddAlbum_ = true;
    emit formChanged();
}

void CollectionsViewModel::newAlbumIn(qint64 collectionId)
{
    const std::optional<CollectionRecord> collection = collectionOf(collectionId);
    if (!collection)
        return;
    // Remembered as the fallback for saveAlbumTask in case the target id is 0.
    selectedCollectionForAlbum_ = collection;
    albumTargetCollectionId_ = collection->id;
    resetAlbumForm();
    showingAddAlbum_ = true;
    emit formChanged();
}

void CollectionsViewModel::editCollection(qint64 collectionId)
{
    const std::optional<CollectionRecord> collection = collectionOf(collectionId);
    if (!collection)
        return;
    editingCollection_ = collection;
    // Adding and editing exclude each other, so opening one mode closes the other.
    showingAddCollection_ = false;
    collectionName_ = collection->name;
    collectionDesc_ = collection->description.value_or(QString());
    collectionColor_ = collection->color;
    emit formChanged();
}

void CollectionsViewModel::editAlbum(qint64 albumId)
{
    const std::optional<AlbumRecord> album = albumOf(albumId);
    if (!album)
        return;
    showingAddAlbum_ = false;
    editingAlbum_ = album;
    albumName_ = album->name;
    albumDesc_ = album->description.value_or(QString());
    albumColor_ = album->color;
    albumTargetCollectionId_ = album->collectionId;
    albumIsSmart_ = album->isSmart;
    const SmartAlbumRuleOfAlbum shown = ruleForAlbum(*album);
    rule_ = shown.rule;
    hasCustomFilterEntry_ = shown.isCustomFilter;
    // A filter that matches no preset starts on its own entry and is kept until the user picks a
    // preset.
    keepsCustomFilter_ = shown.isCustomFilter;
    // The rule as first shown, which filterTextToSave receives beside the current one; a custom
    // filter has no such starting rule.
    initialRule_ = shown.isCustomFilter ? std::nullopt : std::optional<SmartAlbumRule>(shown.rule);
    emit formChanged();
}

void CollectionsViewModel::cancelCollectionForm()
{
    showingAddCollection_ = false;
    editingCollection_.reset();
    emit formChanged();
}

void CollectionsViewModel::cancelAlbumForm()
{
    showingAddAlbum_ = false;
    editingAlbum_.reset();
    emit formChanged();
}

// Saving

void CollectionsViewModel::saveCollection()
{
    // The check happens only here; the coroutine does not repeat it. QCoro tasks start when
    // called, so the returned task need not be kept.
    if (canSaveCollection())
        saveCollectionTask();
}

QCoro::Task<> CollectionsViewModel::saveCollectionTask()
{
    // The view model can be destroyed while the coroutine is suspended; this pointer then turns
    // null.
    QPointer<CollectionsViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    // The values are copied before the first suspension, so typing during the save does not alter
    // what is stored.
    const QString name = formName(collectionName_);
    const std::optional<QString> description = formDescription(collectionDesc_);
    const QString color = collectionColor_;
    if (editingCollection_) {
        auto updating = state->updateCollection(editingCollection_->id, name, description, color);
        co_await std::move(updating);
    } else {
        auto creating = state->createCollection(name, description, color);
        co_await std::move(creating);
    }
    // After the await no member may be touched before this test, because this may be gone.
    if (!self)
        co_return;
    showingAddCollection_ = false;
    editingCollection_.reset();
    emit formChanged();
}

void CollectionsViewModel::saveAlbum()
{
    if (canSaveAlbum())
        saveAlbumTask();
}

QCoro::Task<> CollectionsViewModel::saveAlbumTask()
{
    QPointer<CollectionsViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const QString name = formName(albumName_);
    const std::optional<QString> description = formDescription(albumDesc_);
    // Worked out before the await, while the form and editingAlbum_ still belong to this save.
    const std::optional<QString> filterJSON =
        filterTextToSave({albumIsSmart_, rule_, keepsCustomFilter_, editingAlbum_, initialRule_});
    const QString color = albumColor_;
    const bool isSmart = albumIsSmart_;
    if (editingAlbum_) {
        auto updating = state->updateAlbum(editingAlbum_->id, albumTargetCollectionId_, name, description, color,
                                           isSmart, filterJSON);
        co_await std::move(updating);
    } else {
        // A target of 0 means none was chosen; the collection from which the form was opened then
        // takes its place.
        int64_t collectionId = albumTargetCollectionId_;
        if (collectionId == 0 && selectedCollectionForAlbum_)
            collectionId = selectedCollectionForAlbum_->id;
        auto creating = state->createAlbum(collectionId, name, description, color, isSmart, filterJSON);
        co_await std::move(creating);
    }
    if (!self)
        co_return;
    showingAddAlbum_ = false;
    editingAlbum_.reset();
    selectedCollectionForAlbum_.reset();
    emit formChanged();
}

// Deleting

void CollectionsViewModel::requestDeleteCollection(qint64 collectionId)
{
    const std::optional<CollectionRecord> collection = collectionOf(collectionId);
    if (!collection)
        return;
    // An empty collection is deleted at once; one with albums waits in collectionToDelete_ until
    // it is confirmed or cancelled.
    if (albumCountOf(collection->id) == 0) {
        deleteCollectionTask(collection->id);
        return;
    }
    collectionToDelete_ = collection;
    emit formChanged();
}

void CollectionsViewModel::confirmDeleteCollection()
{
    if (!collectionToDelete_)
        return;
    // Copied first, since the reset destroys the record. The question closes before the deletion
    // begins.
    const int64_t id = collectionToDelete_->id;
    collectionToDelete_.reset();
    emit formChanged();
    deleteCollectionTask(id);
}

void CollectionsViewModel::cancelDeleteCollection()
{
    if (!collectionToDelete_)
        return;
    collectionToDelete_.reset();
    emit formChanged();
}

// No member is used after the await, so unlike the save tasks this one needs no pointer to the
// view model.
QCoro::Task<> CollectionsViewModel::deleteCollectionTask(int64_t collectionId)
{
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto deleting = state->deleteCollection(collectionId);
    co_await std::move(deleting);
}

void CollectionsViewModel::deleteAlbum(qint64 albumId) { deleteAlbumTask(albumId); }

QCoro::Task<> CollectionsViewModel::deleteAlbumTask(int64_t albumId)
{
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto deleting = state->deleteAlbum(albumId);
    co_await std::move(deleting);
}

// Gallery

void CollectionsViewModel::openAlbumInGallery(qint64 albumId)
{
    AppState *state = appState();
    const std::optional<AlbumRecord> album = albumOf(albumId);
    if (!state || !album)
        return;
    const StoredSmartFilter stored = readSmartAlbumFilter(*album);
    std::optional<SearchFilter> filter = stored.filter;
    // The gallery tells the user the album is damaged and shows the images linked to it.
    if (stored.damage) {
        // The cast makes the argument fit %lld on platforms where int64_t is long.
        std::printf("Smart-Album %lld: filter unreadable: %s\n", static_cast<long long>(album->id),
                    stored.damage->toUtf8().constData());
        // stdout is buffered when it goes to a file or pipe; flushing makes the line appear at
        // once.
        std::fflush(stdout);
    }
    // Without a usable stored filter, the gallery is limited to the images of this album by its
    // id.
    if (!filter) {
        filter = SearchFilter();
        filter->albumId = album->id;
    }
    // The filter has to be in place before the reload, so that the first page is fetched for this
    // album.
    state->setSearchFilter(*filter);
    state->setCurrentSection(AppSection::gallery);
    state->reloadFirstPage();
}

}  // namespace orvalis
