#pragma once

// What the duplicates screen runs against the library: the scan for groups, fresh records of
// the groups' images, and the plan of a cleanup. The cleanup itself is
// AppState::batchCleanupDuplicates. Main thread; the work runs on worker threads.

#include "app/OperationValue.hpp"
#include "services/duplicates/DuplicateDetectionService.hpp"

#include <QCoro/QCoroTask>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class AppState;
class DatabaseService;
class VectorSearchEngine;

using DuplicateGroup = DuplicateDetectionService::DuplicateGroup;
using DuplicateCleanupPlan = DuplicateDetectionService::DuplicateCleanupPlan;

class DuplicateOperations {
public:
    DuplicateOperations(std::shared_ptr<DatabaseService> database, std::shared_ptr<VectorSearchEngine> vectorEngine,
                        DuplicateDetectionService &service);
    // Over the state's library and index, with the one detection service.
    static DuplicateOperations of(const AppState &state);

    // The number of vectors in the index the scan searches.
    int vectorCount() const;

    // Progress fractions arrive on the search's threads.
    using Progress = VectorSearchEngine::Progress;
    QCoro::Task<OperationValue<std::vector<DuplicateGroup>>> findDuplicates(float threshold, Progress progress) const;
    // The stored records of the ids that still have a row, trashed ones included.
    QCoro::Task<OperationValue<std::vector<ImageRecord>>> fetchRecords(std::vector<int64_t> ids) const;

    // See DuplicateDetectionService::computeCleanupPlan.
    static DuplicateCleanupPlan cleanupPlan(const QList<DuplicateGroup> &groups, const std::optional<QString> &dataRoot,
                                            bool filesLeaveLibrary = true);

private:
    std::shared_ptr<DatabaseService> database_;
    std::shared_ptr<VectorSearchEngine> vectorEngine_;
    DuplicateDetectionService *service_;
};

}  // namespace orvalis
