#pragma once

// What the tag manager runs against the library: the tags with their counts, renaming (or
// merging into an existing tag) and deleting a tag everywhere. Smart albums that follow a
// rename are AppState::updateSmartAlbums. Main thread; the store runs on a worker thread.

#include "app/OperationValue.hpp"
#include "database/DatabaseService.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace orvalis {

class AppState;

class TagOperations {
public:
    explicit TagOperations(std::shared_ptr<DatabaseService> database);
    static TagOperations of(const AppState &state);

    QCoro::Task<OperationValue<QList<TagCount>>> fetchAllTags() const;
    // The number of items whose tags changed.
    QCoro::Task<OperationValue<int>> renameTag(QString oldTag, QString newTag) const;
    QCoro::Task<OperationResult> deleteTag(QString tag) const;

private:
    std::shared_ptr<DatabaseService> database_;
};

}  // namespace orvalis
