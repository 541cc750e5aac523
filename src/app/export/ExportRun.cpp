/*
 * Runs one export on a worker and turns an exception into an ordinary failed result, so the
 * awaiting caller has a single path to handle.
 */
#include "app/export/ExportRun.hpp"

#include "app/AppState.hpp"
#include "support/Async.hpp"

namespace orvalis {

QCoro::Task<ExportResult> runExport(AppState &state, ExportRequest request, ExportService::Progress progress)
{
    const std::shared_ptr<const ExportService> service = state.exportService();
    ExportResult result;
    try {
        // Request and progress move into the closure, which also shares the service, so the job
        // owns everything it uses.
        auto running = runOnWorker([service, request = std::move(request), progress = std::move(progress)] {
            return service->run(request, progress);
        });
        result = co_await std::move(running);
    } catch (const std::exception &error) {
        result.success = false;
        result.resultMessage = QStringLiteral("Export fehlgeschlagen: ") + QString::fromUtf8(error.what());
        result.statusMessage = result.resultMessage;
    }
    co_return result;
}

}  // namespace orvalis
