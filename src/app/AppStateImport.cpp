// The import queue: user, photo-picker and hot-folder imports run one after another through
// one chain, report their progress and results, and reload the gallery.

#include "app/AppState.hpp"

#include "app/TemporaryImportFolder.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/import/FolderWatcherService.hpp"
#include "services/import/ImportService.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace orvalis {

namespace {

// Takes the place of the file name in the preparation progress when a picked item brought no
// usable file, whether through an error, a missing path or no answer.
const QString kLoadFailedName = QStringLiteral("Fehler beim Laden");

// Resolves the promise when destroyed, so that a failing operation never stalls the chain.
struct FinishOnExit {
    // Shared ownership, as QPromise cannot be copied; the matching future is what the next import
    // in the chain waits for.
    std::shared_ptr<QPromise<void>> promise;
    ~FinishOnExit() { promise->finish(); }
};

}  // namespace

// Gives the runner that hands the request to the shared ImportService. The import coroutines call
// a runner on a worker thread, so a replacement must be able to run there too.
AppState::ImportRunner AppState::defaultImportRunner()
{
    return [](const ImportRequest &request, const ImportProgressHandler &progress) {
        return ImportService::shared().importFiles(request, progress);
    };
}

void AppState::setImportRunnerForTesting(ImportRunner runner) { importRunner_ = std::move(runner); }

// Has to be called before setupFolderWatcher, which fills in both functions itself when start is
// empty. A watcher given with stop alone would therefore be replaced.
void AppState::setHotFolderWatcherForTesting(HotFolderWatcher watcher) { hotFolderWatcher_ = std::move(watcher); }

// Gathers the settings and services an import needs into one value that the worker can use without
// touching AppState. It is called when an import gets its turn, not when it is queued, so a
// setting changed during the wait still takes effect.
ImportRequest AppState::importRequest(const QList<QUrl> &urls) const
{
    ImportRequest request;
    request.urls = urls;
    request.dataRoot = settings_.dataDirectoryPath;
    request.modelsDir = settings_.modelsDirectoryURL();
    request.autoOCR = settings_.autoRunOCR;
    request.autoTag = settings_.autoRunAutoTagging;
    request.maxThumbnailDimension = static_cast<int>(settings_.maxThumbnailDimension);
    request.database = database_;
    request.vectorEngine = vectorEngine_;
    return request;
}

// ---- Hot folder ----

bool AppState::hotFolderOverlapsDataDirectory(const QString &hotFolder, const QString &dataDirectory)
{
    // An unset path overlaps with nothing.
    if (hotFolder.isEmpty() || dataDirectory.isEmpty())
        return false;
    // Asked in both directions, because either nesting is refused: data "/pics/lib" with hot
    // folder "/pics", and data "/lib" with hot folder "/lib/in".
    return isInsideDirectory(dataDirectory, hotFolder) || isInsideDirectory(hotFolder, dataDirectory);
}

// Brings the watcher in line with the current settings. Each path that does not start it stops it,
// so a watcher from earlier settings does not keep running.
void AppState::setupFolderWatcher()
{
    if (!hotFolderWatcher_.start) {
        folderWatcher_ = folderWatcher_ ? folderWatcher_ : new FolderWatcherService(this);
        // The two functions hold a QPointer, so a call after the service has been deleted does
        // nothing.
        QPointer<FolderWatcherService> watcher(folderWatcher_);
        hotFolderWatcher_.start = [watcher](const QString &folder, FolderWatcherService::NewFilesHandler onNewFiles) {
            if (watcher)
                watcher->start(folder, std::move(onNewFiles));
        };
        hotFolderWatcher_.stop = [watcher] {
            if (watcher)
                watcher->stop();
        };
    }

    const std::optional<QString> folder = settings_.hotFolderPath;
    if (libraryWriteRefusal() || !settings_.autoWatchHotFolder || !folder) {
        hotFolderWatcher_.stop();
        return;
    }
    if (hotFolderOverlapsDataDirectory(*folder, settings_.dataDirectoryPath)) {
        hotFolderWatcher_.stop();
        std::printf("[AppState] Hot-Folder im Datenordner abgelehnt: %s\n", folder->toUtf8().constData());
        setStatusMessage(QStringLiteral("Hot-Folder wird nicht überwacht: Er darf weder der Datenordner sein, "
                                        "noch in ihm liegen oder ihn enthalten."));
        return;
    }
    QPointer<AppState> guard(this);
    // Names that could not be decoded have no URL but still count as found: three URLs and one
    // such name are announced as four files and handed on together.
    hotFolderWatcher_.start(*folder, [guard](const QList<QUrl> &urls, const QStringList &undecodable) {
        if (!guard || (urls.isEmpty() && undecodable.isEmpty()))
            return;
        guard->setStatusMessage(QString::number(urls.size() + undecodable.size()) +
                                QStringLiteral(" neue Datei(en) im Hot-Folder erkannt. Importiere..."));
        guard->importFiles(urls, undecodable);
    });
}

