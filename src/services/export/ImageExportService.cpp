/*
 * Turns one picture into a JPEG, or copies one video, at the destination the caller names.
 * exportImage picks the route by file extension: a video goes to copyFile and the options have no
 * effect on it, while a picture is decoded, bounded in size if asked, passed through
 * applyWatermark if asked and handed to writeJpeg. Both routes compare source and destination
 * before they write, and both write through an AtomicFile whose commit is the last step. The
 * watermark is placed by watermarkLayout, which applyWatermark itself calls, so a caller asking
 * for the layout gets the rectangle that is drawn into.
 */
#include "services/export/ImageExportService.hpp"

#include "models/MediaExtensions.hpp"
#include "platform/ImageIO.hpp"
#include "services/metadata/FileRewriteLocks.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace orvalis {

namespace {

QString descriptionOf(ImageExportError::Code code)
{
    switch (code) {
    case ImageExportError::sourceMissing:
        return QStringLiteral("Quelldatei existiert nicht.");
    case ImageExportError::cannotRead:
        return QStringLiteral("Bild konnte nicht gelesen werden.");
    case ImageExportError::scalingFailed:
        return QStringLiteral("Skalierung fehlgeschlagen.");
    case ImageExportError::cannotLoad:
        return QStringLiteral("Bilddaten konnten nicht geladen werden.");
    case ImageExportError::cannotCreateDestination:
        return QStringLiteral("Zieldatei konnte nicht erzeugt werden.");
    case ImageExportError::saveFailed:
        return QStringLiteral("Speichern der Bilddatei fehlgeschlagen.");
    case ImageExportError::destinationIsSource:
        return QStringLiteral("Zieldatei ist die Quelldatei.");
    }
    // Reached for a value outside the enum; the cases above return directly.
    return QString();
}

// Whether writing to destination would replace the source: the same path, or one file reached
// through links.
bool isSameFile(const QString &source, const QString &destination)
{
    // Compares the cleaned absolute paths first, which works without touching the files:
    // "a/../b.jpg" and "b.jpg" in one folder count as the same.
    if (QDir::cleanPath(QFileInfo(source).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(destination).absoluteFilePath()))
        return true;
    // The overload with an error code reports a destination that does not exist yet as "not the
    // same" instead of throwing, which is the usual case for an export.
    std::error_code error;
    return std::filesystem::equivalent(QFile::encodeName(source).toStdString(),
                                       QFile::encodeName(destination).toStdString(), error);
}

// The pixels alone: no text chunks or comments that the decoder attached.
QImage pixelsOnly(const QImage &image)
{
    // This constructor borrows the pixel buffer of image, so the result must be a deep copy that
    // owns its data. The properties set below are carried over by hand because a new image starts
    // without them.
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    bare.setColorTable(image.colorTable());
    bare.setColorSpace(image.colorSpace());
    bare.setDotsPerMeterX(image.dotsPerMeterX());
    bare.setDotsPerMeterY(image.dotsPerMeterY());
    return bare.copy();
}

// The image is encoded straight into the temporary file. A throw before commit leaves an existing
// file at the destination as it was.
void writeJpeg(const QImage &image, const QString &destination, float quality)
{
    AtomicFile file(destination, FileOwner::user);
    QString error;
    if (!file.open(&error))
        throw ImageExportError(ImageExportError::cannotCreateDestination, error);
    QImageWriter writer(&file.device(), "jpeg");
    // The encoder takes whole numbers from 0 to 100: 0.85 becomes 85, and 1.2 is held at 100.
    writer.setQuality(std::clamp(static_cast<int>(std::lround(quality * 100.0f)), 0, 100));
    if (!writer.write(pixelsOnly(image)))
        throw ImageExportError(ImageExportError::saveFailed, writer.errorString());
    if (!file.commit(&error))
        throw ImageExportError(ImageExportError::saveFailed, error);
}

// Gaussian blur of an 8-bit alpha mask in place (two passes, edges clamped).
void blurAlpha(QImage &mask, double sigma)
{
    // Three sigmas hold nearly all of the curve's weight. A sigma of 1.5 gives ceil(4.5) = 5,
    // hence a kernel of 11 entries.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    // With weights that add up to 1, a fully covered area stays at 255 instead of growing brighter
    // or darker.
    for (double &k : kernel)
        k /= sum;
    const int w = mask.width();
    const int h = mask.height();
    // Results are collected here and written back after the line is done, because writing in place
    // would feed blurred values into the neighbours still to be computed. It is sized for the
    // longer side so both passes can share it.
    std::vector<double> row(std::max(w, h));
    auto pass = [&](int lines, int length, auto at) {
        for (int line = 0; line < lines; ++line) {
            for (int i = 0; i < length; ++i) {
                double v = 0;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[k + radius] * at(line, std::clamp(i + k, 0, length - 1));
                row[i] = v;
            }
            for (int i = 0; i < length; ++i)
                at(line, i) = static_cast<uchar>(std::clamp(std::lround(row[i]), 0L, 255L));
        }
    };
    // The accessor hides the direction: the first pass takes y as the line and x as the position,
    // the second swaps them.
    pass(h, w, [&](int y, int x) -> uchar & { return mask.scanLine(y)[x]; });
    pass(w, h, [&](int x, int y) -> uchar & { return mask.scanLine(y)[x]; });
}

// Strength of the shadow, multiplied into the blurred mask: full coverage of 255 becomes an alpha
// of 204.
constexpr double kShadowAlpha = 0.8;
// Shift of the shadow to the right and downwards, in image pixels.
constexpr double kShadowOffset = 1.5;
constexpr double kShadowSigma = 1.5;  // a blur radius of 3

// Qt turns points into pixels with the density of the device painted on, so the size is divided by
// that density to come out at pixelSize pixels. For 30 pixels at 144 dpi this sets 15 points,
// which are drawn 30 pixels high again.
QFont watermarkFont(double pixelSize, double dpi)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    // One point of the size is one pixel of the image.
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    return font;
}

