/*
 * Reads, decodes, copies and encodes image files, choosing Qt, libheif or LibRaw by the type
 * detected from the file. An ImageSource is opened by that detection, and its methods then go back
 * to the path for properties, pixels or XMP. Decoding keeps pixels as stored until
 * applyOrientation turns them, except for HEIF thumbnails and in-memory data, where the decoder
 * does the turning. The two writing functions check the request before they remove the
 * destination, and they report failure through their result.
 */
#include "platform/ImageIO.hpp"

#include "platform/Exiv2Metadata.hpp"
#include "platform/HeifDecoder.hpp"
#include "platform/ImageType.hpp"
#include "platform/PngDecoder.hpp"
#include "platform/RawDecoder.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

namespace orvalis {

namespace {

// Qt takes its limit in megabytes, hence the shift from bytes. A result of 0 would switch Qt's
// limit off, so kMaxDecodedBytes must stay at one mebibyte or more.
constexpr int kAllocationLimitMegabytes = int(kMaxDecodedBytes >> 20);

// The Qt image plugin for a type, empty when Qt does not decode it.
QByteArray qtFormat(const QString &type)
{
    if (type == ImageType::jpeg)
        return "jpeg";
    if (type == ImageType::png)
        return "png";
    if (type == ImageType::tiff)
        return "tiff";
    if (type == ImageType::webp)
        return "webp";
    // An empty answer sends the callers on to their HEIF and raw branches, so this mapping also
    // decides which types go through Qt.
    return {};
}

// A reader that decodes by content, never by the file's name.
std::unique_ptr<QImageReader> openReader(const QString &path, const QByteArray &format)
{
    auto reader = std::make_unique<QImageReader>(path, format);
    // Switched on, this would make Qt ignore the format given above and pick a plugin itself.
    reader->setDecideFormatFromContent(false);
    // Size and pixels must both stay as stored: decodeThumbnail applies the orientation
    // afterwards, and a reader that had already done so would turn the image twice.
    reader->setAutoTransform(false);
    reader->setAllocationLimit(kAllocationLimitMegabytes);
    return reader;
}

// Counts four bytes per pixel. The product is taken in 64 bits because 40000 by 40000 pixels
// already need 6.4 billion bytes, more than an int holds.
bool fitsDecodeLimit(QSize size)
{
    return size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() * 4 <= kMaxDecodedBytes;
}

// A maxPixelSize of 0 asks for full size. The decode limit is checked against the full stored
// size, even when a small result is wanted. When the reader cannot tell the size beforehand, only
// its allocation limit applies and the result comes back unscaled, which is why decodeThumbnail
// still passes it through scaledDown.
QImage decodeWithQt(const QString &path, const QByteArray &format, int maxPixelSize)
{
    auto reader = openReader(path, format);
    const QSize size = reader->size();
    if (size.isValid() && !fitsDecodeLimit(size))
        return {};
    if (maxPixelSize > 0 && size.isValid()) {
        const QSize target = boundedSize(size, maxPixelSize);
        if (target != size) {
            // Qt's PNG reader holds the whole image before it scales; this one only rows of it.
            if (format == "png") {
                // A null result is not final: the reader below then does the scaling.
                if (QImage scaled = PngDecoder::decodeScaled(path, target); !scaled.isNull())
                    return scaled;
            }
            reader->setScaledSize(target);
        }
    }
    QImage image;
    if (!reader->read(&image) || image.isNull())
        return {};
    return image;
}

QImage scaledDown(const QImage &image, int maxPixelSize)
{
    if (image.isNull() || maxPixelSize <= 0)
        return image;
    const QSize target = boundedSize(image.size(), maxPixelSize);
    if (target == image.size())
        return image;
    // The target already has the right proportions, so the aspect ratio need not be worked out
    // again.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Missing, failed or out-of-range values all become 1, which leaves the image unturned.
int orientationOf(const ImageSource &source)
{
    const auto properties = source.properties();
    const int orientation = properties ? properties->orientation.value_or(1) : 1;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// What LibRaw read of a raw file, where exiv2 gave nothing of it (exiv2 refuses files whose
// last box runs past their end, as in a copy cut short).
void addRawMetadata(ImageProperties &properties, const RawDecoder::Info &info)
{
    // Either date counts as known, so LibRaw's capture date is added only when both are missing
    // and never competes with one that exiv2 found.
    const bool dated =
        (properties.exif && properties.exif->dateTimeOriginal) || (properties.tiff && properties.tiff->dateTime);
    if (!dated && info.captureDate) {
        if (!properties.exif)
            properties.exif = ExifProperties{};
        properties.exif->dateTimeOriginal = info.captureDate;
    }
    if (info.artist && !(properties.tiff && properties.tiff->artist)) {
        if (!properties.tiff)
            properties.tiff = TiffProperties{};
        properties.tiff->artist = info.artist;
    }
    if (info.position && !properties.gps)
        properties.gps = info.position;
}

}  // namespace

// Shrinks but never enlarges: 6000 by 4000 bounded to 1000 gives 1000 by 667. The floor of 1 keeps
// very thin images from vanishing, as 5000 by 1 bounded to 100 would otherwise round to a height
// of 0.
QSize boundedSize(QSize size, int maxPixelSize)
{
    if (maxPixelSize <= 0 || size.isEmpty())
        return size;
    const int longer = qMax(size.width(), size.height());
    if (longer <= maxPixelSize)
        return size;
    const double scale = double(maxPixelSize) / double(longer);
    return QSize(qMax(1, qRound(size.width() * scale)), qMax(1, qRound(size.height() * scale)));
}

// Turns stored pixels upright for an EXIF orientation; 1 and unknown values return the image
// unchanged. Values 5 to 8 swap width and height. For 5 and 7 the mirror must come before the
// turn, since the opposite order would exchange their results.
QImage applyOrientation(const QImage &image, int orientation)
{
    if (image.isNull())
        return image;
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

// Only the type is detected here, so a source that opens can still fail in any later call.
std::optional<ImageSource> ImageSource::open(const QString &path)
{
    QString type = ImageType::detect(path);
    if (type.isEmpty())
        return std::nullopt;
    return ImageSource(path, std::move(type));
}

// Gives the size as stored, before orientation. In the HEIF and raw branches the order matters:
// exiv2 fills the structure first, then the decoder's size and orientation overwrite what it
// found.
std::optional<ImageProperties> ImageSource::properties() const
{
    ImageProperties properties;
    properties.colorModel = kColorModelRgb;
    if (const QByteArray format = qtFormat(type_); !format.isEmpty()) {
        auto reader = openReader(path_, format);
        const QSize size = reader->size();
        if (!size.isValid() || size.isEmpty())
            return std::nullopt;
        properties.pixelWidth = size.width();
        properties.pixelHeight = size.height();
        const QImage::Format pixelFormat = reader->imageFormat();
        if (pixelFormat == QImage::Format_Grayscale8 || pixelFormat == QImage::Format_Grayscale16)
            properties.colorModel = kColorModelGray;
        properties.hasAlpha = QImage::toPixelFormat(pixelFormat).alphaUsage() == QPixelFormat::UsesAlpha;
        // The result is ignored because the size is already known; an image without metadata still
        // has properties.
        Exiv2Metadata::readProperties(path_, properties);
    } else if (ImageType::isHeif(type_)) {
        const auto info = HeifDecoder::readInfo(path_);
        if (!info)
            return std::nullopt;
        Exiv2Metadata::readProperties(path_, properties);
        properties.pixelWidth = info->width;
        properties.pixelHeight = info->height;
        properties.hasAlpha = info->hasAlpha;
        // The rotation and mirror properties decide how a HEIF image displays.
        properties.orientation = info->orientation;
    } else if (ImageType::isRaw(type_)) {
        // The metadata does not depend on LibRaw reading the raw data: without it the size
        // and orientation come from the EXIF.
        const bool hasMetadata = Exiv2Metadata::readProperties(path_, properties);
        if (const auto info = RawDecoder::readInfo(path_)) {
            properties.pixelWidth = info->width;
            properties.pixelHeight = info->height;
            properties.orientation = info->orientation;
            // Runs after exiv2 because it only fills the gaps left there.
            addRawMetadata(properties, *info);
        } else if (!hasMetadata) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return properties;
}

// The pixels come back unturned, so a caller needs the orientation from properties() to show them
// upright.
QImage ImageSource::decodeAsStored() const
{
    if (const QByteArray format = qtFormat(type_); !format.isEmpty())
        return decodeWithQt(path_, format, 0);
    if (ImageType::isHeif(type_))
        return HeifDecoder::decode(path_, false);
    if (ImageType::isRaw(type_))
        return RawDecoder::decode(path_, 0);
    return {};
}

// Scales before turning, so fewer pixels have to be moved; a quarter turn leaves the longer side
// as long as it was, so the bound still holds.
QImage ImageSource::decodeThumbnail(int maxPixelSize) const
{
    if (const QByteArray format = qtFormat(type_); !format.isEmpty()) {
        const QImage stored = decodeWithQt(path_, format, maxPixelSize);
        if (stored.isNull())
            return {};
        return applyOrientation(scaledDown(stored, maxPixelSize), orientationOf(*this));
    }
    // The decoder has already applied the rotation and mirror, so applyOrientation must not follow
    // here.
    if (ImageType::isHeif(type_))
        return scaledDown(HeifDecoder::decode(path_, true), maxPixelSize);
    if (ImageType::isRaw(type_)) {
        const auto info = RawDecoder::readInfo(path_);
        if (!info)
            return {};
        const QImage stored = RawDecoder::decode(path_, maxPixelSize);
        return applyOrientation(scaledDown(stored, maxPixelSize), info->orientation);
    }
    return {};
}

// Works from the bytes alone: Qt finds the format in the content and applies the orientation
// itself, so the result is already upright.
QImage decodeImageData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kAllocationLimitMegabytes);
    const QSize size = reader.size();
    if (size.isValid() && !fitsDecodeLimit(size))
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return image;
}

XmpMetadata ImageSource::metadata() const { return Exiv2Metadata::readXmp(path_); }

namespace {

// Whether exiv2 can write the metadata of this type.
bool metadataWritable(const QString &type)
{
    return type == ImageType::jpeg || type == ImageType::png || type == ImageType::tiff || type == ImageType::webp;
}

// Whether two paths name the same file (the destination is removed before it is written).
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.absoluteFilePath() == second.absoluteFilePath())
        return true;
    // Resolving links catches two spellings of one file. Both must exist, since the canonical path
    // of a missing file is empty and two missing files would compare equal.
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite, so an earlier file has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

}  // namespace

// Changes orientation and XMP without decoding the pixels. Requests that cannot be met are refused
// before the destination is touched; after that, an earlier file there is gone even if the copy
// fails.
bool copyImageSource(const ImageSource &source, const QString &destinationPath, const LosslessCopyOptions &options)
{
    if (options.orientation && (*options.orientation < 1 || *options.orientation > 8))
        return false;
    if (sameFile(source.path(), destinationPath))
        return false;
    // HEIC/HEIF turn through their rotation and mirror properties; their XMP is not written here.
    if (ImageType::isHeif(source.typeIdentifier())) {
        // Fails instead of silently dropping the XMP, and also when no orientation is given.
        if (!options.orientation || options.metadata)
            return false;
        QFile::remove(destinationPath);
        return HeifDecoder::writeOrientation(source.path(), destinationPath, *options.orientation);
    }
    if (!metadataWritable(source.typeIdentifier()))
        return false;
    if (!copyFile(source.path(), destinationPath))
        return false;
    bool written = true;
    // Each step runs only if the one before succeeded; with neither option set, the result is a
    // plain copy.
    if (options.orientation)
        written = Exiv2Metadata::writeOrientation(destinationPath, *options.orientation);
    if (written && options.metadata)
        written = Exiv2Metadata::writeXmp(destinationPath, *options.metadata, options.mergeMetadata);
    // A copy that exiv2 left unreadable as its own type counts as failed.
    if (written && ImageType::detect(destinationPath) != source.typeIdentifier())
        written = false;
    if (!written)
        QFile::remove(destinationPath);
    return written;
}

// Stores the pixels as given and records the orientation beside them, so the caller must not have
// turned them already.
bool writeImage(const QImage &image, const QString &destinationPath, const QString &type,
                const EncodeProperties &properties)
{
    if (image.isNull() || ImageType::isRaw(type))
        return false;
    // The destination is removed before the properties are copied, so reading them from that same
    // file would find nothing.
    if (properties.propertiesFromPath && sameFile(*properties.propertiesFromPath, destinationPath))
        return false;
    const int orientation = properties.orientation >= 1 && properties.orientation <= 8 ? properties.orientation : 1;
    QFile::remove(destinationPath);
    bool written = false;
    if (ImageType::isHeif(type)) {
        written = HeifDecoder::encode(image, destinationPath, properties.quality, orientation);
    } else if (const QByteArray format = qtFormat(type); !format.isEmpty()) {
        QImageWriter writer(destinationPath, format);
        // Maps 0 to 1 onto Qt's 0 to 100 scale: 0.85 becomes 85, and 1.2 is held at 100.
        writer.setQuality(qBound(0, qRound(properties.quality * 100), 100));
        written = writer.write(image);
        // Called even without a source path, because the orientation is also passed on here.
        if (written)
            written = Exiv2Metadata::copyProperties(properties.propertiesFromPath.value_or(QString()), destinationPath,
                                                    orientation);
    }
    if (!written)
        QFile::remove(destinationPath);
    return written;
}

}  // namespace orvalis
