#pragma once

// The export sheet's run: the sheet builds the request, the run works on a worker thread with
// the state's export service.

#include "services/export/ExportService.hpp"

#include <QCoro/QCoroTask>

namespace orvalis {

class AppState;

// Runs the request to its end; progress is called on the worker. Never throws: a run that
// raises gives a failed result whose texts begin "Export fehlgeschlagen: ".
QCoro::Task<ExportResult> runExport(AppState &state, ExportRequest request, ExportService::Progress progress);

}  // namespace orvalis