// Queues a hot-folder import behind those already waiting; the returned task ends when this import
// has had its turn and finished. A QCoro task starts running when it is called, so the watcher's
// handler can drop it without stopping the import.
QCoro::Task<> AppState::importFiles(QList<QUrl> urls, QStringList undecodable)
{
    QPointer<AppState> guard(this);
    auto queued =
        enqueueImport(guard, [guard, urls, undecodable] { return performHotFolderImport(guard, urls, undecodable); });
    co_await std::move(queued);
}

// Runs without progress reports and puts the outcome into the status text alone. The importing
// flag and the last result belong to user imports and are left untouched.
QCoro::Task<> AppState::performHotFolderImport(QPointer<AppState> state, QList<QUrl> urls, QStringList undecodable)
{
    // The state can be destroyed while the import waits in the chain, so it is checked here and
    // again after each wait.
    if (!state)
        co_return;
    // Asked when the turn comes, since the answer may have changed after the files were queued.
    if (const std::optional<QString> refusal = state->libraryWriteRefusal()) {
        state->setStatusMessage(QStringLiteral("Importfehler: ") + *refusal);
        co_return;
    }
    ImportRequest request = state->importRequest(urls);
    request.undecodableNames = undecodable;
    const ImportRunner runner = state->importRunner_;
    ImportResult result;
    try {
        auto running = runOnWorker([runner, request] { return runner(request, {}); });
        result = co_await std::move(running);
    } catch (const std::exception &error) {
        if (state)
            state->setStatusMessage(QStringLiteral("Importfehler: ") + localizedDescription(error));
        co_return;
    }
    // The reload comes first and the summary after it, so the summary is the text that remains.
    auto reloading = recountAndReload(state);
    co_await std::move(reloading);
    if (!state)
        co_return;
    state->setStatusMessage(
        QStringLiteral("%1 Medien automatisch importiert (%2 übersprungen)").arg(result.imported).arg(result.skipped));
}

// ---- The chain ----

QCoro::Task<> AppState::enqueueImport(QPointer<AppState> state, std::function<QCoro::Task<>()> operation)
{
    // Each call waits for the future left by the call before and leaves its own for the next. With
    // A, B and C queued, B waits for A's future and C for B's.
    if (!state)
        co_return;
    // Taking the previous import and putting this one in its place happen without a wait in
    // between, so imports start in the order of the calls.
    const std::optional<QFuture<void>> previous = state->importChain_;
    // Lives in the coroutine's frame, so its destructor finishes the promise on each way out,
    // including the early return when the state is gone.
    const FinishOnExit done{std::make_shared<QPromise<void>>()};
    done.promise->start();
    state->importChain_ = done.promise->future();

    if (previous) {
        QFuture<void> waiting = *previous;
        co_await waiting;
    }
    // The operation always starts from the event loop, never inside the caller's call.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    // By now the state may have been destroyed; the return still releases the next import through
    // done.
    if (!state)
        co_return;
    try {
        // The operation is a by-value parameter, so what it captured lives in this frame until the
        // awaited task has ended.
        auto running = operation();
        co_await std::move(running);
    } catch (const std::exception &error) {
        // The exception stops here, so an import that fails ends as a normal link of the chain.
        std::printf("[AppState] Import abgebrochen: %s\n", debugDescription(error).toUtf8().constData());
    }
}

// Updates the total first and then loads the first page again. The database handle is copied out,
// so the count can finish even if the state disappears meanwhile.
QCoro::Task<> AppState::recountAndReload(QPointer<AppState> state)
{
    if (!state)
        co_return;
    const auto db = state->database_;
    try {
        auto counting = runOnWorker([db] { return db->countImages(SearchFilter()); });
        const auto count = co_await std::move(counting);
        if (state)
            state->setTotalImageCount(count);
    } catch (const std::exception &) {
        // The count keeps its value; the page is reloaded all the same.
    }
    if (!state)
        co_return;
    auto loading = state->reloadFirstPage();
    co_await std::move(loading);
}

// ---- User imports ----

