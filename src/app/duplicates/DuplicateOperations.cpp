/*
 * Carries the duplicate scan and the record reads to worker threads and returns their outcomes as
 * OperationValue. Database and index are shared with the state, while the detection service is
 * only borrowed. The cleanup plan is computed directly on the calling thread from the groups
 * passed in.
 */
#include "app/duplicates/DuplicateOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"

namespace orvalis {

// The service is kept as a plain pointer, so it must outlive this object and each scan started
// from it.
DuplicateOperations::DuplicateOperations(std::shared_ptr<DatabaseService> database,
                                         std::shared_ptr<VectorSearchEngine> vectorEngine,
                                         DuplicateDetectionService &service)
    : database_(std::move(database)),
      vectorEngine_(std::move(vectorEngine)),
      service_(&service)
{
}

DuplicateOperations DuplicateOperations::of(const AppState &state)
{
    return DuplicateOperations(state.database(), state.vectorEngine(), DuplicateDetectionService::shared());
}

int DuplicateOperations::vectorCount() const { return int(vectorEngine_->count()); }

QCoro::Task<OperationValue<std::vector<DuplicateGroup>>> DuplicateOperations::findDuplicates(float threshold,
                                                                                             Progress progress) const
{
    // The shared pointers are copied into the job, so index and database survive until the scan
    // ends even if this object is gone; progress is copied along and must be callable from other
    // threads.
    auto searching = valueOnWorker([service = service_, engine = vectorEngine_, db = database_, threshold, progress] {
        return service->findDuplicates(*engine, *db, threshold, progress);
    });
    co_return co_await std::move(searching);
}

QCoro::Task<OperationValue<std::vector<ImageRecord>>> DuplicateOperations::fetchRecords(std::vector<int64_t> ids) const
{
    auto reading = valueOnWorker([db = database_, ids] { return db->fetchImagesByIds(ids); });
    co_return co_await std::move(reading);
}

DuplicateCleanupPlan DuplicateOperations::cleanupPlan(const QList<DuplicateGroup> &groups,
                                                      const std::optional<QString> &dataRoot, bool filesLeaveLibrary)
{
    return DuplicateDetectionService::computeCleanupPlan(groups, dataRoot, filesLeaveLibrary);
}

}  // namespace orvalis
