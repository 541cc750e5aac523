#pragma once

// Camera raw files through LibRaw. Used by ImageIO; no shared state.

#include "platform/ImageIO.hpp"

#include <QImage>
#include <QString>

#include <optional>

namespace orvalis::RawDecoder {

struct Info {
    int width = 0;  // developed width as stored, before the orientation
    int height = 0;
    int orientation = 1;
    // What LibRaw reads of the metadata, also where exiv2 refuses the file: the capture time as
    // an EXIF date text in local time, the artist and the position.
    std::optional<QString> captureDate;
    std::optional<QString> artist;
    std::optional<GpsProperties> position;
};

std::optional<Info> readInfo(const QString &path);

// The developed image as stored (orientation not applied), 8 bits per channel. With
// maxPixelSize > 0 a half-size development is used where it still covers that size. Null
// when LibRaw cannot open or develop the file, when the file holds less sensor data than its
// header names, or when LibRaw's decoder stops at the start of that data.
QImage decode(const QString &path, int maxPixelSize = 0);

// The EXIF orientation of LibRaw's flip value.
int orientationFromFlip(int flip);

}  // namespace orvalis::RawDecoder