void AppState::startUserImport(const QList<QUrl> &urls, const QString &temporaryFolder)
{
    // The flags and the results of the last run are reset at once, before the import has its turn,
    // so old errors do not stand beside the new run.
    setIsImporting(true);
    setImportPreparationProgress(std::nullopt);
    setImportErrorMessage(std::nullopt);
    setLastImportResult(std::nullopt);
    setStatusMessage(QStringLiteral("Importiere %1 Bild(er)...").arg(urls.size()));

    QPointer<AppState> guard(this);
    // The temporary folder goes along with the operation, and performUserImport removes it; an
    // empty path means the files came from elsewhere.
    enqueueImport(guard, [guard, urls, temporaryFolder] { return performUserImport(guard, urls, temporaryFolder); });
}

QCoro::Task<> AppState::performUserImport(QPointer<AppState> state, QList<QUrl> urls, QString temporaryFolder)
{
    if (!state) {
        // Nobody is left to import for, but the copies made for this run still have to be deleted.
        removeTemporaryImportFolder(temporaryFolder);
        co_return;
    }
    // Set again because an import ahead in the chain clears the flag when it ends, while this one
    // was still waiting.
    state->setIsImporting(true);
    const ImportRequest request = state->importRequest(urls);
    const ImportRunner runner = state->importRunner_;
    // Called on the importing thread: queues the value and posts a drain to the main thread.
    // The run's end drains what is still queued first, so every report shows, in order, and
    // none arrives after the final status.
    struct Reports {
        QMutex mutex;
        QList<ImportProgress> pending;
    };
    // Shared, because drains already posted to the event loop can run after this coroutine has
    // ended. They then find an empty list.
    const auto reports = std::make_shared<Reports>();
    const auto drain = [state, reports] {
        QList<ImportProgress> values;
        {
            const QMutexLocker lock(&reports->mutex);
            // The lock covers just the swap. The setters below run without it, so the importing
            // thread is not held up by whatever reacts to them.
            values.swap(reports->pending);
        }
        for (const auto &value : values) {
            if (!state)
                return;
            state->setImportProgress(value);
            state->setStatusMessage(QStringLiteral("Importiere: %1/%2 - %3")
                                        .arg(value.current)
                                        .arg(value.total)
                                        .arg(value.currentFilename));
        }
    };
    // If three reports arrive before the main thread gets to run, the first drain shows all three
    // in order and the other two find nothing.
    const ImportProgressHandler progress = [reports, drain](const ImportProgress &value) {
        auto *application = QCoreApplication::instance();
        if (!application)
            return;
        {
            const QMutexLocker lock(&reports->mutex);
            reports->pending.append(value);
        }
        // Posted to the application object, which does not depend on the state's lifetime; the
        // drain checks the state itself.
        QMetaObject::invokeMethod(application, drain, Qt::QueuedConnection);
    };

    // Stays empty when the run was refused or threw; failure then holds the text, and both cases
    // share the error branch below.
    std::optional<ImportResult> result;
    QString failure;
    if (const std::optional<QString> refusal = state->libraryWriteRefusal()) {
        failure = *refusal;
    } else {
        try {
            auto running = runOnWorker([runner, request, progress] { return runner(request, progress); });
            result = co_await std::move(running);
        } catch (const std::exception &error) {
            failure = localizedDescription(error);
        }
    }
    drain();
    // Done before the state check, so the folder goes even when the state is gone, and after the
    // run, since the importer reads its files from there.
    if (!temporaryFolder.isEmpty())
        removeTemporaryImportFolder(temporaryFolder);
    if (!state)
        co_return;

    if (!result) {
        state->setImportErrorMessage(QStringLiteral("Fehler beim Import: ") + failure);
        state->setIsImporting(false);
        state->setImportProgress(std::nullopt);
        state->setStatusMessage(QStringLiteral("Importfehler: ") + failure);
        co_return;
    }
    // The result is in place before the importing flag falls, so code that reacts to the flag
    // already finds it.
    state->setLastImportResult(*result);
    state->setIsImporting(false);
    state->setImportProgress(std::nullopt);
    state->setStatusMessage(importResultSummary(*result));
    // Nothing was found, so nothing changed: no reload replaces the text that says so.
    if (result->foundNothing())
        co_return;
    auto reloading = recountAndReload(state);
    co_await std::move(reloading);
}

QString AppState::importResultSummary(const ImportResult &result)
{
    // A run that found nothing says so instead of counting a success of nothing.
    if (result.foundNothing())
        return QStringLiteral("Keine importierbaren Bilder oder Videos gefunden");
    QString summary = QString::number(result.imported) + QStringLiteral(" Bilder erfolgreich importiert");
    // Five imported and two skipped give "5 Bilder erfolgreich importiert (2 übersprungen)"; with
    // none skipped the bracket is left off.
    if (result.skipped >= 1)
        summary += QStringLiteral(" (%1 übersprungen)").arg(result.skipped);
    return summary;
}

