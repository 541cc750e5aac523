#pragma once

// Pure rules of the application state: which filter narrows the gallery, and how the
// multi-selection resolves to records from the loaded page and the selection cache.

#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"

#include <QList>
#include <QSet>

#include <cstdint>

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

}  // namespace orvalis
