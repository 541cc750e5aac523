/*
 * Reads two image records in one worker job and hands the pair back to the awaiting coroutine as
 * an OperationValue.
 */
#include "app/comparison/ComparisonOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"

namespace orvalis {

ComparisonOperations::ComparisonOperations(std::shared_ptr<DatabaseService> database) : database_(std::move(database))
{
}

ComparisonOperations ComparisonOperations::of(const AppState &state) { return ComparisonOperations(state.database()); }

QCoro::Task<OperationValue<ComparisonOperations::RecordPair>> ComparisonOperations::fetchPair(int64_t idA,
                                                                                              int64_t idB) const
{
    // The closure copies the shared pointer and both ids, so the running job keeps the database
    // alive and does not depend on this object.
    auto reading =
        valueOnWorker([db = database_, idA, idB] { return std::make_pair(db->fetchImage(idA), db->fetchImage(idB)); });
    co_return co_await std::move(reading);
}

}  // namespace orvalis
