// The settings form's jobs: database backups, thumbnail regeneration and the maintenance of
// the model data (missing embeddings, automatic tagging, orientation repair).

#include "views/Settings/SettingsViewModel.hpp"

#include "app/AppState.hpp"
#include "app/settings/SettingsJobs.hpp"
#include "support/DataPath.hpp"
#include "views/Settings/BackupFiles.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace orvalis {

namespace {

// setExistingBackups() hands at most this many paths to the row model; existingBackups_ keeps the
// full list.
constexpr int shownBackupCount = 4;

// Ends the state's library job when the job's coroutine ends, however it ends.
class LibraryJob {
public:
    explicit LibraryJob(AppState *state) : state_(state)
    {
        if (state_)
            state_->beginLibraryJob();
    }
    ~LibraryJob()
    {
        if (state_)
            state_->endLibraryJob();
    }
    LibraryJob(const LibraryJob &) = delete;
    LibraryJob &operator=(const LibraryJob &) = delete;

private:
    // A QPointer, since the state may be destroyed while the job's coroutine is suspended; the
    // destructor then has nothing to end.
    QPointer<AppState> state_;
};

}  // namespace

// ---- Backups ----

bool SettingsViewModel::canBackup() const { return !isBackingUp_ && appState() && appState()->isDatabaseOpen(); }

void SettingsViewModel::performBackup()
{
    // QCoro runs the coroutine at once up to its first suspension, and dropping the returned task
    // does not cancel the rest. The other start functions here rely on this too.
    auto backingUp = backUp();
    Q_UNUSED(backingUp);
}

QCoro::Task<> SettingsViewModel::backUp()
{
    if (!canBackup())
        co_return;
    // The form or the state can be destroyed while the copy is awaited; its pointer then reads
    // null, so both are tested again after the co_await.
    const QPointer<SettingsViewModel> self(this);
    const QPointer<AppState> state(appState());
    // Raised before the first suspension, so a second performBackup() is turned away by
    // canBackup() while this one runs.
    setIsBackingUp(true);
    setBackupStatusMessage(std::nullopt);
    const QString folder = state->settings().backupsDirectoryURL();
    // A folder that cannot be made surfaces as the copy's failure to open its target.
    makeFolderInDataDirectory(state->settings().dataDirectoryPath, folder);
    const QString target = QDir(folder).filePath(backups::fileName(QDateTime::currentDateTime()));
    // Lives in the coroutine frame, so every co_return below ends the library job, including the
    // one taken when the form has gone.
    const LibraryJob job(state);
    auto copying = settingsJobs::backUpDatabase(*state, target);
    const OperationResult copied = co_await std::move(copying);
    if (!self)
        co_return;
    setIsBackingUp(false);
    if (!copied) {
        setBackupStatusMessage(QStringLiteral("Backup-Fehler: ") + copied.error);
        co_return;
    }
    setBackupStatusMessage(QStringLiteral("Backup erfolgreich erstellt: ") + QFileInfo(target).fileName());
    loadExistingBackups();
    if (state)
        state->setStatusMessage(QStringLiteral("Backup erfolgreich gespeichert"));
}

void SettingsViewModel::loadExistingBackups()
{
    if (!appState())
        return;
    // No value leaves the list as it stands, while an empty list clears it.
    if (const std::optional<QStringList> listed = backups::list(appState()->settings().backupsDirectoryURL()))
        setExistingBackups(*listed);
}

void SettingsViewModel::setExistingBackups(const QStringList &paths)
{
    // The first four paths become rows: 6 paths give 4 rows, 2 paths give 2. This can run ahead of
    // the comparison below, as setPaths() itself ignores an unchanged list.
    shownBackups_->setPaths(paths.mid(0, shownBackupCount));
    if (paths == existingBackups_)
        return;
    existingBackups_ = paths;
    emit existingBackupsChanged();
}

bool SettingsViewModel::revealBackupsFolder() const
{
    if (!appState())
        return false;
    const QString folder = appState()->settings().backupsDirectoryURL();
    // A folder that cannot be made (a library moved away) surfaces as the reveal's failure.
    makeFolderInDataDirectory(appState()->settings().dataDirectoryPath, folder);
    return reveal(folder);
}

bool SettingsViewModel::revealFile(const QString &path) const { return reveal(path); }

void SettingsViewModel::setIsBackingUp(bool value)
{
    if (isBackingUp_ == value)
        return;
    isBackingUp_ = value;
    emit isBackingUpChanged();
    // canBackup() depends on this flag but notifies through rulesChanged, so bindings to it need
    // this second signal.
    emit rulesChanged();
}

void SettingsViewModel::setBackupStatusMessage(const std::optional<QString> &message)
{
    // No message and an empty message are different values here: only the first makes
    // hasBackupStatusMessage() false.
    if (backupStatusMessage_ == message)
        return;
    backupStatusMessage_ = message;
    emit backupStatusMessageChanged();
}

