#include "app/SelectionRules.hpp"

#include <QHash>

namespace orvalis {

bool isFilterActive(const SearchFilter &f)
{
    return !f.query.trimmed().isEmpty() || f.selectedTag || f.selectedLocation || f.selectedPhotographer ||
           f.onlyColored || f.onlyGeolocated || f.onlyUntagged || f.onlyFavorites || f.minRating || f.albumId ||
           f.collectionId || f.orientation != SearchFilter::OrientationFilter::all ||
           (f.minPixelCount && *f.minPixelCount >= 1) || (f.minWidth && *f.minWidth >= 1) ||
           (f.minHeight && *f.minHeight >= 1) || f.startDate || f.endDate || f.colorLabel || f.pickFlag ||
           (f.personName && !f.personName->isEmpty()) || f.isTrashView;
}

QList<ImageRecord> resolveSelectedImages(const QList<ImageRecord> &page, const QSet<int64_t> &selectedIds,
                                         const QList<ImageRecord> &cache)
{
    if (selectedIds.isEmpty())
        return {};
    QList<ImageRecord> pageMatches;
    for (const ImageRecord &record : page) {
        if (selectedIds.contains(record.id))
            pageMatches.append(record);
    }
    if (!pageMatches.isEmpty() && pageMatches.size() == selectedIds.size())
        return pageMatches;

    QHash<int64_t, const ImageRecord *> byId;
    for (const ImageRecord &record : pageMatches)
        if (!byId.contains(record.id))
            byId.insert(record.id, &record);
    for (const ImageRecord &record : cache) {
        if (selectedIds.contains(record.id) && !byId.contains(record.id))
            byId.insert(record.id, &record);
    }
    QList<ImageRecord> result;
    for (int64_t id : selectedIds) {
        if (auto it = byId.constFind(id); it != byId.constEnd())
            result.append(**it);
    }
    return result;
}

void putFocusedRecordIntoCache(QList<ImageRecord> &cache, const ImageRecord &focused)
{
    for (ImageRecord &cached : cache) {
        if (cached.id == focused.id) {
            cached = focused;
            return;
        }
    }
    cache.append(focused);
}

QList<ImageRecord> mergedSelectionCache(const QList<ImageRecord> &cache, const QList<ImageRecord> &records)
{
    QHash<int64_t, ImageRecord> byId;
    for (const ImageRecord &record : cache)
        byId.insert(record.id, record);
    for (const ImageRecord &record : records)
        byId.insert(record.id, record);
    return byId.values();
}

}  // namespace orvalis
