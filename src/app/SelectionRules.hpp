#pragma once

// Pure rules of the application state: which filter narrows the gallery, and how the
// multi-selection resolves to records from the loaded page and the selection cache.

#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"

#include <QList>
#include <QSet>

#include <cstdint>
#include <optional>

namespace orvalis {

// True when the filter narrows the gallery; the sort order never counts, the trash view does.
bool isFilterActive(const SearchFilter &filter);

// The selected ids as records: the page's copies when all are on the page, otherwise the page's
// and then the cache's copies (the page wins); ids found nowhere are left out.
QList<ImageRecord> resolveSelectedImages(const QList<ImageRecord> &page, const QSet<int64_t> &selectedIds,
                                         const QList<ImageRecord> &cache);

// The focused record replaces its cached copy in place, or is appended.
void putFocusedRecordIntoCache(QList<ImageRecord> &cache, const ImageRecord &focused);

// The cache with the given records stored under their ids (the last of one id wins).
QList<ImageRecord> mergedSelectionCache(const QList<ImageRecord> &cache, const QList<ImageRecord> &records);

// The two halves of the gallery selection: the focused record and the multi-selection.
struct GallerySelection {
    std::optional<ImageRecord> focused;
    QSet<int64_t> ids;
    friend bool operator==(const GallerySelection &, const GallerySelection &) = default;
};

// Plain click on a tile: a selected tile leaves the selection (the focus moves to the first
// remaining selected record only when the tile was focused); any other tile becomes the only one.
GallerySelection plainClick(const GallerySelection &current, const ImageRecord &tile, const QList<ImageRecord> &page,
                            const QList<ImageRecord> &cache);

// Ctrl- or Shift-click: a selected tile leaves as with a plain click; any other tile joins the
// selection and takes the focus.
GallerySelection toggleClick(const GallerySelection &current, const ImageRecord &tile, const QList<ImageRecord> &page,
                             const QList<ImageRecord> &cache);

// Moves the focus by offset along the page (clamped, no wrap) and selects just that record; with
// nothing focused on the page it selects the first record. Nothing for an empty page.
std::optional<GallerySelection> navigated(const GallerySelection &current, const QList<ImageRecord> &page, int offset);

enum class MarkTarget { none, selection, single };

// A mark from a tile's menu: the whole selection when the tile belongs to it, else the tile alone.
MarkTarget cellMarkTarget(const QSet<int64_t> &selectedIds, int64_t tileId);

// A mark by key: the selection when there is one, else the focused record, else nothing.
MarkTarget keyMarkTarget(const QSet<int64_t> &selectedIds, bool hasFocused);

// The ids a tile's person exclusion acts on: the selection when the tile belongs to it, else the tile.
QList<int64_t> exclusionIds(const QSet<int64_t> &selectedIds, int64_t tileId);

}  // namespace orvalis
