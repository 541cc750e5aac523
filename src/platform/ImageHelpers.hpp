#pragma once

// Small image and colour helpers shared by the views and the face services. No shared state;
// callable from any thread.

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace orvalis {

// The first image of the file, upright, decoded now from the full image (never an embedded
// preview), with its longer side at most maxPixelSize. When the image layer cannot read the
// file, whatever Qt's own loader makes of the whole file, at full size; nothing when that
// fails too.
std::optional<QImage> loadOriented(const QString &path, int maxPixelSize);

// The image turned clockwise by quarters (the two lowest bits count, so -1 is three turns);
// the image itself for 0 or when it cannot be turned.
QImage rotated(const QImage &image, int quarters);

// A colour from hexadecimal text of 3 (RGB), 6 (RRGGBB) or 8 (AARRGGBB) characters, with any
// non-alphanumeric characters around it ignored and an optional 0x prefix; opaque black for
// any other length. Never fails.
QColor colorFromHex(const QString &text);

}  // namespace orvalis
