/*
 * Drives the duplicate search and its cleanup: a scan fetches groups of similar images from
 * DuplicateOperations into groups_, and the actions delete images of one group or of all of them
 * through AppState. The long actions are coroutines; this object or the AppState can vanish while
 * they are suspended, so what follows goes through QPointers. A change in the number of groups
 * redraws plan_, which feeds the texts of the bulk sheet. That plan is a preview only: a deletion
 * draws its own after re-reading the records. Flags are set before the signal that announces them,
 * because the texts and content() are derived anew when read.
 */
#include "views/Duplicates/DuplicatesViewModel.hpp"

#include "app/AppState.hpp"
#include "views/Comparison/ComparisonViewerModel.hpp"

#include <QHash>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

using Group = DuplicateGroup;

// A text that is not a UUID gives a null QUuid rather than an error, so it is the group lookup
// that decides whether the id means anything.
QUuid uuidOf(const QString &text) { return QUuid::fromString(text); }

// The whole percent of a fraction, cut toward zero, computed in single precision.
int truncatedPercent(float fraction) { return int(std::trunc(fraction * 100.0f)); }

}  // namespace

DuplicatesViewModel::DuplicatesViewModel(QObject *parent)
    : AppStateViewModel(parent),
      groups_(new DuplicateGroupListModel(this))
{
    // The content, the group count text and the bulk button all depend on the number of groups, so
    // each change of it also redraws the plan, whether it came from a scan, an ignored group or a
    // cleanup.
    connect(groups_, &DuplicateGroupListModel::countChanged, this, [this] {
        emit contentChanged();
        refreshPlan();
    });
}

AppStateViewModel::Connections DuplicatesViewModel::connectAppState(AppState &state)
{
    return {connect(&state, &AppState::isVectorEngineReadyChanged, this, &DuplicatesViewModel::canScanChanged),
            connect(&state, &AppState::settingsChanged, this, [this] {
                // Cards read the data root; the plan measures files below it.
                refreshPlan();
            })};
}

void DuplicatesViewModel::appStateReplaced()
{
    // introText() is announced by the same signal, so the vector count of the new state shows up
    // as well.
    emit canScanChanged();
    refreshPlan();
}

// No value means that there is no AppState; this stays distinct from a state whose path is empty.
std::optional<QString> DuplicatesViewModel::dataRoot() const
{
    if (!appState())
        return std::nullopt;
    return appState()->settings().dataDirectoryPath;
}

// Threshold and scan

void DuplicatesViewModel::setThreshold(double value)
{
    // NaN must be stopped here: its comparisons are all false, so it would pass through clamp and
    // never equal the held value.
    if (!std::isfinite(value))
        return;
    // Rounds to whole hundredths first and clamps afterwards: 0.876 becomes 0.88, and 1.2 ends at
    // 0.99. The comparison is made on the float that is stored, so a slider move within the same
    // step emits nothing.
    const double stepped = std::round(value * 100.0) / 100.0;
    const float clamped = std::clamp(float(stepped), kMinThreshold, kMaxThreshold);
    if (clamped == threshold_)
        return;
    threshold_ = clamped;
    emit thresholdChanged();
}

QString DuplicatesViewModel::thresholdText() const
{
    // Zero decimals round to the nearest percent, which absorbs the error of the float: 0.89f is
    // held as about 0.88999999 and still reads 89%.
    return QString::number(double(threshold_) * 100.0, 'f', 0) + QLatin1Char('%');
}

QString DuplicatesViewModel::scanningText() const
{
    // The progress arrived as a float, so narrowing the stored double loses nothing. A fraction of
    // 0.999 shows as 99, so 100 appears only at the very end.
    return QStringLiteral("Scanne (%1%)...").arg(truncatedPercent(float(scanProgress_)));
}

bool DuplicatesViewModel::canScan() const { return !isScanning_ && appState() && appState()->isVectorEngineReady(); }