// An inch is 0.0254 metres, so 2835 dots per metre are about 72 dpi. A density of 1 or less counts
// as absent and becomes 72, which also keeps zero out of the division in watermarkFont.
double dpiOf(const QImage &image)
{
    const double dpi = image.dotsPerMeterY() * 0.0254;
    return dpi > 1 ? dpi : 72.0;
}

// The one-pixel image is never painted on; it lends the metrics its density. The huge rectangle
// leaves the text unconstrained, and line breaks in the text make the result taller.
QRectF measure(const QFont &font, double dpi, const QString &text)
{
    QImage probe(1, 1, QImage::Format_Alpha8);
    probe.setDotsPerMeterX(static_cast<int>(dpi / 0.0254));
    probe.setDotsPerMeterY(static_cast<int>(dpi / 0.0254));
    const QFontMetricsF metrics(font, &probe);
    return metrics.boundingRect(QRectF(0, 0, 1e7, 1e7), Qt::AlignLeft | Qt::TextIncludeTrailingSpaces, text);
}

// Pure arithmetic, with no fonts involved. The margin is 2.5 % of the height but at least 16
// pixels: 25 for a height of 1000, 16 for a height of 400. The centred position ignores it.
WatermarkLayout layoutFor(QSize imageSize, QSizeF textSize, double fontSize, WatermarkPosition position)
{
    const double W = imageSize.width();
    const double H = imageSize.height();
    const double w = textSize.width();
    const double h = textSize.height();
    WatermarkLayout layout;
    layout.fontSize = fontSize;
    layout.margin = std::max(H * 0.025, 16.0);
    const double m = layout.margin;
    // Lower left corner measured upwards from the bottom, as the placement rules state it.
    double x = 0;
    double y = 0;
    switch (position) {
    case WatermarkPosition::bottomTrailing:
        x = W - w - m;
        y = m;
        break;
    case WatermarkPosition::bottomLeading:
        x = m;
        y = m;
        break;
    case WatermarkPosition::bottomCenter:
        x = (W - w) / 2;
        y = m;
        break;
    case WatermarkPosition::center:
        x = (W - w) / 2;
        y = (H - h) / 2;
        break;
    }
    // Flips y to the downward axis of QImage. With a height of 1000, a text height of 40 and y =
    // 25, the top edge is at 935 and the bottom edge at 975, 25 pixels above the border.
    layout.textRect = QRectF(x, H - y - h, w, h);
    return layout;
}

// 2.8 % of the height, held between 16 and 72 pixels: 500 gives 16, 1000 gives 28 and 3000 gives
// 72.
double fontSizeFor(int height) { return std::max(std::min(height * 0.028, 72.0), 16.0); }

}  // namespace

