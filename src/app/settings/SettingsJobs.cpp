/*
 * Runs the settings form's slow jobs on a worker and passes its short questions on to the
 * thumbnail, tagging and model download services. The database and thumbnail coroutines first take
 * what they need from AppState, hand copies to a worker lambda and await it, so the lambda does
 * not reach into AppState itself. The backup turns an exception into a failed result, while the
 * thumbnail run counts failed items and goes on. Functions that take a download service pointer
 * accept null and then answer with false, zero, an empty value or no action.
 */
#include "app/settings/SettingsJobs.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/AutoTaggingService.hpp"
#include "services/embedding/ModelDownloadService.hpp"
#include "services/import/ThumbnailService.hpp"
#include "support/Async.hpp"

namespace orvalis {

namespace settingsJobs {

QCoro::Task<OperationResult> backUpDatabase(AppState &state, QString target)
{
    // The lambda gets its own shared pointer, so the database object lives until the copy is done
    // even if state lets go of it meanwhile.
    const auto db = state.database();
    try {
        auto copying = runOnWorker([db, target] { db->createBackup(target); });
        // Awaited inside the try, so an exception passed on from the worker ends as a failure with
        // its text and not as a throw to the caller.
        co_await std::move(copying);
    } catch (const std::exception &error) {
        co_return OperationResult::failure(localizedDescription(error));
    }
    co_return OperationResult::success();
}

QCoro::Task<ThumbnailRun> regenerateThumbnails(AppState &state, ThumbnailProgress progress)
{
    const QList<ImageRecord> loaded = state.images();
    const auto db = state.database();
    const QString dataRoot = state.settings().dataDirectoryPath;
    const int dimension = static_cast<int>(state.settings().maxThumbnailDimension);
    const std::function<bool()> stillCurrent = state.libraryStillCurrent();
    auto regenerating = runOnWorker([db, loaded, dataRoot, dimension, stillCurrent, progress] {
        std::vector<ImageRecord> records;
        try {
            records = db->fetchImages(SearchFilter(), 1000000, 0);
        } catch (const std::exception &) {
            // A read error counts as an empty result: the loaded records are taken instead.
        }
        // If loaded is empty as well, total is 0, the loop is skipped and progress is called just
        // once, with (0, 0).
        if (records.empty())
            records.assign(loaded.begin(), loaded.end());
        ThumbnailRun run;
        run.total = static_cast<int>(records.size());
        if (progress)
            progress(0, run.total);
        for (int i = 0; i < run.total; ++i) {
            // The records belong to the library they were read from.
            if (!stillCurrent()) {
                // total keeps the full count and failed covers only the items tried so far, so the
                // two do not tell how far the run came.
                run.stopped = true;
                break;
            }
            if (!ThumbnailService::shared().replaceThumbnail(records[static_cast<size_t>(i)], dataRoot, dimension))
                ++run.failed;
            // With 25 items, i = 0, 10, 20 and 24 pass, which reports 1, 11, 21 and 25 done; the
            // second condition makes the last report reach the total.
            if (progress && (i % 10 == 0 || i == run.total - 1))
                progress(i + 1, run.total);
        }
        return run;
    });
    co_return co_await std::move(regenerating);
}

void clearThumbnailMemoryCache() { ThumbnailService::shared().clearMemoryCache(); }

int taxonomyCategoryCount() { return static_cast<int>(AutoTaggingService::defaultTaxonomy.size()); }

}  // namespace settingsJobs

namespace modelFiles {

ModelDownloadService &sharedDownloadService() { return ModelDownloadService::shared(); }

QObject *object(ModelDownloadService *service) { return service; }

QString folderName() { return QString::fromLatin1(ModelDownloadService::modelFolderName); }

bool isInstalled(const QString &modelsDir) { return ModelDownloadService::isModelInstalled(modelsDir); }

std::optional<QString> installedSize(const QString &modelsDir)
{
    return ModelDownloadService::installedModelSizeString(modelsDir);
}

QString byteCountText(int64_t bytes) { return ModelDownloadService::formatByteCount(bytes); }

int64_t totalDownloadBytes() { return ModelDownloadService::totalDownloadBytes; }

bool isDownloading(const ModelDownloadService *service) { return service && service->isDownloading(); }

QString statusMessage(const ModelDownloadService *service) { return service ? service->statusMessage() : QString(); }

double overallProgress(const ModelDownloadService *service) { return service ? service->overallProgress() : 0; }

QCoro::Task<bool> download(ModelDownloadService *service, QString modelsDir)
{
    if (!service)
        co_return false;
    co_return co_await service->downloadModel(std::move(modelsDir));
}

void cancel(ModelDownloadService *service)
{
    if (service)
        service->cancelDownload();
}

QList<QMetaObject::Connection> watch(ModelDownloadService *service, QObject *receiver, std::function<void()> running,
                                     std::function<void()> display)
{
    if (!service)
        return {};
    // receiver is the context object, so the callbacks run in its thread. The returned handles let
    // a caller disconnect before receiver is destroyed.
    return {
        QObject::connect(service, &ModelDownloadService::isDownloadingChanged, receiver, running),
        QObject::connect(service, &ModelDownloadService::statusMessageChanged, receiver, display),
        QObject::connect(service, &ModelDownloadService::overallProgressChanged, receiver, display),
    };
}

}  // namespace modelFiles

}  // namespace orvalis