QString DuplicatesViewModel::content() const
{
    // A first scan that fails leaves hasScanned_ false, so the screen returns to the intro. While
    // a scan runs the answer is "list", even with no groups yet.
    if (!hasScanned_ && !isScanning_)
        return QStringLiteral("intro");
    // The count is read live, so the screen also turns to "empty" once the last group has been
    // ignored or cleaned up.
    if (hasScanned_ && !isScanning_ && groups_->count() == 0)
        return scannedWithoutVectors_ ? QStringLiteral("noVectors") : QStringLiteral("empty");
    return QStringLiteral("list");
}

QString DuplicatesViewModel::emptyText() const
{
    // The single precision of the helper matters here: 0.89f times 100 rounds to exactly 89 as a
    // float, while as a double it would be 88.9999986 and be cut to 88.
    return QStringLiteral("Bei einem Schwellenwert von %1% wurden keine weiteren Duplikate gefunden.")
        .arg(truncatedPercent(threshold_));
}

QString DuplicatesViewModel::introText() const
{
    const int vectors = appState() ? DuplicateOperations::of(*appState()).vectorCount() : 0;
    // The German locale groups the digits with dots: 12345 vectors read as 12.345.
    return QStringLiteral("Vergleicht alle %1 Vektor-Embeddings in Echtzeit mit OpenBLAS.\n"
                          "Findet optisch identische Kopien, verkleinerte Versionen und fast identische "
                          "Serienaufnahmen.")
        .arg(QLocale(QLocale::German).toString(vectors));
}

QString DuplicatesViewModel::groupCountText() const
{
    return QString::number(groups_->count()) + QStringLiteral(" Duplikat-Gruppen");
}

// canScan() and content() both read isScanning_, so their signals go out with it. Values that
// content() also reads, such as hasScanned_, must be in place before this call.
void DuplicatesViewModel::setScanning(bool value)
{
    if (isScanning_ == value)
        return;
    isScanning_ = value;
    emit scanningChanged();
    emit canScanChanged();
    emit contentChanged();
}

// Dropping the returned task does not stop the scan: QCoro starts a task at once and lets it run
// to its end without an owner.
void DuplicatesViewModel::startDuplicateScan() { scan(); }

QCoro::Task<> DuplicatesViewModel::scan()
{
    QPointer<DuplicatesViewModel> self(this);
    QPointer<AppState> state = appState();
    // A second start during a scan ends here, before it can reset the progress of the first.
    if (isScanning_ || !state)
        co_return;
    scanProgress_ = 0;
    emit scanProgressChanged();
    setBanner({}, false);
    setScanning(true);

    // Without a single vector the scan compares nothing: that is no finding of "no duplicates".
    if (DuplicateOperations::of(*state).vectorCount() == 0) {
        // Groups of an earlier scan go too. Both flags are set before setScanning(false), whose
        // contentChanged makes the view ask content() and get "noVectors".
        groups_->setGroups({});
        hasScanned_ = true;
        scannedWithoutVectors_ = true;
        setScanning(false);
        state->setStatusMessage(QStringLiteral("Keine Vektor-Embeddings für die Duplikatsuche vorhanden"));
        co_return;
    }
    scannedWithoutVectors_ = false;

    // The slider stays usable during the scan; the search keeps the value it started with.
    const float threshold = threshold_;
    // Fractions arrive on the search's threads and are posted to the main thread.
    const auto progress = [self](float fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, fraction] {
                if (self && self->scanProgress_ != fraction) {
                    self->scanProgress_ = fraction;
                    emit self->scanProgressChanged();
                }
            },
            Qt::QueuedConnection);
    };
    auto searching = DuplicateOperations::of(*state).findDuplicates(threshold, progress);
    const auto found = co_await std::move(searching);
    if (!self)
        co_return;
    // After a failed search the groups and hasScanned_ stay as they were, so an earlier result
    // remains on screen under the error banner.
    if (!found.ok()) {
        self->setScanning(false);
        if (state) {
            state->setStatusMessage(QStringLiteral("Fehler bei der Duplikatsuche: ") + found.error);
            self->setBanner(state->statusMessage(), true);
        }
        co_return;
    }
    // The groups go in while isScanning_ is still true, so content() stays "list" and does not
    // flash "empty". hasScanned_ has no signal of its own and is announced by the scanningChanged
    // of the next call.
    self->groups_->setGroups(QList<Group>(found.value->begin(), found.value->end()));
    self->hasScanned_ = true;
    self->setScanning(false);
    emit self->contentChanged();
    if (state)
        state->setStatusMessage(QString::number(found.value->size()) + QStringLiteral(" Duplikat-Gruppen gefunden"));
}

