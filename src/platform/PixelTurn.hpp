#pragma once

// Quarter turns of decoded images, moving pixels without interpolation. Stateless; callable
// from any thread.

#include <QImage>

#include <vector>

namespace orvalis {

// The image turned clockwise by quarters (taken modulo 4, so -1 is three turns); width and
// height trade places for odd counts. A count of 0 returns the image itself. A null image when
// no bitmap of any of the formats tried can be made.
QImage turnedPixels(const QImage &image, int quarters);

// The pixel formats tried for the turned bitmap, in order: the image's own grey or deep colour
// layout where it has one, then 8-bit RGB, finally 8-bit sRGB with alpha.
std::vector<QImage::Format> turnFormats(const QImage &image);

}  // namespace orvalis
