/*
 * Supplies record lookups and thumbnail images, leaving the image work to the shared
 * ThumbnailService.
 */
#include "app/gallery/ThumbnailReads.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/import/ThumbnailService.hpp"

namespace orvalis {

std::function<std::optional<ImageRecord>(int64_t id)> storedRecordReader(const AppState &state)
{
    // The closure holds the database pointer rather than the state, so it stays usable after the
    // state is gone. Exceptions end inside it, leaving callers one empty case for both missing and
    // unreadable records.
    return [db = state.database()](int64_t id) -> std::optional<ImageRecord> {
        try {
            return db->fetchImage(id);
        } catch (const std::exception &) {
            // A thumbnail is never reported: the tile shows its placeholder.
            return std::nullopt;
        }
    };
}

QImage loadThumbnail(const ImageRecord &record, const QString &dataRoot, int maxDimension)
{
    return ThumbnailService::shared().loadThumbnail(record, dataRoot, maxDimension);
}

QImage loadStoredThumbnail(const ImageRecord &record, const QString &dataRoot)
{
    return ThumbnailService::shared().storedThumbnail(record, dataRoot);
}

}  // namespace orvalis
