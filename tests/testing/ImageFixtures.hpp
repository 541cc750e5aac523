#pragma once

// Test images made on the fly: quadrant patterns that survive JPEG compression, and EXIF tags
// written with exiv2.

#include <QColor>
#include <QImage>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace orvalis::test {

// Top left red, top right green, bottom left blue, bottom right white.
QImage quadrantImage(int width, int height, QImage::Format format = QImage::Format_RGB32);

// The colour of the quadrant a pixel lies in, by nearest of the four.
QString quadrantAt(const QImage &image, int x, int y);

// Corner quadrants in the order top left, top right, bottom left, bottom right.
std::vector<QString> corners(const QImage &image);

bool writeJpeg(const QString &path, const QImage &image, int quality = 92);

// Sets EXIF tags by exiv2 key ("Exif.Image.Orientation") from their text form.
void setExifTags(const QString &path, const std::vector<std::pair<std::string, std::string>> &tags);

// The file's bytes, empty when it cannot be read.
QByteArray readAll(const QString &path);
// Writes the bytes, making the folders above first.
void writeAll(const QString &path, const QByteArray &data);

// The bytes of a JPEG from its first start-of-scan marker to the end: the compressed image.
QByteArray jpegScanData(const QByteArray &file);

// An interlaced (Adam7) 8-bit RGB PNG of a gradient, written with libpng (Qt writes none).
QByteArray interlacedPng(int width, int height);

}  // namespace orvalis::test

namespace orvalis::test {

// A small uncompressed 16-bit RGGB DNG whose left half is bright and right half dark, with
// the given EXIF orientation.
QByteArray minimalDng(int width, int height, int orientation);
// A DNG whose raw data is named lossless JPEG but is a placeholder text, as sample files stripped
// of their image data have it: no decoder reads a picture from it.
QByteArray placeholderJpegDng(int width, int height);

// A Panasonic RW2 of black sensor data (12 bits, 14 pixels packed into 16 bytes) whose header
// names all of that data; the file keeps only its first keptDataBytes (all of it when negative),
// as a copy cut short or a sample file stripped of its image data does.
QByteArray minimalRw2(int width, int height, qsizetype keptDataBytes = -1);

// Canon raw files of the real containers (CR2: TIFF; CR3: ISO media with Canon's metadata
// boxes) that carry only metadata: the first IFD with the size, orientation and artist, the
// EXIF with this capture date and the pixel size, and GPS 50° 46' 30" N, 6° 5' E. Where the raw
// data would be there are a few bytes that no decoder develops.
inline constexpr const char *kCanonFixtureDateTimeOriginal = "2019:08:14 16:45:12";
inline constexpr const char *kCanonFixtureArtist = "Anna Berg";
QByteArray minimalCr2(int width, int height, int orientation);
QByteArray minimalCr3(int width, int height, int orientation);
// The CR3 as a copy cut short leaves it: the metadata as above and a raw track that LibRaw
// takes (its sample entry and compression header), but the last box, the media data, claims
// more bytes than the file holds. exiv2 refuses such a file ("corrupted image metadata").
QByteArray cutShortCr3(int width, int height, int orientation);

}  // namespace orvalis::test