// ---- Thumbnails ----

bool SettingsViewModel::canRegenerate() const
{
    const AppState *state = appState();
    return !isRegenerating_ && state && state->isDatabaseOpen() && !state->images().isEmpty();
}

QString SettingsViewModel::regenerateButtonText() const
{
    if (!isRegenerating_)
        return QStringLiteral("Alle Thumbnails in HD neu erstellen");
    return QStringLiteral("Erstelle HD-Thumbnails (%1/%2)...").arg(progressCount_).arg(totalToRegenerate_);
}

void SettingsViewModel::startThumbnailRegeneration()
{
    auto regenerating = regenerateThumbnails();
    Q_UNUSED(regenerating);
}

QCoro::Task<> SettingsViewModel::regenerateThumbnails()
{
    if (!canRegenerate())
        co_return;
    const QPointer<SettingsViewModel> self(this);
    const QPointer<AppState> state(appState());
    const QList<ImageRecord> loaded = state->images();
    setRegeneration(true, 0, loaded.size());
    const LibraryJob job(state);
    // Reports reach the main thread in order and only while the form is there.
    const auto report = [self](qint64 done, qint64 total) {
        // Posted to the application object, not to the form, so the event still has a receiver
        // after the form has gone; self is then tested on the main thread, where the form is used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, total] {
                // setRegeneration(true, ...) would switch the flag on again, so a report that
                // finds the job ended is dropped.
                if (self && self->isRegenerating_)
                    self->setRegeneration(true, done, total);
            },
            Qt::QueuedConnection);
    };
    auto regenerating = settingsJobs::regenerateThumbnails(*state, report);
    const settingsJobs::ThumbnailRun outcome = co_await std::move(regenerating);
    // The reports were posted before the worker ended, so all of them have arrived by now.
    if (self)
        self->setRegeneration(false, self->progressCount_, self->totalToRegenerate_);
    // A stopped run gets no status text; the form's flag has already been cleared above.
    if (!state || outcome.stopped)
        co_return;
    if (outcome.failed == 0) {
        state->setStatusMessage(QStringLiteral("%1 Thumbnails erfolgreich in HD neu erstellt").arg(outcome.total));
    } else {
        // With a total of 340 and 3 failed this reads "337 von 340", followed by the 3 failures.
        state->setStatusMessage(QStringLiteral("%1 von %2 Thumbnails in HD neu erstellt, %3 fehlgeschlagen")
                                    .arg(outcome.total - outcome.failed)
                                    .arg(outcome.total)
                                    .arg(outcome.failed));
    }
}

// Stores all three values before any signal, so a slot reads a consistent set. A run over 340
// images may go (true, 0, 340), (true, 12, 340) and at last (false, 340, 340): each change emits
// regenerationChanged, but only the first and last flip the flag and emit rulesChanged for
// canRegenerate().
void SettingsViewModel::setRegeneration(bool running, qint64 done, qint64 total)
{
    if (running == isRegenerating_ && done == progressCount_ && total == totalToRegenerate_)
        return;
    const bool runningChanged = running != isRegenerating_;
    isRegenerating_ = running;
    progressCount_ = done;
    totalToRegenerate_ = total;
    emit regenerationChanged();
    if (runningChanged)
        emit rulesChanged();
}

void SettingsViewModel::clearThumbnailCache()
{
    settingsJobs::clearThumbnailMemoryCache();
    if (appState())
        appState()->setStatusMessage(QStringLiteral("Thumbnail-Cache geleert"));
}

// ---- Maintenance ----

bool SettingsViewModel::canIndexMissing() const
{
    const AppState *state = appState();
    // isIndexingVectors() is the shared state's flag, isIndexingMissing_ only this form's.
    // isModelInstalled_ is the result of the last checkModelStatus(), not a fresh look at the
    // disk, and is false until that has run.
    return state && state->isDatabaseOpen() && !state->isIndexingVectors() && !isIndexingMissing_ && isModelInstalled_;
}

bool SettingsViewModel::canAutoTag() const
{
    const AppState *state = appState();
    return state && state->isDatabaseOpen() && state->isVectorEngineReady() && !isAutoTagging_ && isModelInstalled_;
}

bool SettingsViewModel::canRepairOrientation() const
{
    const AppState *state = appState();
    // Needs neither the model flag nor a flag of this form: index work in the state is the only
    // job that blocks it.
    return state && state->isDatabaseOpen() && !state->isIndexingVectors();
}

QString SettingsViewModel::missingButtonText() const
{
    if (!isIndexingMissing_)
        return QStringLiteral("Fehlende KI-Einbettungen berechnen");
    return QStringLiteral("Berechne Einbettungen (%1/%2)...").arg(missingIndexedCount_).arg(missingTotalCount_);
}