// Banner

void DuplicatesViewModel::setBanner(const QString &text, bool isError)
{
    if (banner_ == text && bannerIsError_ == isError)
        return;
    banner_ = text;
    bannerIsError_ = isError;
    emit bannerChanged();
}

void DuplicatesViewModel::dismissBanner() { setBanner({}, false); }

// The second sentence appears only for a positive count. With 3 removed and 1 kept as dissimilar
// the text names both numbers; with 3 and 0 it ends after the first part.
QString DuplicatesViewModel::keepBestBanner(int removed, int keptAsDissimilar)
{
    QString text = QString::number(removed) + QStringLiteral(" Duplikat(e) entfernt. Bestes Bild behalten.");
    if (keptAsDissimilar > 0)
        text += QStringLiteral(" %1 Bild(er) behalten, da sie dem besten Bild zu wenig ähneln.").arg(keptAsDissimilar);
    return text;
}

QString DuplicatesViewModel::bulkBanner(int removed, int kept, int keptAsDissimilar)
{
    QString text = QString::number(removed) + QStringLiteral(" Duplikate erfolgreich bereinigt. ") +
                   QString::number(kept) + QStringLiteral(" Originale mit bester Qualität wurden behalten.");
    if (keptAsDissimilar > 0)
        text += QStringLiteral(" %1 Bild(er) behalten, da sie dem besten Bild zu wenig ähneln.").arg(keptAsDissimilar);
    return text;
}

// Group actions

void DuplicatesViewModel::ignoreGroup(const QString &groupId) { groups_->remove(uuidOf(groupId)); }

// The comparison model gets its AppState before the records. Nothing in it is touched when the
// group is gone or has fewer than two images.
bool DuplicatesViewModel::compare(const QString &groupId, ComparisonViewerModel *comparison) const
{
    const auto group = groups_->group(uuidOf(groupId));
    if (!comparison || !group || group->images.size() < 2)
        return false;
    comparison->setAppState(appState());
    comparison->setRecords(group->images[0], group->images[1]);
    return true;
}

// The image is looked up inside the group, so an id that belongs to another group selects nothing.
void DuplicatesViewModel::selectImage(const QString &groupId, qint64 imageId)
{
    const auto group = groups_->group(uuidOf(groupId));
    if (!group || !appState())
        return;
    for (const ImageRecord &image : group->images) {
        if (image.id == imageId) {
            appState()->setSelectedImage(image);
            return;
        }
    }
}

void DuplicatesViewModel::openImage(const QString &groupId, qint64 imageId)
{
    const auto group = groups_->group(uuidOf(groupId));
    if (!group || !appState())
        return;
    for (const ImageRecord &image : group->images) {
        if (image.id == imageId) {
            appState()->openViewerWindow(image, group->images);
            return;
        }
    }
}

void DuplicatesViewModel::requestKeepBest(const QString &groupId)
{
    groupToDelete_ = uuidOf(groupId);
    // Emitted even when the dialog is already open: setShowDeleteConfirm(true) then stays silent,
    // but the texts must change to the new group.
    emit deleteConfirmChanged();
    setShowDeleteConfirm(true);
}

void DuplicatesViewModel::setShowDeleteConfirm(bool value)
{
    if (showDeleteConfirm_ == value)
        return;
    showDeleteConfirm_ = value;
    emit deleteConfirmChanged();
}