// ---- Photo-picker imports ----

void AppState::importPhotosProviders(const ItemProviderList &providers)
{
    // An empty choice leaves flags and status as they are.
    if (providers.isEmpty())
        return;
    const int count = static_cast<int>(providers.size());
    setIsImporting(true);
    setStatusMessage(QStringLiteral("Bereite %1 Bild(er) aus Fotos vor...").arg(count));
    setImportPreparationProgress(ImportPreparationProgress{0, count, QStringLiteral("Starte...")});
    preparePhotosImport(QPointer<AppState>(this), providers);
}

// Fetches the picked items one after another into a temporary folder and then hands the copies to
// the normal user import. An item that fails is left out and does not stop the rest.
QCoro::Task<> AppState::preparePhotosImport(QPointer<AppState> state, ItemProviderList providers)
{
    if (!state)
        co_return;
    const QString folder = createTemporaryImportFolder(kPhotosImportFolderPrefix);
    const int count = static_cast<int>(providers.size());
    QList<QUrl> received;
    for (int i = 0; i < count; ++i) {
        auto extracting = extractFile(providers[i], folder);
        const ExtractedItem item = co_await std::move(extracting);
        if (!state) {
            removeTemporaryImportFolder(folder);
            co_return;
        }
        if (item.path)
            received.append(QUrl::fromLocalFile(*item.path));
        // Counts items handled, not files received: if the second of three fails, the progress
        // still runs 1, 2, 3 while two files are imported.
        state->setImportPreparationProgress(ImportPreparationProgress{i + 1, count, item.name});
    }
    state->setImportPreparationProgress(std::nullopt);
    if (!received.isEmpty()) {
        // From here the import owns the folder and removes it when it is done, so this coroutine
        // must not delete it.
        state->startUserImport(received, folder);
        co_return;
    }
    removeTemporaryImportFolder(folder);
    state->setIsImporting(false);
    state->setStatusMessage(QStringLiteral("Keine Bilder aus Fotos empfangen"));
}

// Turns the provider's callback into an awaitable result. An item without a path means no copy
// exists; the name is filled in either way for the progress display.
QCoro::Task<AppState::ExtractedItem> AppState::extractFile(std::shared_ptr<const ItemProvider> provider, QString folder)
{
    const QString type = preferredTypeIdentifier(provider->registeredTypeIdentifiers());
    auto promise = std::make_shared<QPromise<ExtractedItem>>();
    promise->start();
    const QFuture<ExtractedItem> delivered = promise->future();
    auto answered = std::make_shared<std::atomic_bool>(false);

    // The provider may answer on any thread; the copy is made there, before it returns. Only
    // the completion holds the promise: a provider that drops it unanswered cancels the wait.
    ItemProvider::FileCompletion completion = [promise = std::move(promise), answered,
                                               folder](const std::optional<QString> &path,
                                                       const std::optional<QString> &error) {
        // exchange returns the old value, so the first answer passes and a later or simultaneous
        // second one is ignored. The promise thus gets exactly one result.
        if (answered->exchange(true))
            return;
        ExtractedItem item;
        if (!path || error) {
            item.name = kLoadFailedName;
        } else {
            item.name = QFileInfo(*path).fileName();
            // A free name is needed because QFile::copy does not overwrite: two picked files of
            // the same name would otherwise lose the second.
            const QString target = freeFileName(folder, item.name);
            // If the copy fails, the path stays empty but the real file name is kept, so the
            // progress shows which item it was.
            if (QFile::copy(*path, target))
                item.path = target;
        }
        promise->addResult(item);
        promise->finish();
    };
    // The completion is moved along rather than copied. A copy left in this frame would keep the
    // promise alive, and a dropped request would then be waited for without end.
    auto asking = startOnWorker([provider, type, completion = std::move(completion)]() mutable {
        provider->loadFileRepresentation(type, std::move(completion));
    });
    Q_UNUSED(asking);

    // Waiting on a QFuture<void> needs no result, so a cancelled request also ends the wait; the
    // count below tells the two cases apart.
    QFuture<void> finished(delivered);
    co_await finished;
    if (delivered.resultCount() == 0)
        co_return ExtractedItem{std::nullopt, kLoadFailedName};
    co_return delivered.result();
}

}  // namespace orvalis
