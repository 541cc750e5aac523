#pragma once

// The library jobs of the settings form: the database backup, the thumbnail regeneration and
// the thumbnail memory cache, and the model files with their download. The form reaches the
// store and these services only through here. Main thread unless said otherwise.

#include "app/OperationResult.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;

namespace orvalis {

class AppState;
class ModelDownloadService;

namespace settingsJobs {

// Copies the open database to target on a worker; the failure carries the error's German text.
QCoro::Task<OperationResult> backUpDatabase(AppState &state, QString target);

struct ThumbnailRun {
    int total = 0;
    int failed = 0;
    // The library changed under the run, which then ended early.
    bool stopped = false;
};
// Called on the worker with (items done, items in the run), first with 0, then every tenth
// item and after the last.
using ThumbnailProgress = std::function<void(int64_t done, int64_t total)>;
// Writes every item's thumbnail anew at the settings' size, on a worker: the library's records
// as read now (a read that fails or finds none takes the loaded records). Stops before the first
// write into a library other than the one it began in.
QCoro::Task<ThumbnailRun> regenerateThumbnails(AppState &state, ThumbnailProgress progress);

void clearThumbnailMemoryCache();

// The number of categories the automatic tagging classifies against.
int taxonomyCategoryCount();

}  // namespace settingsJobs

// The model files under a models folder and their download through a download service.
namespace modelFiles {

ModelDownloadService &sharedDownloadService();
// The service as QML binds to it.
QObject *object(ModelDownloadService *service);

QString folderName();
bool isInstalled(const QString &modelsDir);
std::optional<QString> installedSize(const QString &modelsDir);
QString byteCountText(int64_t bytes);
int64_t totalDownloadBytes();

bool isDownloading(const ModelDownloadService *service);
QString statusMessage(const ModelDownloadService *service);
double overallProgress(const ModelDownloadService *service);
// True when every file arrived; a failure's text is the service's error message.
QCoro::Task<bool> download(ModelDownloadService *service, QString modelsDir);
void cancel(ModelDownloadService *service);
// Calls running on each change of the service's download flag and display on each change of
// its status text or progress; the connections go with receiver.
QList<QMetaObject::Connection> watch(ModelDownloadService *service, QObject *receiver, std::function<void()> running,
                                     std::function<void()> display);

}  // namespace modelFiles

}  // namespace orvalis