namespace WatermarkPositions {

// fromRawValue matches against these exact strings, so after a change of wording the former
// spelling is no longer recognised.
QString rawValue(WatermarkPosition position)
{
    switch (position) {
    case WatermarkPosition::bottomTrailing:
        return QStringLiteral("Unten rechts");
    case WatermarkPosition::bottomLeading:
        return QStringLiteral("Unten links");
    case WatermarkPosition::bottomCenter:
        return QStringLiteral("Unten zentriert");
    case WatermarkPosition::center:
        return QStringLiteral("Bildmitte");
    }
    return QString();
}

// Searches through rawValue instead of a second table, so the two directions cannot drift apart.
// The match is exact, including case; an unknown string gives nullopt.
std::optional<WatermarkPosition> fromRawValue(const QString &raw)
{
    for (WatermarkPosition position : allCases) {
        if (rawValue(position) == raw)
            return position;
    }
    return std::nullopt;
}

}  // namespace WatermarkPositions

// message_ is built from description_ and therefore has to stay declared after it. It is stored as
// bytes because what() returns a pointer that must live as long as the exception, for example to
// "ImageExportService 5: Speichern der Bilddatei fehlgeschlagen." The cause is not part of that
// text.
ImageExportError::ImageExportError(Code code, QString cause)
    : code_(code),
      description_(descriptionOf(code)),
      cause_(std::move(cause)),
      message_((domain() + QStringLiteral(" ") + QString::number(code) + QStringLiteral(": ") + description_).toUtf8())
{
}

ImageExportService &ImageExportService::shared()
{
    static ImageExportService instance;
    return instance;
}

// Judges by the extension of the name alone; the content is not opened.
bool ImageExportService::isVideoFile(const QString &path)
{
    return isImportableVideoExtension(splitFileName(QFileInfo(path).fileName()).second.toLower());
}

void ImageExportService::copyFile(const QString &sourcePath, const QString &destinationPath)
{
    // Has to come before anything is opened for writing, since the commit would replace the
    // source.
    if (isSameFile(sourcePath, destinationPath))
        throw ImageExportError(ImageExportError::destinationIsSource);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        throw FileReplaceError(source.errorString());
    // A new file for the user, whatever the source's own permissions.
    AtomicFile copy(destinationPath, FileOwner::user);
    QString error;
    // The chain stops at the first step that fails, so error holds that step's text and commit is
    // reached only after a complete copy.
    if (!copy.open(&error) || !copyContents(source, copy.device(), &error) || !copy.commit(&error))
        throw FileReplaceError(error);
}

QString ImageExportService::exportImage(const QString &sourcePath, const QString &destinationPath,
                                        const ImageExportOptions &options) const
{
    if (!QFileInfo(sourcePath).isFile())
        throw ImageExportError(ImageExportError::sourceMissing);

    // The name keeps its stem and takes the source's extension: "Urlaub.jpg" with the source
    // "clip.MOV" becomes "Urlaub.MOV". copyFile then compares the source with this final name,
    // which is why the check for pictures comes after this branch.
    if (isVideoFile(sourcePath)) {
        const QFileInfo destination(destinationPath);
        const QString target =
            destination.dir().filePath(splitFileName(destination.fileName()).first + QLatin1Char('.') +
                                       splitFileName(QFileInfo(sourcePath).fileName()).second);
        copyFile(sourcePath, target);
        return target;
    }
    if (isSameFile(sourcePath, destinationPath))
        throw ImageExportError(ImageExportError::destinationIsSource);

    const std::optional<ImageSource> source = ImageSource::open(sourcePath);
    if (!source)
        throw ImageExportError(ImageExportError::cannotRead);
    QImage image;
    if (options.enableScaling && options.maxDimension >= 1) {
        // Limits the 64-bit bound before the cast, which could otherwise change its value.
        const int bound = static_cast<int>(std::min<int64_t>(options.maxDimension, std::numeric_limits<int>::max()));
        image = source->decodeThumbnail(bound);
        if (image.isNull())
            throw ImageExportError(ImageExportError::scalingFailed);
    } else {
        // Without scaling there are two attempts: decodeAsStored is used when the first decoder
        // yields nothing. With scaling there is no such fallback, as the result could exceed the
        // bound.
        image = source->decodeThumbnail(0);
        if (image.isNull())
            image = source->decodeAsStored();
        if (image.isNull())
            throw ImageExportError(ImageExportError::cannotLoad);
    }

    if (options.enableWatermark && !options.watermarkText.trimmed().isEmpty()) {
        QImage marked =
            applyWatermark(image, options.watermarkText, options.watermarkPosition, options.watermarkOpacity);
        // A watermark that could not be drawn does not stop the export; the picture is then
        // written without it.
        if (!marked.isNull())
            image = std::move(marked);
    }
    writeJpeg(image, destinationPath, options.jpegQuality);
    return destinationPath;
}

