// The library-wide automatic tagging started from the state.

#include "app/AppState.hpp"

#include "services/embedding/AutoTaggingService.hpp"
#include "support/Async.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace orvalis {

QCoro::Task<AutoTagBatchResult> AppState::autoTagLibrary(float threshold, AutoTagProgress progress)
{
    const QPointer<AppState> self(this);
    // The service reports on its own thread; each report is handed to the main thread.
    AutoTaggingService::Progress report;
    if (progress) {
        report = [self, progress](float fraction, const QString &text) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, progress, fraction, text] {
                    if (self)
                        progress(fraction, text);
                },
                Qt::QueuedConnection);
        };
    }
    // Ids read from a library that was switched away from mean other items now.
    const int64_t library = libraryGeneration();
    const std::function<bool()> stillCurrent = libraryStillCurrent();
    auto tagging = runOnWorker([db = database_, dataDirectory = settings_.dataDirectoryPath, threshold, report,
                                stillCurrent] {
        return AutoTaggingService::shared().batchAutoTagLibrary(*db, dataDirectory, threshold, report, stillCurrent);
    });
    const AutoTagBatchResult result = co_await std::move(tagging);
    if (!self || libraryGeneration() != library)
        co_return result;
    // The page first: its own status text would hide the counts.
    co_await reloadFirstPage();
    setStatusMessage(
        QStringLiteral("%1 KI-Tags für %2 Bilder vergeben").arg(result.totalTagsAdded).arg(result.taggedImages));
    co_return result;
}

}  // namespace orvalis
