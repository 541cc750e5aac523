/*
 * Turns a decoded image by copying whole pixels, so no samples are blended. turnedPixels reduces
 * the count to 1, 2 or 3, then goes through the formats from turnFormats, converting the image and
 * allocating a bitmap of the turned size. The first format for which both succeed is used:
 * turnPixels fills the bitmap, and the colour space and pixel density are carried over.
 */
#include "platform/PixelTurn.hpp"

#include <QColorSpace>

#include <cstring>

namespace orvalis {

namespace {

// Formats with more than 8 bits per channel; one missing from this list is turned through an 8-bit
// format and loses the extra precision.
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
            if (m == 1) {
                tx = height - 1 - y;
                ty = x;
            } else if (m == 2) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else {
                // Only m == 3 may arrive here, as turnedPixels returns early for 0. In a picture 3
                // wide and 2 high, pixel (0, 0) goes to (0, 2), the bottom left; with m == 1 it
                // goes to (1, 0), the top right.
                tx = y;
                ty = width - 1 - x;
            }
            std::memcpy(target.scanLine(ty) + qsizetype(tx) * bpp, row + qsizetype(x) * bpp, bpp);
        }
    }
}

}  // namespace

std::vector<QImage::Format> turnFormats(const QImage &image)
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

QImage turnedPixels(const QImage &image, int quarters)
{
    // The remainder of a negative count is negative in C++: -1 % 4 is -1, and adding 4 makes it 3.
    const int m = ((quarters % 4) + 4) % 4;
    if (m == 0)
        return image;
    const std::vector<QImage::Format> formats = turnFormats(image);
    for (const QImage::Format format : formats) {
        // The formats tried have 8, 16, 32 or 64 bits per pixel, so the depth divides into the
        // whole bytes that turnPixels copies.
        const QImage source = image.convertToFormat(format);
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
        // The two densities trade places on an odd turn, as width and height do.
        turned.setDotsPerMeterX(m == 2 ? image.dotsPerMeterX() : image.dotsPerMeterY());
        turned.setDotsPerMeterY(m == 2 ? image.dotsPerMeterY() : image.dotsPerMeterX());
        return turned;
    }
    return {};
}

}  // namespace orvalis
