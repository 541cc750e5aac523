#include "services/metadata/ImageRotationService.hpp"

#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "platform/PixelTurn.hpp"
#include "services/metadata/FileRewriteLocks.hpp"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvalis {

RotationError::RotationError(Kind kind, QString path)
    : kind_(kind),
      path_(std::move(path)),
      message_(errorDescription().toUtf8())
{
}

QString RotationError::errorDescription() const
{
    // The root folder has no name of its own; it is shown as "/".
    QString name = QFileInfo(path_).fileName();
    if (name.isEmpty())
        name = path_;
    return (kind_ == Kind::cannotReadImage ? QStringLiteral("Bild nicht lesbar: ")
                                           : QStringLiteral("Bild nicht schreibbar: ")) +
           name;
}

std::vector<QImage::Format> ImageRotationService::contextFormats(const QImage &image) { return turnFormats(image); }

QImage ImageRotationService::rotatedImage(const QImage &image, int quarters)
{
    if (((quarters % 4) + 4) % 4 == 0)
        return image;
    QImage turned = turnedPixels(image, quarters);
    if (turned.isNull())
        throw RotationError::cannotWriteImage(QStringLiteral("/"));
    return turned;
}

ImageRotationService &ImageRotationService::shared()
{
    static ImageRotationService instance;
    return instance;
}

int ImageRotationService::clockwiseTransition(int orientation)
{
    static constexpr int kNext[9] = {6, 6, 7, 8, 5, 2, 3, 4, 1};
    return kNext[orientation >= 1 && orientation <= 8 ? orientation : 0];
}

int ImageRotationService::orientation(int orientation, int quarters)
{
    int result = orientation >= 1 && orientation <= 8 ? orientation : 1;
    for (int i = 0; i < ((quarters % 4) + 4) % 4; ++i)
        result = clockwiseTransition(result);
    return result;
}

bool ImageRotationService::orientationSwapsDimensions(int orientation) { return orientation >= 5 && orientation <= 8; }

bool ImageRotationService::swapsDimensions(int quarters) { return quarters % 2 != 0; }

bool ImageRotationService::supportsOrientationMetadata(const QString &typeIdentifier)
{
    return typeIdentifier == ImageType::jpeg || typeIdentifier == ImageType::heic ||
           typeIdentifier == ImageType::tiff || typeIdentifier == ImageType::heif;
}

namespace {

// The hidden file beside the original that the turned copy is written to. Rewrites of one
// file are serialised, so the name is never used twice at once.
QString temporaryPathFor(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".rotating"));
}

// Whether a new file can be created at the temporary path (the folder may be read-only). A
// leftover entry of that name is removed first, never written through.
bool canCreate(const QString &temporary)
{
    QFile::remove(temporary);
    QFile probe(temporary);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    probe.close();
    return true;
}

void rewriteOrientation(const ImageSource &source, int newOrientation, const QString &target, const QString &shownPath)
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
QSize rewritePixels(const ImageSource &source, int quarters, int existingOrientation, const QString &target,
                    const QString &shownPath)
{
    const QImage stored = source.decodeAsStored();
    if (stored.isNull())
        throw RotationError::cannotReadImage(shownPath);
    const QImage upright = applyOrientation(stored, existingOrientation);
    const QImage turned = ImageRotationService::rotatedImage(upright, quarters);
    const QString temporary = temporaryPathFor(target);
    if (!canCreate(temporary))
        throw RotationError::cannotWriteImage(shownPath);
    const QString type = source.typeIdentifier().isEmpty() ? ImageType::png : source.typeIdentifier();
    EncodeProperties properties;
    properties.orientation = 1;
    properties.quality = 1.0;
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
    const auto guard = FileRewriteLocks::shared().lock(path);
    // Symbolic links are followed (callers pass only media files whose real location lies in
    // the library's media area): the file they name is rewritten, in its own folder.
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
    const auto displayed = [&](int shownOrientation) {
        return orientationSwapsDimensions(shownOrientation) ? Result{height, width, true} : Result{width, height, true};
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
