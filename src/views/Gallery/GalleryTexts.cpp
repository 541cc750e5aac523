/*
 * Fills counts and names into fixed German sentences, formats the similarity badge and splits
 * typed tags; the functions keep no state.
 */
#include "views/Gallery/GalleryTexts.hpp"

#include <charconv>

namespace orvalis::GalleryTexts {

QString countText(int64_t loaded, int64_t filteredTotal, int64_t total, bool filterActive)
{
    return QStringLiteral("%1 von %2 Bildern").arg(loaded).arg(filterActive ? filteredTotal : total);
}

QString filterIndicatorText(int64_t loaded, int64_t total)
{
    return QStringLiteral("Filter: %1 von %2").arg(loaded).arg(total);
}

QString trashBannerText(int64_t loaded, int64_t trashed)
{
    return QStringLiteral("Papierkorb (%1 von %2 Bildern) – Bilder hier sind aus der Mediathek ausgeblendet.")
        .arg(loaded)
        .arg(trashed);
}

QString selectionCountText(int64_t selected) { return QStringLiteral("%1 Bilder ausgewählt").arg(selected); }

QString damagedAlbumText(const QString &albumName)
{
    return QStringLiteral("Das Smart-Album „%1“ ist beschädigt: Sein gespeicherter Filter lässt sich nicht lesen. "
                          "Gezeigt werden nur die Bilder, die dem Album direkt zugeordnet sind.")
        .arg(albumName);
}

QString scoreText(float score)
{
    // Room for the largest finite float, which has 39 digits before the point, and a sign.
    char digits[64];
    const float percent = score * 100.0f;
    // std::to_chars ignores the locale and writes no terminating zero, so the length is taken from
    // the end pointer.
    const auto written =
        std::to_chars(digits, digits + sizeof digits, static_cast<double>(percent), std::chars_format::fixed, 0);
    return QString::fromLatin1(digits, written.ptr - digits) + QLatin1Char('%');
}

// Spaces survive: "a, b" gives "a" and " b".
QStringList splitTagInput(const QString &input) { return input.split(QLatin1Char(','), Qt::SkipEmptyParts); }

}  // namespace orvalis::GalleryTexts
