#pragma once

// The gallery's German texts built from counts and names, and the splitting of typed tag lists.
// Numbers are plain integers; the nouns keep their plural form for every number.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace orvalis::GalleryTexts {

// "loaded von total Bildern"; the total is the filtered count while a filter is active.
QString countText(int64_t loaded, int64_t filteredTotal, int64_t total, bool filterActive);
QString filterIndicatorText(int64_t loaded, int64_t total);
QString trashBannerText(int64_t loaded, int64_t trashed);
QString selectionCountText(int64_t selected);
// The banner over a smart album whose stored filter cannot be read.
QString damagedAlbumText(const QString &albumName);
// The similarity badge: score × 100 with no decimals and a percent sign, rounded as printf's
// "%.0f" rounds (a tie goes to the even number: 0.125 gives "12%").
QString scoreText(float score);

// Pieces between commas, exactly as typed; empty pieces are dropped.
QStringList splitTagInput(const QString &input);

}  // namespace orvalis::GalleryTexts
