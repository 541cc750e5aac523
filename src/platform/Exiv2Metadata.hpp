#pragma once

// The exiv2 side of ImageIO: reading properties and XMP, and rewriting metadata of a file in
// place (the caller hands a copy). exiv2 rewrites only metadata segments and copies the
// compressed image data unchanged. Nothing here throws.

#include "platform/ImageIO.hpp"

namespace orvalis::Exiv2Metadata {

// Fills orientation, the TIFF, EXIF and GPS dictionaries; false when exiv2 cannot read the file.
// The pixel size is filled only where it is not set yet, from the EXIF pixel dimensions or the
// first image's width and length.
bool readProperties(const QString &path, ImageProperties &properties);

XmpMetadata readXmp(const QString &path);

// Sets the EXIF orientation (and the XMP one where the file has it).
bool writeOrientation(const QString &path, int orientation);

// Puts every property of metadata into the file's XMP, replacing values at the same paths;
// without merge the file's XMP is replaced as a whole.
bool writeXmp(const QString &path, const XmpMetadata &metadata, bool merge);

// Copies EXIF, IPTC and XMP from one file into another, without pixel sizes, thumbnails and
// the layout tags of the source's image data, and sets the orientation.
bool copyProperties(const QString &fromPath, const QString &toPath, int orientation);

}  // namespace orvalis::Exiv2Metadata
