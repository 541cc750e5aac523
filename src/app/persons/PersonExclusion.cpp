// Taking items away from a person, with the pruning of a gallery that shows that person.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

#include <algorithm>

namespace orvalis {

// The arguments are taken by value because the coroutine suspends while the worker runs, and the
// caller's own copies may be gone by then. The store is changed first. A failed write returns
// before the gallery is touched, so its rows, count and selection stay as they were.
QCoro::Task<OperationResult> AppState::excludeImages(QList<int64_t> ids, QString personName)
{
    if (ids.isEmpty())
        co_return OperationResult::success();
    const auto db = database_;
    const std::vector<int64_t> list(ids.cbegin(), ids.cend());
    int unnamed = 0;
    try {
        // The store gives 0 when closed; that is a failure, not "no face of that person".
        auto removing = runOnWorker([db, personName, list] {
            if (!db->isOpen())
                throw DatabaseError::notOpen();
            return db->removePerson(personName, list);
        });
        unnamed = co_await std::move(removing);
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        setStatusMessage(QStringLiteral("Zuordnung konnte nicht entfernt werden: ") + description);
        co_return OperationResult::failure(description);
    }
    // Tested after the store has answered, so what counts is the filter in force now, not the one
    // at the time of the call. Under another filter the rows stay.
    if (searchFilter_.personName && *searchFilter_.personName == personName) {
        const QSet<int64_t> removed(ids.cbegin(), ids.cend());
        // Goes from the last row down because a removal shifts the rows behind it: when row 3 of 0
        // to 4 goes, the old row 4 becomes 3 and has been checked already, while 2 to 0 keep their
        // numbers.
        for (int row = images_->count() - 1; row >= 0; --row) {
            if (removed.contains(images_->records().at(row).id))
                images_->removeAt(row);
        }
        setFilteredTotalCount(std::max<qint64>(0, filteredTotalCount_ - ids.size()));
        setSelectedImageIds(selectedImageIds_ - removed);
        if (selectedImage_ && removed.contains(selectedImage_->id))
            setSelectedImage(std::nullopt);
        auto counting = refreshTimelineMonthCounts();
        co_await std::move(counting);
    }
    if (unnamed < 1)
        setStatusMessage(QStringLiteral("Auf den gewählten Bildern war „") + personName +
                         QStringLiteral("“ nicht zugeordnet"));
    else
        setStatusMessage(QStringLiteral("%1 Bild(er) aus „").arg(ids.size()) + personName +
                         QStringLiteral("“ entfernt"));
    co_return OperationResult::success();
}

}  // namespace orvalis