// Measures at 72 dpi, where a point equals a pixel, so the rectangle depends on the size, text and
// position but not on the density stored in a picture.
WatermarkLayout ImageExportService::watermarkLayout(QSize imageSize, const QString &text, WatermarkPosition position)
{
    const double fontSize = fontSizeFor(imageSize.height());
    const QRectF bounds = measure(watermarkFont(fontSize, 72.0), 72.0, text);
    return layoutFor(imageSize, bounds.size(), fontSize, position);
}

QImage ImageExportService::applyWatermark(const QImage &image, const QString &text, WatermarkPosition position,
                                          double opacity)
{
    if (image.width() < 1 || image.height() < 1)
        return QImage();
    // A premultiplied 8-bit format that QPainter can draw on, whatever the source's format was,
    // such as one with a colour table.
    QImage canvas = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        return QImage();
    // Labels the pixels as sRGB without converting them.
    if (!canvas.colorSpace().isValid())
        canvas.setColorSpace(QColorSpace::SRgb);

    const WatermarkLayout layout = watermarkLayout(canvas.size(), text, position);
    // The layout assumed 72 dpi; this font is built for the canvas's own density so that the
    // glyphs still fill the measured rectangle.
    const QFont font = watermarkFont(layout.fontSize, dpiOf(canvas));
    const int flags = Qt::AlignLeft | Qt::TextIncludeTrailingSpaces;

    // The shadow: the text in an alpha mask, moved right and down, blurred, drawn in black.
    const int pad = static_cast<int>(std::ceil(kShadowSigma * 3 + kShadowOffset)) + 1;
    // Leaves room for the blur and the shift: ceil(1.5 * 3 + 1.5) + 1 = 7 pixels on each side.
    // Without it the shadow would end in a hard edge.
    const QRect maskRect = layout.textRect.toAlignedRect().adjusted(-pad, -pad, pad, pad);
    QImage mask(maskRect.size(), QImage::Format_Alpha8);
    // If the mask cannot be allocated, the shadow is left out and the text is still drawn.
    if (!mask.isNull()) {
        // The mask needs the canvas's density, or the same font would come out in another size
        // than the text above it.
        mask.setDotsPerMeterX(canvas.dotsPerMeterX());
        mask.setDotsPerMeterY(canvas.dotsPerMeterY());
        mask.fill(0);
        {
            // The block ends this painter before blurAlpha changes the pixels directly.
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(QColor(0, 0, 0, 255));
            // Moves from canvas to mask coordinates. A text starting at x = 900.5 gives a mask
            // starting at 893, so the shadow is drawn at 900.5 + 1.5 - 893 = 9.
            painter.drawText(layout.textRect.translated(kShadowOffset - maskRect.x(), kShadowOffset - maskRect.y()),
                             flags, text);
        }
        blurAlpha(mask, kShadowSigma);
        QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < mask.height(); ++y) {
            const uchar *alpha = mask.constScanLine(y);
            auto *out = reinterpret_cast<QRgb *>(shadow.scanLine(y));
            // Black stays 0 in all colour channels when premultiplied, so setting the alpha alone
            // gives valid pixels.
            for (int x = 0; x < mask.width(); ++x)
                out[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(alpha[x] * kShadowAlpha)));
        }
        // Destroyed at the end of this block, since a second painter may not be active on the same
        // image.
        QPainter painter(&canvas);
        painter.drawImage(maskRect.topLeft(), shadow);
    }

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    QColor colour(Qt::white);
    // The opacity applies to the white text; the shadow keeps its fixed strength.
    colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    painter.setPen(colour);
    painter.drawText(layout.textRect, flags, text);
    // Ends painting explicitly because the return value is made before local objects are
    // destroyed.
    painter.end();
    return canvas;
}

}  // namespace orvalis