bool SettingsViewModel::hasMissingEmbeddings() const { return appState() && appState()->missingEmbeddingsCount() != 0; }

QString SettingsViewModel::missingBadgeText() const
{
    if (!hasMissingEmbeddings())
        return QStringLiteral("Alle Bilder eingebettet");
    // appState() is not null here, as hasMissingEmbeddings() is false without a state.
    return QString::number(appState()->missingEmbeddingsCount()) + QStringLiteral(" ohne Einbettung");
}

void SettingsViewModel::startIndexingMissingEmbeddings()
{
    auto indexing = indexMissingEmbeddings();
    Q_UNUSED(indexing);
}

QCoro::Task<> SettingsViewModel::indexMissingEmbeddings()
{
    if (!canIndexMissing())
        co_return;
    const QPointer<SettingsViewModel> self(this);
    const QPointer<AppState> state(appState());
    setMissingJob(true, 0, 0, QStringLiteral("Prüfe Archiv auf fehlende Einbettungen..."));
    auto indexing = state->indexMissingEmbeddings([self](int current, int total) {
        if (self)
            self->setMissingJob(true, current, total,
                                QStringLiteral("Berechne Einbettung %1 von %2...").arg(current).arg(total));
    });
    const int computed = co_await std::move(indexing);
    if (!self)
        co_return;
    QString text;
    // The missing count is looked at only when nothing was computed: 5 computed gives the success
    // text, 0 computed with 0 missing means there was nothing to do, 0 computed with 3 still
    // missing means none could be embedded. A state that has gone falls into the last case.
    if (computed != 0)
        text = QStringLiteral("✓ %1 fehlende Einbettung(en) erfolgreich berechnet.").arg(computed);
    else if (state && state->missingEmbeddingsCount() == 0)
        text = QStringLiteral("✓ Alle Bilder verfügen bereits über KI-Einbettungen.");
    else
        text = QStringLiteral("Keine der fehlenden Einbettungen konnte berechnet werden.");
    setMissingJob(false, missingIndexedCount_, missingTotalCount_, text);
}

// Emits missingJobChanged on every call, even with equal values; rulesChanged follows only when
// the running flag flips, since canIndexMissing() reads it.
void SettingsViewModel::setMissingJob(bool running, qint64 done, qint64 total, const std::optional<QString> &text)
{
    const bool runningChanged = running != isIndexingMissing_;
    isIndexingMissing_ = running;
    missingIndexedCount_ = done;
    missingTotalCount_ = total;
    missingEmbeddingStatusText_ = text;
    emit missingJobChanged();
    if (runningChanged)
        emit rulesChanged();
}

QString SettingsViewModel::autoTagButtonText() const
{
    if (!isAutoTagging_)
        return QStringLiteral("Automatische KI-Szenenerkennung & Tagging");
    // The cast cuts off the fraction: a progress of 0.756 shows as 75%.
    return QStringLiteral("Klassifiziere Szenen (%1%)...").arg(static_cast<int>(autoTagProgress_ * 100));
}

void SettingsViewModel::startAutoTagging()
{
    auto tagging = autoTag();
    Q_UNUSED(tagging);
}

QCoro::Task<> SettingsViewModel::autoTag()
{
    if (!canAutoTag())
        co_return;
    const QPointer<SettingsViewModel> self(this);
    const QPointer<AppState> state(appState());
    setAutoTagJob(true, 0, QStringLiteral("Bereite Taxonomie vor..."));
    const LibraryJob job(state);
    // The state hands each report to the main thread.
    auto tagging = state->autoTagLibrary(autoTagThreshold, [self](float fraction, const QString &text) {
        // As with the thumbnail reports, one that comes after the end must not turn the flag back
        // on.
        if (self && self->isAutoTagging_)
            self->setAutoTagJob(true, fraction, text);
    });
    co_await std::move(tagging);
    // Progress and text stay at the last report, so the final message remains readable after the
    // job.
    if (self)
        self->setAutoTagJob(false, self->autoTagProgress_, self->autoTagStatusText_);
}

void SettingsViewModel::setAutoTagJob(bool running, double progress, const QString &text)
{
    const bool runningChanged = running != isAutoTagging_;
    isAutoTagging_ = running;
    autoTagProgress_ = progress;
    autoTagStatusText_ = text;
    emit autoTagJobChanged();
    if (runningChanged)
        emit rulesChanged();
}

void SettingsViewModel::startOrientationRepair()
{
    if (!canRepairOrientation())
        return;
    // The check above has shown that the state exists. The form keeps no flag or figures for this
    // job.
    auto repairing = appState()->repairOrientationEmbeddings();
    Q_UNUSED(repairing);
}

}  // namespace orvalis
