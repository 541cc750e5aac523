/*
 * Turns image and album records into plain maps and lists that QML can read. The map for one tile
 * also asks thumbnailSource for its image url, so a changed update time reaches the tile as a
 * different url. No state is kept between calls; each result is built from the arguments alone.
 */
#include "views/Common/ThumbnailCellData.hpp"

#include <QUrl>

namespace orvalis {

QString thumbnailSource(const ImageRecord &record)
{
    // In the form QML gives back for the url, so that the tile can compare what it shows.
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QStringLiteral("thumbnail"));
    // A record with id 7 and no update time gives the path "/7/": the last segment is then empty,
    // not left out.
    url.setPath(QLatin1Char('/') + QString::number(record.id) + QLatin1Char('/') +
                record.updatedAt.value_or(QString()));
    return url.toString();
}

QVariantMap thumbnailCellData(const ImageRecord &record)
{
    // Without a label both label keys stay in the map, holding an empty string and an invalid
    // QColor.
    const auto label = record.colorLabelEnum();
    // An unset flag counts as 0, and the map lets only 1 and -1 through, so a stored 5 also
    // reaches the tile as 0.
    const int pick = record.pickFlag.value_or(0);
    return {
        {QStringLiteral("record"), QVariant::fromValue(record)},
        {QStringLiteral("id"), QVariant::fromValue<qint64>(record.id)},
        {QStringLiteral("filename"), record.filename},
        {QStringLiteral("displayTitle"), record.displayTitle()},
        {QStringLiteral("date"), record.date.value_or(QString())},
        {QStringLiteral("tags"), record.tags.value_or(QString())},
        {QStringLiteral("tagCount"), record.tagList().size()},
        {QStringLiteral("rating"), record.rating},
        {QStringLiteral("isFavorite"), record.isFavorite},
        {QStringLiteral("isTrashed"), record.isTrashed()},
        {QStringLiteral("pickFlag"), (pick == 1 || pick == -1) ? pick : 0},
        {QStringLiteral("colorLabel"), label ? ColorLabels::rawValue(*label) : QString()},
        {QStringLiteral("colorLabelColor"), label ? ColorLabels::displayColor(*label) : QColor()},
        {QStringLiteral("isVideo"), record.isVideo()},
        {QStringLiteral("hasCoordinate"), record.hasCoordinate()},
        {QStringLiteral("thumbnailSource"), thumbnailSource(record)},
    };
}

QVariantList albumChoices(const QList<AlbumRecord> &albums)
{
    QVariantList choices;
    for (const AlbumRecord &album : albums)
        choices.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(album.id)},
                                   {QStringLiteral("name"), album.name}});
    return choices;
}

}  // namespace orvalis
