/*
 * Turns an image file by quarter turns and reports its new display size. rotate() locks the file,
 * reads its properties and then takes one of two paths: types that carry an orientation tag get a
 * lossless copy with a new tag, others are decoded, turned and encoded again. Both paths write to
 * a hidden temporary file beside the original and put it in place as the last step, so a failed
 * write leaves the original as it was. Failures surface as RotationError, naming the path the
 * caller passed.
 */
#include "services/ImageRotationService.hpp"

#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "services/FileRewriteLocks.hpp"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace orvalis {

// message_ is built by errorDescription(), which reads kind_ and path_. Members are initialised in
// the order of their declaration, so those two must be declared before message_.
RotationError::RotationError(Kind kind, QString path)
    : kind_(kind), path_(std::move(path)), message_(errorDescription().toUtf8())
{
}

QString RotationError::errorDescription() const
{
    // The root folder has no name of its own; it is shown as "/".
    QString name = QFileInfo(path_).fileName();
    if (name.isEmpty())
        name = path_;
    return (kind_ == Kind::cannotReadImage ? QStringLiteral("Bild nicht lesbar: ")
                                           : QStringLiteral("Bild nicht schreibbar: "))
        + name;
}

namespace {

// True for formats with more than 8 bits per colour channel, including the 10-bit ones. A format
// missing from the list counts as 8-bit and would lose depth in contextFormats().
bool isDeep(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

// Moves every pixel of source (bytes per pixel `bpp`) to its place after m clockwise turns.
void turnPixels(const QImage &source, QImage &target, int m, int bpp)
{
    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        const uchar *row = source.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            int tx = x;
            int ty = y;
            // In a 3x2 image, one turn takes the top left pixel (0, 0) to (1, 0), the top right of
            // the 2x3 result. The last branch stands for three turns and takes it to (0, 2), the
            // bottom left. m must therefore be 1 to 3, and the target must have swapped sides for
            // 1 and 3.
            if (m == 1) {
                tx = height - 1 - y;
                ty = x;
            } else if (m == 2) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else {
                tx = y;
                ty = width - 1 - x;
            }
            std::memcpy(target.scanLine(ty) + qsizetype(tx) * bpp, row + qsizetype(x) * bpp, bpp);
        }
    }
}

}  // namespace

