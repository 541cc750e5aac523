/*
 * Drives the tag manager: it lists and filters the library's tags and runs the dialogs for
 * renaming, deleting, merging and making a smart album. A dialog follows one pattern: a start
 * method stores the tag and opens it, and confirm or cancel ends it. Confirming starts a coroutine
 * that works through the app state and may outlive this object, so guarded pointers are tested
 * again after a suspension. reloadTags is the one place that fills tags_, from which the filtered
 * rows and the merge candidates are derived.
 */
#include "views/Tags/TagManagerViewModel.hpp"

#include "app/AppState.hpp"
#include "app/tags/TagOperations.hpp"
#include "views/Common/CollectionChoices.hpp"
#include "models/SmartAlbumPreset.hpp"

#include <QPointer>

namespace orvalis {

TagManagerViewModel::TagManagerViewModel(QObject *parent)
    : AppStateViewModel(parent),
      filtered_(new TagCountModel(this))
{
}

AppStateViewModel::Connections TagManagerViewModel::connectAppState(AppState &state)
{
    // The collection names and canCreateSmartAlbum are read live from the app state, so a change
    // there has to be announced here.
    return {connect(&state, &AppState::collectionsChanged, this, &TagManagerViewModel::dialogsChanged)};
}

// Derives the visible rows from tags_ and the filter text, so it must run after either changes.
// tagsChanged is sent even if the visible rows stay equal, because tags_ may have changed outside
// the filter.
void TagManagerViewModel::refreshFiltered()
{
    QList<TagCount> shown;
    if (filterText_.isEmpty()) {
        shown = tags_;
    } else {
        // Letter case is ignored, accents are not.
        for (const TagCount &entry : std::as_const(tags_))
            if (entry.tag.contains(filterText_, Qt::CaseInsensitive))
                shown.append(entry);
    }
    filtered_->replaceAll(shown);
    emit tagsChanged();
}

void TagManagerViewModel::setFilterText(const QString &text)
{
    if (filterText_ == text)
        return;
    filterText_ = text;
    refreshFiltered();
}

QString TagManagerViewModel::countText() const
{
    // Counts the whole library's tags, not the filtered rows.
    return QString::number(tags_.size()) + QStringLiteral(" verschiedene Schlagwörter");
}

QString TagManagerViewModel::emptyDescription() const
{
    if (!filterText_.isEmpty())
        return QStringLiteral("Kein Schlagwort passend zu '") + filterText_ + QStringLiteral("'.");
    return QStringLiteral("Es sind noch keine Schlagwörter in der Mediathek vorhanden.");
}

void TagManagerViewModel::load() { reloadTags(); }

// Loads the tags asynchronously and then applies the filter text as it stands at that time, so
// typing during the load is not lost. Without an app state the present list is kept.
QCoro::Task<> TagManagerViewModel::reloadTags()
{
    QPointer<TagManagerViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto reading = TagOperations::of(*state).fetchAllTags();
    auto loaded = co_await std::move(reading);
    if (!loaded.ok() && state)
        state->setStatusMessage(QStringLiteral("Fehler beim Laden der Schlagwörter: ") + loaded.error);
    // The object may have been destroyed during the wait, so its members must not be touched
    // before this test.
    if (!self)
        co_return;
    // An unreadable library shows no tags.
    tags_ = loaded.value.value_or(QList<TagCount>());
    refreshFiltered();
    // The merge candidates and the target index come from tags_, so an open dialog has to read
    // them again.
    emit dialogsChanged();
}

void TagManagerViewModel::filterByTag(const QString &tag)
{
    AppState *state = appState();
    if (!state)
        return;
    // A fresh filter with only the tag set, so no criteria from an earlier search are carried into
    // it.
    SearchFilter filter;
    filter.selectedTag = tag;
    state->setSearchFilter(filter);
    state->setCurrentSection(AppSection::gallery);
    state->reloadFirstPage();
}

// Rename

void TagManagerViewModel::setRenameTargetText(const QString &text)
{
    if (renameTargetText_ == text)
        return;
    renameTargetText_ = text;
    emit dialogsChanged();
}

QString TagManagerViewModel::renameMessage() const
{
    return QStringLiteral("Das Schlagwort '") + tagToRename_.value_or(QString()) +
           QStringLiteral("' wird in allen Bildern durch den neuen Namen ersetzt.");
}

void TagManagerViewModel::startRename(const QString &tag)
{
    // The text field starts with the old name, so the user edits it instead of typing anew.
    tagToRename_ = tag;
    renameTargetText_ = tag;
    showRenameAlert_ = true;
    emit dialogsChanged();
}

// Closes the alert first and then starts the rename without waiting for it; the outcome arrives as
// a status message.
void TagManagerViewModel::confirmRename()
{
    showRenameAlert_ = false;
    emit dialogsChanged();
    if (tagToRename_)
        performRename(*tagToRename_, renameTargetText_);
}

void TagManagerViewModel::cancelRename()
{
    showRenameAlert_ = false;
    tagToRename_.reset();
    emit dialogsChanged();
}

// Renames a tag, and also carries out a merge when newTag already exists. Both names are taken by
// value because the coroutine needs them after suspensions, when the members they came from may
// have been reset. After a successful change it adapts the smart albums, reloads the tags and the
// gallery's first page, and reports last.
QCoro::Task<> TagManagerViewModel::performRename(QString oldTag, QString newTag)
{
    QPointer<TagManagerViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    // Common ending: reports the status and clears the pending tag, each only if its object still
    // exists. It captures the guarded pointers by reference, so it sees their state at the time of
    // the call.
    const auto finish = [&](const QString &status) {
        if (state)
            state->setStatusMessage(status);
        if (self) {
            self->tagToRename_.reset();
            emit self->dialogsChanged();
        }
    };
    // The tag field's rule: a comma separates tags.
    if (newTag.contains(QLatin1Char(','))) {
        finish(QStringLiteral("Ein Schlagwort darf kein Komma enthalten."));
        co_return;
    }
    auto renaming = TagOperations::of(*state).renameTag(oldTag, newTag);
    const auto changed = co_await std::move(renaming);
    if (!state)
        co_return;
    if (!changed.ok()) {
        finish(QStringLiteral("Fehler beim Umbenennen des Schlagworts: ") + changed.error);
        co_return;
    }
    // Zero changes means there is nothing to follow up, so smart albums and lists are left alone.
    if (*changed.value == 0) {
        finish(QStringLiteral("Schlagwort '") + oldTag + QStringLiteral("' unverändert"));
        co_return;
    }
    // The result is kept and judged only at the end: the tags are already renamed, so the lists
    // must be reloaded even if the albums could not be adapted.
    auto following = state->updateSmartAlbums(oldTag, newTag);
    const OperationResult followed = co_await std::move(following);
    // If the tag manager is gone, only its own list is skipped; the gallery below is still
    // reloaded.
    if (self) {
        auto reloading = self->reloadTags();
        co_await std::move(reloading);
    }
    if (!state)
        co_return;
    auto paging = state->reloadFirstPage();
    co_await std::move(paging);
    if (!followed.ok) {
        finish(QStringLiteral("Schlagwort umbenannt, aber Smart Alben nicht angepasst: ") + followed.error);
        co_return;
    }
    finish(QStringLiteral("Schlagwort umbenannt / zusammengeführt in '") + newTag + QLatin1Char('\''));
}

// Delete

QString TagManagerViewModel::deleteMessage() const
{
    return QStringLiteral("Das Schlagwort '") + tagToDelete_.value_or(QString()) +
           QStringLiteral("' wird aus allen Bildern der Mediathek entfernt.");
}

void TagManagerViewModel::startDelete(const QString &tag)
{
    tagToDelete_ = tag;
    showDeleteAlert_ = true;
    emit dialogsChanged();
}

void TagManagerViewModel::confirmDelete()
{
    showDeleteAlert_ = false;
    emit dialogsChanged();
    if (tagToDelete_)
        performDelete(*tagToDelete_);
}

void TagManagerViewModel::cancelDelete()
{
    showDeleteAlert_ = false;
    emit dialogsChanged();
}

// Deletes a tag, then reloads the tag list and the gallery's first page. The tag is a copy, so it
// stays valid after tagToDelete_ is reset.
QCoro::Task<> TagManagerViewModel::performDelete(QString tag)
{
    QPointer<TagManagerViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto deleting = TagOperations::of(*state).deleteTag(tag);
    const OperationResult deleted = co_await std::move(deleting);
    if (!state)
        co_return;
    // Prepared as the failure message and replaced only once deletion and both reloads are done.
    QString status = QStringLiteral("Fehler beim Löschen des Schlagworts: ") + deleted.error;
    if (deleted.ok) {
        if (self) {
            auto reloading = self->reloadTags();
            co_await std::move(reloading);
        }
        if (!state)
            co_return;
        auto paging = state->reloadFirstPage();
        co_await std::move(paging);
        status = QStringLiteral("Schlagwort '") + tag + QStringLiteral("' entfernt");
    }
    if (state)
        state->setStatusMessage(status);
    if (self) {
        self->tagToDelete_.reset();
        emit self->dialogsChanged();
    }
}

// Merge

QString TagManagerViewModel::mergeExplanation() const
{
    return QStringLiteral("Alle Vorkommen des Schlagworts '") + tagToMerge_.value_or(QString()) +
           QStringLiteral("' werden in das Ziel-Schlagwort überführt. Duplikate werden automatisch bereinigt.");
}

// Built from the full tag list, so the filter text does not narrow the choice. The source tag is
// left out, which shifts the indexes: with Berg, See and Wald and See as the source, index 1 means
// Wald.
QList<TagCount> TagManagerViewModel::mergeCandidates() const
{
    QList<TagCount> candidates;
    if (!tagToMerge_)
        return candidates;
    for (const TagCount &entry : tags_)
        if (entry.tag != *tagToMerge_)
            candidates.append(entry);
    return candidates;
}

QStringList TagManagerViewModel::mergeCandidateLabels() const
{
    QStringList labels;
    // Same order as mergeCandidates, so a position in the labels is a valid merge target index.
    for (const TagCount &entry : mergeCandidates())
        labels << entry.tag + QStringLiteral(" (") + QString::number(entry.count) + QStringLiteral(" Bilder)");
    return labels;
}

// The target is stored as text and its index is looked up each time, so it survives a reload that
// reorders the list. The result is -1 if the target is not among the candidates.
int TagManagerViewModel::mergeTargetIndex() const
{
    const QList<TagCount> candidates = mergeCandidates();
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (candidates[i].tag == mergeTargetTag_)
            return static_cast<int>(i);
    return -1;
}

void TagManagerViewModel::setMergeTargetIndex(int index)
{
    const QList<TagCount> candidates = mergeCandidates();
    // Ignoring the present choice as well keeps a view that writes the index back from causing
    // another signal.
    if (index < 0 || index >= candidates.size() || candidates[index].tag == mergeTargetTag_)
        return;
    mergeTargetTag_ = candidates[index].tag;
    emit dialogsChanged();
}

// Preselects the first tag other than the source: with Berg, See and Wald, merging Berg proposes
// See and merging See proposes Berg. With no other tag the target stays empty and confirmMerge
// does nothing.
void TagManagerViewModel::startMerge(const QString &tag)
{
    tagToMerge_ = tag;
    mergeTargetTag_.clear();
    for (const TagCount &entry : std::as_const(tags_)) {
        if (entry.tag != tag) {
            mergeTargetTag_ = entry.tag;
            break;
        }
    }
    showMergeSheet_ = true;
    emit dialogsChanged();
}

void TagManagerViewModel::confirmMerge()
{
    if (!tagToMerge_ || mergeTargetTag_.isEmpty())
        return;
    // Copied because tagToMerge_ is reset before the source is used.
    const QString source = *tagToMerge_;
    showMergeSheet_ = false;
    tagToMerge_.reset();
    emit dialogsChanged();
    // Merging is a rename onto an existing tag. The target survives the signal above even if a
    // view writes an index back, since there are no candidates once tagToMerge_ is reset.
    performRename(source, mergeTargetTag_);
}

void TagManagerViewModel::cancelMerge()
{
    showMergeSheet_ = false;
    tagToMerge_.reset();
    emit dialogsChanged();
}

// Smart album of a tag

QString TagManagerViewModel::smartAlbumExplanation() const
{
    return QStringLiteral("Erstellt ein dynamisches Album, das automatisch alle aktuellen und zukünftigen Fotos mit "
                          "dem Schlagwort '") +
           tagForSmartAlbum_.value_or(QString()) + QStringLiteral("' sammelt.");
}

QStringList TagManagerViewModel::collectionNames() const { return CollectionChoices::names(appState()); }

int TagManagerViewModel::smartAlbumCollectionIndex() const
{
    return CollectionChoices::indexOf(appState(), smartAlbumCollectionId_);
}

void TagManagerViewModel::setSmartAlbumCollectionIndex(int index)
{
    const auto id = CollectionChoices::idAt(appState(), index);
    if (!id || *id == smartAlbumCollectionId_)
        return;
    smartAlbumCollectionId_ = *id;
    emit dialogsChanged();
}

bool TagManagerViewModel::canCreateSmartAlbum() const
{
    // An id of 0 counts as no collection chosen.
    return appState() && !appState()->collections().isEmpty() && smartAlbumCollectionId_ != 0;
}

void TagManagerViewModel::startSmartAlbum(const QString &tag)
{
    tagForSmartAlbum_ = tag;
    // Each opening starts at the first collection, whatever was chosen the last time.
    if (const auto first = CollectionChoices::firstId(appState()))
        smartAlbumCollectionId_ = *first;
    showSmartAlbumSheet_ = true;
    emit dialogsChanged();
}

// The sheet stays open here; createSmartAlbum closes it after the album call has finished.
void TagManagerViewModel::confirmSmartAlbum()
{
    if (tagForSmartAlbum_ && canCreateSmartAlbum())
        createSmartAlbum(*tagForSmartAlbum_);
}

void TagManagerViewModel::cancelSmartAlbum()
{
    showSmartAlbumSheet_ = false;
    tagForSmartAlbum_.reset();
    emit dialogsChanged();
}

// Creates an album named after the tag in the chosen collection, with a filter on that tag stored
// as text. If the filter gives no text, it ends before creating anything.
QCoro::Task<> TagManagerViewModel::createSmartAlbum(QString tag)
{
    QPointer<TagManagerViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    SearchFilter filter;
    filter.selectedTag = tag;
    const std::optional<QString> text = smartAlbumFilterText(filter);
    if (!text)
        co_return;
    auto creating = state->createAlbum(smartAlbumCollectionId_, tag, QStringLiteral("Smart Album für #") + tag,
                                       QStringLiteral("#8B5CF6"), true, text);
    co_await std::move(creating);
    if (self) {
        self->showSmartAlbumSheet_ = false;
        self->tagForSmartAlbum_.reset();
        emit self->dialogsChanged();
    }
    // Tested separately from self, so the switch to the collections happens even if the tag
    // manager has been closed meanwhile.
    if (state)
        state->setCurrentSection(AppSection::collections);
}

}  // namespace orvalis