QString DuplicatesViewModel::deleteConfirmButton() const
{
    // The group is looked up at each call, so the number follows the list. If the group has left
    // the list meanwhile, the text counts 0 images.
    const auto group = groupToDelete_ ? groups_->group(*groupToDelete_) : std::nullopt;
    const int n = group ? int(group->removableImages().size()) : 0;
    return QStringLiteral("Bestes Bild behalten & Rest (%1 Bilder) löschen").arg(n);
}

QString DuplicatesViewModel::deleteConfirmMessage() const
{
    const auto group = groupToDelete_ ? groups_->group(*groupToDelete_) : std::nullopt;
    const int n = group ? int(group->removableImages().size()) : 0;
    return QStringLiteral("Das Bild mit der höchsten Auflösung bleibt erhalten. Die anderen %1 Duplikate werden in den "
                          "Papierkorb verschoben und aus der Datenbank entfernt.")
        .arg(n);
}

void DuplicatesViewModel::confirmKeepBest()
{
    // Closing the dialog leaves groupToDelete_ set, so the id is still there for the next step and
    // the dialog texts keep their number.
    setShowDeleteConfirm(false);
    if (groupToDelete_)
        keepBestAndRemoveRest(*groupToDelete_);
}

// Brings groups up to date before a deletion. The ids come by value because the coroutine still
// needs them after it has suspended. Callers must look their groups up again afterwards, since a
// group can have lost images or left the list.
QCoro::Task<bool> DuplicatesViewModel::refreshGroups(QList<QUuid> ids)
{
    QPointer<DuplicatesViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return false;
    std::vector<int64_t> recordIds;
    for (const QUuid &id : ids) {
        // Ids without a group are skipped here and again after the read, because a group can be
        // ignored while the read runs.
        if (const auto group = groups_->group(id)) {
            for (const ImageRecord &image : group->images)
                recordIds.push_back(image.id);
        }
    }
    auto reading = DuplicateOperations::of(*state).fetchRecords(std::move(recordIds));
    auto fresh = co_await std::move(reading);
    if (!fresh.ok()) {
        if (state)
            state->setStatusMessage(QStringLiteral("Fehler beim Bereinigen der Duplikate: ") + fresh.error);
        co_return false;
    }
    if (!self)
        co_return false;
    // Only records that came back and are not trashed get in. A group with images 4, 7 and 9 of
    // which 7 was trashed keeps 4 and 9.
    QHash<int64_t, ImageRecord> live;
    for (ImageRecord &record : *fresh.value) {
        if (!record.isTrashed())
            live.insert(record.id, std::move(record));
    }
    for (const QUuid &id : ids) {
        auto group = self->groups_->group(id);
        if (!group)
            continue;
        // Goes by the old list, which keeps the order of the images, but takes the fresh record
        // for each of them.
        QList<ImageRecord> images;
        for (const ImageRecord &image : group->images) {
            if (live.contains(image.id))
                images.append(live.value(image.id));
        }
        // The lookup returned a copy, so a change reaches the list only through replace(). Groups
        // without a change are left alone.
        if (images != group->images) {
            group->images = images;
            self->groups_->replace(*group);
        }
    }
    co_return true;
}

QCoro::Task<> DuplicatesViewModel::keepBestAndRemoveRest(QUuid groupId)
{
    QPointer<DuplicatesViewModel> self(this);
    QPointer<AppState> state = appState();
    // This early look spares the read when the group is unknown or has nothing inferior to remove.
    // It decides nothing else: the plan is drawn from the group as it stands after the refresh.
    const auto before = groups_->group(groupId);
    if (!state || !before || before->inferiorImages().isEmpty())
        co_return;
    auto refreshing = refreshGroups({groupId});
    const bool readable = co_await std::move(refreshing);
    if (!self || !state || !readable)
        co_return;
    const auto group = self->groups_->group(groupId);
    if (!group)
        co_return;  // Fewer than two live images are left: nothing to clean up.
    const auto plan = DuplicateOperations::cleanupPlan({*group}, self->dataRoot());
    // The other images can all be too dissimilar from the best one. The group then stays, and the
    // banner says that 0 were removed and how many were kept.
    if (plan.imagesToDelete.isEmpty()) {
        self->setBanner(keepBestBanner(0, plan.keptAsDissimilar), false);
        co_return;
    }
    // The files go to the trash here regardless of moveToTrash_, which belongs to the bulk sheet;
    // the confirmation text promises the trash.
    auto cleaning = state->batchCleanupDuplicates(plan.imagesToDelete, true);
    const int removed = co_await std::move(cleaning);
    if (!self || removed <= 0)
        co_return;  // The status line holds the error.
    // The whole group leaves the list, including images that were kept as dissimilar.
    self->groups_->remove(groupId);
    self->setBanner(keepBestBanner(removed, plan.keptAsDissimilar), false);
    if (state) {
        auto reloading = state->reloadFirstPage();
        co_await std::move(reloading);
    }
}

