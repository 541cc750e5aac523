#pragma once

// HEIC/HEIF through libheif: the primary image, its size as stored and its rotation and mirror
// as an EXIF orientation. Used by ImageIO; no shared state.

#include <QImage>
#include <QString>

#include <optional>

namespace orvalis::HeifDecoder {

struct Info {
    int width = 0;  // stored width, before rotation
    int height = 0;
    int orientation = 1;
    bool hasAlpha = false;
};

std::optional<Info> readInfo(const QString &path);

// The primary image as stored (transformations ignored) or with them applied; null on failure.
QImage decode(const QString &path, bool applyTransformations);

// Writes a copy of the file at sourcePath to destinationPath whose primary image carries the
// orientation through its rotation and mirror properties. Only the "meta" box is rewritten
// (with the item locations moved by its change in size); the coded image data is copied
// byte for byte. False when the file's boxes cannot be rewritten safely.
bool writeOrientation(const QString &sourcePath, const QString &destinationPath, int orientation);

// Encodes image as HEIC with a lossy quality 0 to 1, stored as given and marked with the
// orientation through rotation and mirror properties.
bool encode(const QImage &image, const QString &path, double quality, int orientation);

}  // namespace orvalis::HeifDecoder
