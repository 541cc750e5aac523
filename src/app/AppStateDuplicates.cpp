// Duplicate cleanup: chosen duplicates deleted for good, with their files and traces in the state.

#include "app/AppState.hpp"

#include <algorithm>

namespace orvalis {

// Deletes the chosen records through deletePermanently and, once that has finished, brings the
// loaded state, total count and status text into line. If the deletion throws, the loaded state
// and count stay as they were and 0 is returned.
QCoro::Task<int> AppState::batchCleanupDuplicates(QList<ImageRecord> records, bool moveToTrash)
{
    if (records.isEmpty())
        co_return 0;
    std::vector<int64_t> ids;
    QSet<int64_t> idSet;
    for (const ImageRecord &r : records) {
        ids.push_back(r.id);
        idSet.insert(r.id);
    }
    try {
        auto deleting = deletePermanently(std::move(ids), records, moveToTrash);
        co_await std::move(deleting);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Fehler beim Bereinigen der Duplikate: ") + localizedDescription(error));
        co_return 0;
    }
    removeFromLoadedState(idSet, false);
    const int n = static_cast<int>(records.size());
    // The count stops at zero: a total of 3 with 5 records gives 0, not -2.
    setTotalImageCount(std::max<qint64>(0, totalImageCount_ - n));
    setStatusMessage(QStringLiteral("%1 Duplikate bereinigt").arg(n) +
                     (moveToTrash ? QStringLiteral(" (Dateien im Papierkorb)") : QString()));
    co_return n;
}

}  // namespace orvalis
