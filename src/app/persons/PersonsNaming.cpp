// Naming and renaming persons.

#include "app/persons/PersonsOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

namespace orvalis {

namespace {

// Runs one write of the store on a worker; a thrown error becomes the failure.
template <typename Fn> QCoro::Task<OperationResult> writeToStore(std::shared_ptr<DatabaseService> db, Fn fn)
{
    try {
        auto writing = runOnWorker([db, fn = std::move(fn)] { fn(*db); });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        co_return OperationResult::failure(localizedDescription(error));
    }
    co_return OperationResult::success();
}

}  // namespace

QCoro::Task<OperationResult> PersonsOperations::nameFaces(std::vector<int64_t> faceIds, QString name)
{
    return writeToStore(state_.database(),
                        [faceIds = std::move(faceIds), name](DatabaseService &db) { db.setPersonName(faceIds, name); });
}

QCoro::Task<OperationResult> PersonsOperations::renamePerson(QString from, QString to)
{
    return writeToStore(state_.database(), [from, to](DatabaseService &db) { db.renamePerson(from, to); });
}

}  // namespace orvalis
