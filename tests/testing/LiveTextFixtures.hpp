#pragma once

// Pictures for the Live Text tests and benchmark: printed German text, a photographed page with
// its words, and QR codes from ZXing's writer.

#include <QImage>
#include <QString>
#include <QStringList>

namespace orvalis::test {

// Black lines of text on white, one line per entry, the first line's baseline at y = 90 and
// each further one 110 pixels lower, starting at x = 40.
QImage printedLines(const QStringList &lines, int width = 1000, int pixelSize = 56);

struct PrintedPage {
    QImage image;
    // Every printed word in reading order.
    QStringList words;
};

// A printed page photographed: an off-white sheet with lines of German prose on a grey table,
// with a little noise, at the given size.
PrintedPage printedPage(int width = 6000, int height = 4000, int pixelSize = 44);

// A QR code of the text, each module the given number of pixels, with a quiet zone.
QImage qrCode(const QString &text, int modulePixels = 8);

// The share of the expected words (as a multiset) that occur among the recognised text's words.
double wordRecall(const QStringList &expected, const QString &recognised);

}  // namespace orvalis::test