void DuplicatesViewModel::deleteSingleImage(qint64 imageId, const QString &groupId)
{
    deleteSingle(imageId, uuidOf(groupId));
}

QCoro::Task<> DuplicatesViewModel::deleteSingle(qint64 imageId, QUuid groupId)
{
    QPointer<DuplicatesViewModel> self(this);
    QPointer<AppState> state = appState();
    // Ends before any read when the group does not hold the image, so an id can never be deleted
    // through a foreign group.
    const auto before = groups_->group(groupId);
    if (!state || !before ||
        std::none_of(before->images.begin(), before->images.end(),
                     [imageId](const ImageRecord &r) { return r.id == imageId; }))
        co_return;
    auto refreshing = refreshGroups({groupId});
    const bool readable = co_await std::move(refreshing);
    if (!self || !state || !readable)
        co_return;
    const auto group = self->groups_->group(groupId);
    if (!group)
        co_return;  // The image has no live partner left: it is no longer a duplicate.
    // Searched again because the refresh may have dropped this very image. The fresh record, not
    // the one of the scan, goes to the deletion.
    const auto record = std::find_if(group->images.begin(), group->images.end(),
                                     [imageId](const ImageRecord &r) { return r.id == imageId; });
    if (record == group->images.end())
        co_return;
    auto cleaning = state->batchCleanupDuplicates({*record}, true);
    const int removed = co_await std::move(cleaning);
    if (!self || removed <= 0)
        co_return;
    // Looks the group up once more, because it can have changed or been ignored while the deletion
    // ran. The image is taken out of that current copy, not out of the one from before.
    if (auto current = self->groups_->group(groupId)) {
        current->images.removeIf([imageId](const ImageRecord &r) { return r.id == imageId; });
        self->groups_->replace(*current);
    }
    if (state) {
        auto reloading = state->reloadFirstPage();
        co_await std::move(reloading);
    }
}

// Bulk cleanup

void DuplicatesViewModel::setShowBulkCleanupSheet(bool value)
{
    if (showBulkCleanupSheet_ == value || (!value && isCleaningUp_))
        return;
    showBulkCleanupSheet_ = value;
    // The plan is drawn before the sheet is announced, so the sheet opens with current numbers.
    if (value)
        refreshPlan();
    emit bulkSheetChanged();
}

void DuplicatesViewModel::setMoveToTrash(bool value)
{
    if (moveToTrash_ == value)
        return;
    moveToTrash_ = value;
    // Also announces the switch itself: the moveToTrash property uses planChanged, which
    // refreshPlan() emits.
    refreshPlan();
}

void DuplicatesViewModel::refreshPlan()
{
    // Computed from the groups as they are in memory, without re-reading any record. The signal
    // goes out even for an equal plan, since setMoveToTrash() depends on it.
    plan_ = DuplicateOperations::cleanupPlan(groups_->groups(), dataRoot(), moveToTrash_);
    emit planChanged();
}

void DuplicatesViewModel::setCleaningUp(bool value)
{
    if (isCleaningUp_ == value)
        return;
    isCleaningUp_ = value;
    emit cleaningUpChanged();
}

QString DuplicatesViewModel::planSubtitle() const
{
    return QStringLiteral("Für alle %1 Gruppen ab %2% Übereinstimmung")
        .arg(plan_.totalGroups)
        .arg(truncatedPercent(threshold_));
}

