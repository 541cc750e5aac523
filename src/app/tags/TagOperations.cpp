/*
 * Runs tag reads and edits on a worker and hands their outcome back as an awaitable value or
 * result.
 */
#include "app/tags/TagOperations.hpp"

#include "app/AppState.hpp"

namespace orvalis {

TagOperations::TagOperations(std::shared_ptr<DatabaseService> database) : database_(std::move(database)) {}

TagOperations TagOperations::of(const AppState &state) { return TagOperations(state.database()); }

QCoro::Task<OperationValue<QList<TagCount>>> TagOperations::fetchAllTags() const
{
    // The lambda captures the shared pointer and not this, so the task stays valid when the
    // short-lived TagOperations that started it is gone.
    auto reading = valueOnWorker([db = database_] {
        const std::vector<TagCount> tags = db->fetchAllTags();
        return QList<TagCount>(tags.cbegin(), tags.cend());
    });
    co_return co_await std::move(reading);
}

QCoro::Task<OperationValue<int>> TagOperations::renameTag(QString oldTag, QString newTag) const
{
    auto renaming = valueOnWorker([db = database_, oldTag, newTag] { return db->renameTag(oldTag, newTag); });
    co_return co_await std::move(renaming);
}

QCoro::Task<OperationResult> TagOperations::deleteTag(QString tag) const
{
    auto deleting = resultOnWorker([db = database_, tag] { db->deleteTag(tag); });
    co_return co_await std::move(deleting);
}

}  // namespace orvalis
