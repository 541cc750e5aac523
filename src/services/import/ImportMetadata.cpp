/*
 * Collects what an import records about a photo or clip: pixel size, date and a picture to work
 * on, and for photos also position, colour and photographer. The image and video readers prefer
 * what the file itself says and fall back to a file date passed in by the caller, which
 * fileCreationDate can supply. Dates leave here as text, not as QDateTime.
 */
#include "services/import/ImportMetadata.hpp"

#include "platform/ImageIO.hpp"
#include "platform/VideoFrames.hpp"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace orvalis::ImportReading {

namespace {

// Anything finer than a millisecond is cut off: 1,999,999 ns counts as 1 ms.
QDateTime fromTimestamp(const struct statx_timestamp &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000);
}

}  // namespace

// Only the first ten characters change, so the colons of the time survive: "2021:05:03 10:20:30"
// becomes "2021-05-03 10:20:30". Shorter text comes back as it is, and nothing checks that the
// text is a date.
QString normalizedExifDate(const QString &text)
{
    if (text.size() < 10)
        return text;
    QString result = text;
    for (qsizetype i = 0; i < 10; ++i) {
        if (result[i] == QLatin1Char(':'))
            result[i] = QLatin1Char('-');
    }
    return result;
}

// Only the last suffix is cut: "Rhein_am_Abend.v2.jpg" gives "Rhein am Abend.v2".
QString title(const QString &fileName)
{
    return QFileInfo(fileName).completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString databaseDateString(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Gives the earlier of birth and modification time, since a copy can be born later than its
// content was last changed: born 2024, modified 2019 gives 2019. The mask is checked because not
// every file system records a birth time.
std::optional<QDateTime> fileCreationDate(const QString &path)
{
    struct statx info {};
    const QByteArray name = QFile::encodeName(path);
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    std::optional<QDateTime> date;
    if (info.stx_mask & STATX_MTIME)
        date = fromTimestamp(info.stx_mtime);
    if (info.stx_mask & STATX_BTIME) {
        const QDateTime birth = fromTimestamp(info.stx_btime);
        if (!date || birth < *date)
            date = birth;
    }
    return date;
}

std::optional<ImportMetadata> readImage(const QString &path, bool withWorkingImage,
                                        const std::optional<QDateTime> &fileDate)
{
    const auto source = ImageSource::open(path);
    if (!source)
        return std::nullopt;
    ImportMetadata metadata;
    if (withWorkingImage) {
        metadata.workingImage = source->decodeThumbnail(kWorkingImageDimension);
        if (metadata.workingImage.isNull())
            metadata.workingImage = source->decodeAsStored();
    }
    if (const auto properties = source->properties()) {
        metadata.width = properties->pixelWidth;
        metadata.height = properties->pixelHeight;
        const int orientation = properties->orientation.value_or(1);
        // Orientations 5 to 8 include a quarter turn, so a stored 4000 x 3000 with orientation 6
        // is recorded as 3000 x 4000. A missing orientation counts as 1, upright.
        if (orientation >= 5 && orientation <= 8)
            std::swap(metadata.width, metadata.height);
        metadata.colored = properties->colorModel != kColorModelGray;
        if (properties->exif && properties->exif->dateTimeOriginal)
            metadata.date = normalizedExifDate(*properties->exif->dateTimeOriginal);
        else if (properties->tiff && properties->tiff->dateTime)
            metadata.date = normalizedExifDate(*properties->tiff->dateTime);
        if (properties->tiff)
            metadata.photographer = properties->tiff->artist;
        if (const auto &gps = properties->gps) {
            // The sign comes from the reference letter: 33.9 with "S" becomes -33.9. Without a
            // letter the hemisphere is unknown and the value stays unset.
            if (gps->latitude && gps->latitudeRef)
                metadata.latitude = *gps->latitudeRef == QLatin1String("S") ? -*gps->latitude : *gps->latitude;
            if (gps->longitude && gps->longitudeRef)
                metadata.longitude = *gps->longitudeRef == QLatin1String("W") ? -*gps->longitude : *gps->longitude;
            metadata.altitude = gps->altitude;
        }
    }
    if (!metadata.date && fileDate)
        metadata.date = databaseDateString(*fileDate);
    return metadata;
}

// Has no failure result, unlike readImage: what the reading lacks is simply not filled in.
ImportMetadata readVideo(const QString &path, const std::optional<QDateTime> &fileDate)
{
    ImportMetadata metadata;
    VideoFrames::Reading reading = VideoFrames::read(path);
    if (reading.displaySize) {
        metadata.width = reading.displaySize->width();
        metadata.height = reading.displaySize->height();
    }
    metadata.poster = reading.poster;
    metadata.workingImage = reading.poster;
    // When the clip was filmed, as its container records it; else when the file was made.
    if (reading.creationTime)
        metadata.date = databaseDateString(*reading.creationTime);
    else if (fileDate)
        metadata.date = databaseDateString(*fileDate);
    return metadata;
}

}  // namespace orvalis::ImportReading