QString DuplicatesViewModel::planFreedText() const { return plan_.formattedFreedSpace(); }

QString DuplicatesViewModel::planFreedCaption() const
{
    return moveToTrash_ ? QStringLiteral("Speicherplatz\nfreigeben")
                        : QStringLiteral("Dateien bleiben\nim Mediathek-Ordner");
}

QString DuplicatesViewModel::planNote() const
{
    // Collects up to two remarks, one per line; with neither, the note is an empty string.
    QStringList lines;
    if (!moveToTrash_)
        lines << QStringLiteral("Die Dateien der entfernten Duplikate bleiben im Mediathek-Ordner liegen; es wird kein "
                                "Speicherplatz frei.");
    if (plan_.keptAsDissimilar > 0)
        lines << QStringLiteral("%1 Bild(er) bleiben erhalten, da sie dem besten Bild ihrer Gruppe zu wenig ähneln.")
                     .arg(plan_.keptAsDissimilar);
    return lines.join(QLatin1Char('\n'));
}

QString DuplicatesViewModel::cleanupButtonText() const
{
    return QString::number(plan_.imagesToDelete.size()) + QStringLiteral(" Duplikate jetzt bereinigen");
}

QString DuplicatesViewModel::cleanupProgressText() const
{
    // Counts the plan on screen. The cleanup draws its own plan after the re-read, so the number
    // finally removed can be lower.
    return QStringLiteral("Bereinige %1 Duplikate...").arg(plan_.imagesToDelete.size());
}

void DuplicatesViewModel::executeBulkCleanup() { bulkCleanup(); }

QCoro::Task<> DuplicatesViewModel::bulkCleanup()
{
    QPointer<DuplicatesViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state || isCleaningUp_ || plan_.imagesToDelete.isEmpty())
        co_return;
    setCleaningUp(true);
    // The switch and the plan on screen can change while the coroutine is suspended. This copy
    // makes the new plan and the deletion use the same choice.
    const bool moveFiles = moveToTrash_;
    QList<QUuid> ids;
    for (const Group &group : groups_->groups())
        ids.append(group.id);
    auto refreshing = refreshGroups(ids);
    const bool readable = co_await std::move(refreshing);
    if (!self)
        co_return;
    // The cleaning flag is dropped on this path too; otherwise the sheet could not be closed and
    // no further cleanup could start.
    if (!readable || !state) {
        self->setCleaningUp(false);
        self->showBulkCleanupSheet_ = false;
        emit self->bulkSheetChanged();
        if (state)
            self->setBanner(state->statusMessage(), true);
        co_return;
    }
    // Drawn anew from the refreshed groups, because plan_ may still name images that were trashed
    // since the scan.
    const auto plan = DuplicateOperations::cleanupPlan(self->groups_->groups(), self->dataRoot(), moveFiles);
    int removed = 0;
    if (!plan.imagesToDelete.isEmpty()) {
        auto cleaning = state->batchCleanupDuplicates(plan.imagesToDelete, moveFiles);
        removed = co_await std::move(cleaning);
    }
    if (!self)
        co_return;
    self->setCleaningUp(false);
    self->showBulkCleanupSheet_ = false;
    emit self->bulkSheetChanged();
    // A result of 0 counts as a failure only if there was something to delete. An empty plan after
    // the re-read goes on to the normal end with 0 removed.
    if (removed <= 0 && !plan.imagesToDelete.isEmpty()) {
        // Nothing was deleted: the groups stay, and so does the error of the status line.
        if (state)
            self->setBanner(state->statusMessage(), true);
        co_return;
    }
    // Emptying the list also redraws plan_ through countChanged. Images kept as dissimilar leave
    // the screen with their groups, and the banner gives their number.
    self->groups_->setGroups({});
    self->setBanner(bulkBanner(removed, int(plan.keptImages.size()), plan.keptAsDissimilar), false);
    if (state) {
        auto reloading = state->reloadFirstPage();
        co_await std::move(reloading);
    }
}

}  // namespace orvalis
