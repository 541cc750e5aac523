// The actions of the unnamed faces section, the suggested groups section and the dialogs.

#include "views/Persons/PersonsViewModel.hpp"

#include "app/AppState.hpp"
#include "support/DataPath.hpp"

namespace orvalis {

// The unnamed faces section

std::optional<FaceOnImage> PersonsViewModel::unnamedFace(int64_t faceId) const
{
    // Searches the loaded unnamed faces, including those a narrowing or a group hides from the
    // grid, and returns a copy.
    for (const FaceOnImage &entry : unnamedFaces_)
        if (entry.face.id == faceId)
            return entry;
    return std::nullopt;
}

bool PersonsViewModel::selectsNone() const
{
    // With nothing displayed and nothing selected both sizes are 0, so the result is true and the
    // toggle just sets an empty selection.
    return selectedFaceIds_.size() == qsizetype(displayedUnnamedFaces().size());
}

void PersonsViewModel::selectAllOrNone()
{
    if (selectsNone()) {
        setSelectedFaceIds({});
        return;
    }
    // The ids are gathered first and handed to the setter once, not face by face. Just the
    // displayed faces are taken, so hidden ones stay unselected.
    QSet<int64_t> all;
    for (const FaceOnImage &entry : displayedUnnamedFaces())
        all.insert(entry.face.id);
    setSelectedFaceIds(all);
}

void PersonsViewModel::findSimilarForFace(qint64 faceId)
{
    // Does nothing for a face that is no longer in the unnamed list, or without an app state.
    if (const auto entry = unnamedFace(faceId); entry && appState())
        appState()->findSimilarImages(entry->image);
}

bool PersonsViewModel::revealFace(qint64 faceId) const
{
    const auto entry = unnamedFace(faceId);
    // False covers an unknown face, a file name without a path under the data root, and a failed
    // reveal.
    if (!entry)
        return false;
    const std::optional<QString> path = mediaFilePath(dataRoot(), entry->image.filename);
    return path && FileManager::reveal(*path, revealBackend_);
}

// The suggested groups section

void PersonsViewModel::dismissCluster(const QString &clusterId)
{
    // The change is made on a copy and goes through the setter, which ties it to clustersChanged
    // and so to the rebuilding of the rows.
    QSet<QString> ids = dismissedClusterIds_;
    ids.insert(clusterId);
    setDismissedClusterIds(ids);
}

void PersonsViewModel::toggleClusterFaceExclusion(const QString &clusterId, qint64 faceId)
{
    QHash<QString, QSet<int64_t>> excluded = excludedClusterFaces_;
    // Creates an empty set for a group without exclusions. remove returns false when the face was
    // not in it, and then it is inserted; a second toggle takes it out again.
    QSet<int64_t> &faces = excluded[clusterId];
    if (!faces.remove(faceId))
        faces.insert(faceId);
    setExcludedClusterFaces(excluded);
}

void PersonsViewModel::setClusterNameInput(const QString &clusterId, const QString &text)
{
    // A group without an entry reads as empty text, so setting empty text there changes nothing.
    if (clusterNameInputs_.value(clusterId) == text)
        return;
    clusterNameInputs_.insert(clusterId, text);
    // The typed text has no change signal of its own here, so the rows are rebuilt directly.
    rows_->rebuild();
}

void PersonsViewModel::toggleClusterExpanded(const QString &clusterId)
{
    if (!expandedClusterIds_.remove(clusterId))
        expandedClusterIds_.insert(clusterId);
    // Direct as well: the expanded set is changed without one of the signals that rebuild the
    // rows.
    rows_->rebuild();
}

QList<int64_t> PersonsViewModel::includedClusterFaceIds(const QString &clusterId) const
{
    // Keeps the group's face order. An unknown group and one with all its faces excluded both give
    // an empty list, which callers take as nothing to assign.
    QList<int64_t> ids;
    const QSet<int64_t> excluded = excludedClusterFaces_.value(clusterId);
    for (const Cluster &cluster : faceClusters_) {
        if (cluster.id != clusterId)
            continue;
        for (const FaceRecord &face : cluster.faces)
            if (!excluded.contains(face.id))
                ids.append(face.id);
        break;
    }
    return ids;
}

void PersonsViewModel::assignClusterSuggestion(const QString &clusterId)
{
    for (const Cluster &cluster : faceClusters_) {
        // A group without a suggestion is passed over, so the call ends without effect.
        if (cluster.id != clusterId || !cluster.suggestedName)
            continue;
        const QList<int64_t> ids = includedClusterFaceIds(clusterId);
        if (!ids.isEmpty())
            assignCluster(clusterId, *cluster.suggestedName, ids);
        return;
    }
}

void PersonsViewModel::assignClusterTypedName(const QString &clusterId)
{
    // Name and ids are fetched before assignCluster, because dismissing the group there can
    // already drop its typed text through the clustersChanged handler.
    const QString name = clusterNameInput(clusterId).trimmed();
    const QList<int64_t> ids = includedClusterFaceIds(clusterId);
    if (name.isEmpty() || ids.isEmpty())
        return;
    assignCluster(clusterId, name, ids);
    clusterNameInputs_.remove(clusterId);
}

void PersonsViewModel::assignCluster(const QString &clusterId, const QString &name, const QList<int64_t> &faceIds)
{
    // Dismissing comes first, so the card disappears before the name is saved. The ids were
    // collected by the caller and do not depend on the group staying visible.
    dismissCluster(clusterId);
    saveBulkPersonName(faceIds, name);
}

// Dialogs

void PersonsViewModel::openBulkNameDialog()
{
    // During a narrowing the dialog starts with that person's name, otherwise empty.
    setBulkNameInput(filteredPersonName_.value_or(QString()));
    setShowBulkNameDialog(true);
}

void PersonsViewModel::assignBulkName()
{
    const QString name = bulkNameInput_.trimmed();
    if (name.isEmpty())
        return;
    // Takes the selected faces that are also displayed; a selected face hidden by a narrowing is
    // not named. A blank name returns earlier and leaves the dialog open.
    saveBulkPersonName(displayedSelection(), name);
    setShowBulkNameDialog(false);
}

void PersonsViewModel::confirmNarrowing()
{
    if (!filteredPersonName_)
        return;
    // The selection must be read before the filter is cleared, since displayedSelection depends on
    // which faces the narrowing shows.
    saveBulkPersonName(displayedSelection(), *filteredPersonName_);
    clearFaceFilter();
}

void PersonsViewModel::openNameDialog(qint64 faceId)
{
    // A copy is kept, so the dialog does not hold on to an entry of a list that a reload replaces.
    std::optional<FaceRecord> face;
    for (const FaceOnImage &entry : unnamedFaces_)
        if (entry.face.id == faceId)
            face = entry.face;
    if (!face)
        return;
    faceToName_ = face;
    setNameInput(QString());
    setShowNameDialog(true);
    // faceToName_ is written directly and not through a setter, so its change is announced here.
    emit dialogsChanged();
}

void PersonsViewModel::cancelNameDialog()
{
    faceToName_.reset();
    setShowNameDialog(false);
    emit dialogsChanged();
}

void PersonsViewModel::saveNameDialog()
{
    // A blank name saves nothing, yet the dialog still closes.
    if (faceToName_ && !nameInput_.trimmed().isEmpty())
        savePersonName(faceToName_->id, nameInput_);
    setShowNameDialog(false);
}

void PersonsViewModel::openRenameDialog(const QString &name)
{
    personToRename_ = name;
    // The field starts with the current name, ready to be edited.
    setRenameInput(name);
    setShowRenameDialog(true);
    emit dialogsChanged();
}

void PersonsViewModel::cancelRenameDialog()
{
    // Forgetting the person means that a later confirm has nothing to rename.
    personToRename_.reset();
    setShowRenameDialog(false);
    emit dialogsChanged();
}

void PersonsViewModel::confirmRenameDialog()
{
    // Needs both a chosen person and a name that is not blank; the dialog closes either way.
    if (personToRename_ && !renameInput_.trimmed().isEmpty())
        performRenamePerson(*personToRename_, renameInput_);
    setShowRenameDialog(false);
}

}  // namespace orvalis