// Lists the formats to try, closest to the image first. Opaque 16-bit grey gives Grayscale16,
// RGBX64, RGB32 and ARGB32_Premultiplied. Every entry must use whole bytes per pixel, because
// turnPixels() copies pixels bytewise.
std::vector<QImage::Format> ImageRotationService::contextFormats(const QImage &image)
{
    std::vector<QImage::Format> formats;
    const QImage::Format format = image.format();
    const bool opaque = !image.hasAlphaChannel();
    const bool deep = isDeep(format);
    const bool grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    if (opaque && grey)
        formats.push_back(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    if (deep)
        formats.push_back(opaque ? QImage::Format_RGBX64 : QImage::Format_RGBA64_Premultiplied);
    formats.push_back(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    formats.push_back(QImage::Format_ARGB32_Premultiplied);
    return formats;
}

QImage ImageRotationService::rotatedImage(const QImage &image, int quarters)
{
    // Brings any count into 0 to 3, also negative ones, for which C++'s % gives a negative
    // remainder: -1 becomes 3 and 5 becomes 1.
    const int m = ((quarters % 4) + 4) % 4;
    if (m == 0)
        return image;
    const std::vector<QImage::Format> formats = contextFormats(image);
    for (const QImage::Format format : formats) {
        const QImage source = image.convertToFormat(format);
        // A null image here or below, for instance when memory runs out, leads to the next format,
        // which may be smaller.
        if (source.isNull())
            continue;
        const QSize size = m == 2 ? image.size() : image.size().transposed();
        QImage turned(size, format);
        if (turned.isNull())
            continue;
        turnPixels(source, turned, m, source.depth() / 8);
        // Pixels are moved, not converted, so the colour space stays the image's own.
        if (image.colorSpace().isValid())
            turned.setColorSpace(image.colorSpace());
        // A quarter turn swaps the axes, so the horizontal and vertical resolutions change places
        // too; a half turn keeps them.
        turned.setDotsPerMeterX(m == 2 ? image.dotsPerMeterX() : image.dotsPerMeterY());
        turned.setDotsPerMeterY(m == 2 ? image.dotsPerMeterY() : image.dotsPerMeterX());
        return turned;
    }
    // No file path is known at this level, so the error carries "/" in its place.
    throw RotationError::cannotWriteImage(QStringLiteral("/"));
}

ImageRotationService &ImageRotationService::shared()
{
    static ImageRotationService instance;
    return instance;
}

int ImageRotationService::clockwiseTransition(int orientation)
{
    // The orientation after one more clockwise turn. Unmirrored values run 1, 6, 3, 8 and back to
    // 1; mirrored ones 2, 7, 4, 5 and back to 2. Slot 0 serves values outside 1 to 8, which are
    // treated as 1.
    static constexpr int kNext[9] = {6, 6, 7, 8, 5, 2, 3, 4, 1};
    return kNext[orientation >= 1 && orientation <= 8 ? orientation : 0];
}

// Applies single turns one after another: orientation 6 with -1 quarters takes three steps, 3, 8,
// 1, and ends upright.
int ImageRotationService::orientation(int orientation, int quarters)
{
    int result = orientation >= 1 && orientation <= 8 ? orientation : 1;
    for (int i = 0; i < ((quarters % 4) + 4) % 4; ++i)
        result = clockwiseTransition(result);
    return result;
}

bool ImageRotationService::orientationSwapsDimensions(int orientation)
{
    // Orientations 5 to 8 include a quarter turn, so stored width and height swap for display.
    return orientation >= 5 && orientation <= 8;
}

bool ImageRotationService::swapsDimensions(int quarters)
{
    // Comparing with 0 instead of 1 matters for negative counts: -1 % 2 is -1.
    return quarters % 2 != 0;
}

bool ImageRotationService::supportsOrientationMetadata(const QString &typeIdentifier)
{
    return typeIdentifier == ImageType::jpeg || typeIdentifier == ImageType::heic
        || typeIdentifier == ImageType::tiff || typeIdentifier == ImageType::heif;
}

namespace {

// The hidden file beside the original that the turned copy is written to. Rewrites of one
// file are serialised, so the name is never used twice at once.
QString temporaryPathFor(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".rotating"));
}

// Whether a file can be created at the temporary path (the folder may be read-only).
bool canCreate(const QString &temporary)
{
    QFile probe(temporary);
    // On success this leaves an empty file at the temporary path, which the copy or encoder then
    // fills.
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    probe.close();
    return true;
}

// Changes the tag only. The file is written at target, while shownPath is used for errors alone,
// so a user who chose a link sees the name they know.
void rewriteOrientation(const ImageSource &source, int newOrientation, const QString &target,
                        const QString &shownPath)
{
    const QString temporary = temporaryPathFor(target);
    if (!canCreate(temporary))
        throw RotationError::cannotWriteImage(shownPath);
    LosslessCopyOptions options;
    options.orientation = newOrientation;
    if (!copyImageSource(source, temporary, options)) {
        QFile::remove(temporary);
        throw RotationError::cannotWriteImage(shownPath);
    }
    replaceFile(target, temporary);
}

// Decodes, turns and writes the image again, marked upright. The existing orientation is
// applied first, so the file displays as before, turned by the requested quarters.
QSize rewritePixels(const ImageSource &source, int quarters, int existingOrientation,
                    const QString &target, const QString &shownPath)
{
    const QImage stored = source.decodeAsStored();
    if (stored.isNull())
        throw RotationError::cannotReadImage(shownPath);
    // The old orientation goes into the pixels before the turn. Turning the stored pixels directly
    // would give a wrong result for mirrored or already turned images.
    const QImage upright = applyOrientation(stored, existingOrientation);
    const QImage turned = ImageRotationService::rotatedImage(upright, quarters);
    const QString temporary = temporaryPathFor(target);
    if (!canCreate(temporary))
        throw RotationError::cannotWriteImage(shownPath);
    const QString type = source.typeIdentifier().isEmpty() ? ImageType::png : source.typeIdentifier();
    EncodeProperties properties;
    // The pixels are upright now; keeping the old tag would make viewers turn them a second time.
    properties.orientation = 1;
    properties.quality = 1.0;
    // At this point target still holds the original, so its properties have to be used before
    // replaceFile() below.
    properties.propertiesFromPath = target;
    if (!writeImage(turned, temporary, type, properties)) {
        QFile::remove(temporary);
        throw RotationError::cannotWriteImage(shownPath);
    }
    replaceFile(target, temporary);
    return turned.size();
}

}  // namespace

ImageRotationService::Result ImageRotationService::rotate(const QString &path, int quarters) const
{
    // The guard lives until the function returns, so reading the orientation and replacing the
    // file form one step. Otherwise two quick turns could both start from the same orientation,
    // and one would be lost.
    const auto guard = FileRewriteLocks::shared().lock(path);
    // Symbolic links are followed: the file they name is rewritten, in its own folder.
    const QString target = guard.path();
    const auto source = ImageSource::open(target);
    if (!source)
        throw RotationError::cannotReadImage(path);
    const int m = ((quarters % 4) + 4) % 4;
    // Raw files are never written; a read-only file is left as the user marked it.
    if (m != 0 && (ImageType::isRaw(source->typeIdentifier()) || !QFileInfo(target).isWritable()))
        throw RotationError::cannotWriteImage(path);
    const auto properties = source->properties();
    if (!properties || !properties->pixelWidth || !properties->pixelHeight)
        throw RotationError::cannotReadImage(path);
    const int width = *properties->pixelWidth;
    const int height = *properties->pixelHeight;
    const int existing = properties->orientation.value_or(1);
    // Derives the display size from the stored one without decoding: 4000x3000 with orientation 1,
    // turned once, becomes orientation 6 and reports 3000x4000. The flag is true here because the
    // pixels stay untouched, and false after a re-encode.
    const auto displayed = [&](int shownOrientation) {
        return orientationSwapsDimensions(shownOrientation) ? Result{height, width, true}
                                                           : Result{width, height, true};
    };
    if (m == 0)
        return displayed(existing);

    const int turned = orientation(existing, m);
    if (supportsOrientationMetadata(source->typeIdentifier())) {
        rewriteOrientation(*source, turned, target, path);
        return displayed(turned);
    }
    const QSize written = rewritePixels(*source, m, existing, target, path);
    return Result{written.width(), written.height(), false};
}

}  // namespace orvalis
