#pragma once

// PNG files read row by row through libpng and scaled down on the way, so that a large file
// needs no more memory than the result and a few rows (Qt's reader holds the whole image).
// Used by ImageIO; no shared state; callable from any thread.

#include <QImage>
#include <QSize>
#include <QString>

namespace orvalis::PngDecoder {

// The image of the PNG file at path scaled down to size (each side at most the file's own):
// every result pixel is the average of the source area it covers, colours weighted by their
// alpha. The file's colour space is kept (ICC profile, sRGB, or gamma). 8-bit files give
// RGB32 or ARGB32_Premultiplied, 16-bit files RGBX64 or RGBA64_Premultiplied. Null when the
// file cannot be read or is interlaced (its rows come in passes over the whole image).
QImage decodeScaled(const QString &path, QSize size);

}  // namespace orvalis::PngDecoder
