#include "services/metadata/ExifWriterService.hpp"

#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "services/metadata/FileRewriteLocks.hpp"
#include "support/Numbers.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>

namespace orvalis {

namespace {

QString descriptionFor(ExifWriterError::Code code, const QString &path)
{
    switch (code) {
    case ExifWriterError::notWritable:
        return QStringLiteral("Datei ist schreibgeschützt: ") + QFileInfo(path).fileName();
    case ExifWriterError::cannotOpenSource:
        return QStringLiteral("ImageSource konnte nicht geöffnet werden.");
    case ExifWriterError::unknownType:
        return QStringLiteral("Unbekannter Bildtyp.");
    case ExifWriterError::cannotCreateDestination:
        return QStringLiteral("Konnte temporäre Ausgabedatei nicht erstellen.");
    case ExifWriterError::copyFailed:
        return QStringLiteral("Kopieren der ImageSource fehlgeschlagen.");
    }
    return {};
}

bool hasText(const std::optional<QString> &value) { return value && !value->isEmpty(); }

// The record's values at their XMP paths, in the order they are set.
XmpMetadata metadataFor(const ImageRecord &record)
{
    XmpMetadata metadata;
    metadata.setValue(QStringLiteral("xmp:Rating"), numbers::format(static_cast<long long>(record.rating)));
    if (hasText(record.title))
        metadata.setValue(QStringLiteral("dc:title"), *record.title);
    // A present description decides, even when empty; only an absent one falls back.
    const std::optional<QString> &description = record.description ? record.description : record.caption;
    if (hasText(description))
        metadata.setValue(QStringLiteral("dc:description"), *description);
    if (hasText(record.photographer)) {
        metadata.setValue(QStringLiteral("dc:creator"), *record.photographer);
        metadata.setValue(QStringLiteral("dc:rights"), QStringLiteral("© ") + *record.photographer);
    }
    const QStringList tags = record.tagList();
    if (!tags.isEmpty())
        metadata.setValue(QStringLiteral("dc:subject"), tags);
    if (record.latitude && record.longitude) {
        const QString latitude = ExifWriterService::xmpCoordinate(*record.latitude, u'N', u'S');
        const QString longitude = ExifWriterService::xmpCoordinate(*record.longitude, u'E', u'W');
        if (!latitude.isEmpty() && !longitude.isEmpty()) {
            metadata.setValue(QStringLiteral("exif:GPSLatitude"), latitude);
            metadata.setValue(QStringLiteral("exif:GPSLongitude"), longitude);
            metadata.setValue(QStringLiteral("exif:GPSVersionID"), QStringLiteral("2.2.0.0"));
        }
    }
    return metadata;
}

}  // namespace

ExifWriterError::ExifWriterError(Code code, const QString &path)
    : code_(code),
      description_(descriptionFor(code, path)),
      message_(description_.toUtf8())
{
}

ExifWriterService &ExifWriterService::shared()
{
    static ExifWriterService instance;
    return instance;
}

bool ExifWriterService::isSupported(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") ||
           extension == QLatin1String("tif") || extension == QLatin1String("tiff");
}

QString ExifWriterService::xmpCoordinate(double value, QChar positive, QChar negative)
{
    // Beyond any coordinate; keeps the degrees within an integer.
    constexpr double kLargest = 1e9;
    if (!std::isfinite(value) || std::fabs(value) >= kLargest)
        return {};
    const double magnitude = std::fabs(value);
    long long degrees = static_cast<long long>(magnitude);
    QString minutes = numbers::formatFixed((magnitude - double(degrees)) * 60.0, 6);
    // Just below a whole degree the minutes round up to 60: carry them into the degrees.
    if (minutes.startsWith(QLatin1String("60"))) {
        ++degrees;
        minutes = QStringLiteral("0.000000");
    }
    return numbers::format(degrees) + QLatin1Char(',') + minutes + (value >= 0 ? positive : negative);
}

bool ExifWriterService::writeMetadata(const QString &path, const ImageRecord &record) const
{
    if (!isSupported(path))
        return false;
    const auto guard = FileRewriteLocks::shared().lock(path);
    const QFileInfo info(path);
    // A file that is gone cannot be opened; only an existing one can be read-only.
    if (!info.exists())
        throw ExifWriterError(ExifWriterError::cannotOpenSource, path);
    if (!info.isWritable())
        throw ExifWriterError(ExifWriterError::notWritable, path);
    // Symbolic links are followed (callers pass only media files whose real location lies in
    // the library's media area): the file they name is rewritten, in its own folder.
    const QString target = guard.path();

    const auto source = ImageSource::open(target);
    if (!source)
        throw ExifWriterError(ExifWriterError::cannotOpenSource, path);
    if (source->typeIdentifier().isEmpty())
        throw ExifWriterError(ExifWriterError::unknownType, path);
    // Raw files are never rewritten: their layout would not survive a TIFF write.
    if (ImageType::isRaw(source->typeIdentifier()))
        throw ExifWriterError(ExifWriterError::copyFailed, path);

    const XmpMetadata metadata = metadataFor(record);

    const QFileInfo targetInfo(target);
    const QString temporary =
        targetInfo.dir().filePath(QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                  QLatin1Char('_') + targetInfo.fileName());
    {
        QFile probe(temporary);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw ExifWriterError(ExifWriterError::cannotCreateDestination, path);
    }

    LosslessCopyOptions options;
    options.metadata = metadata;
    options.mergeMetadata = true;
    if (!copyImageSource(*source, temporary, options)) {
        QFile::remove(temporary);
        throw ExifWriterError(ExifWriterError::copyFailed, path);
    }
    replaceFile(target, temporary);
    return true;
}

}  // namespace orvalis
