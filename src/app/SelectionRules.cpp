/*
 * Works out the gallery's selection as plain values: the click and navigation functions take the
 * current selection and return the next one, changing nothing themselves. A selection is a set of
 * ids plus a focused record. Selected ids may lie outside the loaded page, so their records are
 * looked up in the page first and then in a cache. The mark and exclusion rules decide whether an
 * action covers the selection or one tile.
 */
#include "app/SelectionRules.hpp"

#include <QHash>

#include <algorithm>

namespace orvalis {

bool isFilterActive(const SearchFilter &f)
{
    // Minimum sizes below 1 and an empty person name exclude nothing and so do not count as
    // active; a query of blanks does not count either.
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
    // When the page holds the whole selection, the result keeps the page's order. Otherwise it
    // follows the QSet, whose order is unspecified.
    if (!pageMatches.isEmpty() && pageMatches.size() == selectedIds.size())
        return pageMatches;

    QHash<int64_t, const ImageRecord *> byId;
    // Page records go in first and the cache only fills gaps, so the page's version of a record
    // wins. The map points into pageMatches and cache, which must stay unchanged until the records
    // are copied out below.
    for (const ImageRecord &record : pageMatches)
        if (!byId.contains(record.id))
            byId.insert(record.id, &record);
    for (const ImageRecord &record : cache) {
        if (selectedIds.contains(record.id) && !byId.contains(record.id))
            byId.insert(record.id, &record);
    }
    QList<ImageRecord> result;
    for (int64_t id : selectedIds) {
        // Ids found in neither list are left out, so the result can be shorter than the selection.
        if (auto it = byId.constFind(id); it != byId.constEnd())
            result.append(**it);
    }
    return result;
}

void putFocusedRecordIntoCache(QList<ImageRecord> &cache, const ImageRecord &focused)
{
    // Overwriting in place keeps the record's position and avoids a second entry for its id.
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
    // Inserting after the cache lets the newer records replace cached ones with the same id. The
    // order of the returned list is unspecified.
    for (const ImageRecord &record : records)
        byId.insert(record.id, record);
    return byId.values();
}

namespace {

GallerySelection withoutTile(const GallerySelection &current, const ImageRecord &tile, const QList<ImageRecord> &page,
                             const QList<ImageRecord> &cache)
{
    GallerySelection next = current;
    next.ids.remove(tile.id);
    // The focus moves only if the removed tile had it, to the first remaining record that can be
    // resolved. It ends up empty when none can be, even if ids are left.
    if (current.focused && current.focused->id == tile.id) {
        const QList<ImageRecord> remaining = resolveSelectedImages(page, next.ids, cache);
        next.focused = remaining.isEmpty() ? std::nullopt : std::optional<ImageRecord>(remaining.first());
    }
    return next;
}

}  // namespace

GallerySelection plainClick(const GallerySelection &current, const ImageRecord &tile, const QList<ImageRecord> &page,
                            const QList<ImageRecord> &cache)
{
    // Clicking a selected tile takes out that tile alone: with 1, 2 and 3 selected, a click on 2
    // leaves 1 and 3. Clicking any other tile replaces the selection.
    if (current.ids.contains(tile.id))
        return withoutTile(current, tile, page, cache);
    return GallerySelection{tile, {tile.id}};
}

GallerySelection toggleClick(const GallerySelection &current, const ImageRecord &tile, const QList<ImageRecord> &page,
                             const QList<ImageRecord> &cache)
{
    if (current.ids.contains(tile.id))
        return withoutTile(current, tile, page, cache);
    GallerySelection next = current;
    next.ids.insert(tile.id);
    next.focused = tile;
    return next;
}

std::optional<GallerySelection> navigated(const GallerySelection &current, const QList<ImageRecord> &page, int offset)
{
    if (page.isEmpty())
        return std::nullopt;
    // Without a focused record on this page the first record is taken, whatever the offset.
    qsizetype index = 0;
    if (current.focused) {
        for (qsizetype i = 0; i < page.size(); ++i) {
            if (page.at(i).id == current.focused->id) {
                // Stops at the ends instead of wrapping: in a page of 10, index 8 with offset 5
                // gives 9.
                index = std::clamp<qsizetype>(i + offset, 0, page.size() - 1);
                break;
            }
        }
    }
    const ImageRecord &record = page.at(index);
    return GallerySelection{record, {record.id}};
}

MarkTarget cellMarkTarget(const QSet<int64_t> &selectedIds, int64_t tileId)
{
    // Marking a tile inside the selection covers the whole selection; a tile outside it is marked
    // alone and the selection is ignored.
    return selectedIds.contains(tileId) ? MarkTarget::selection : MarkTarget::single;
}

MarkTarget keyMarkTarget(const QSet<int64_t> &selectedIds, bool hasFocused)
{
    // A key press has no tile under it, so the selection comes first and the focused record is the
    // fallback.
    if (!selectedIds.isEmpty())
        return MarkTarget::selection;
    return hasFocused ? MarkTarget::single : MarkTarget::none;
}

QList<int64_t> exclusionIds(const QSet<int64_t> &selectedIds, int64_t tileId)
{
    if (selectedIds.contains(tileId))
        return QList<int64_t>(selectedIds.cbegin(), selectedIds.cend());
    return {tileId};
}

}  // namespace orvalis
