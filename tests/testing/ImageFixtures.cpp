/*
 * Builds picture files in memory, many of them byte by byte, and has helpers to write, tag, read
 * back and compare them. The raw fixtures share a set of TIFF helpers: entries are collected with
 * their values already encoded, ifdSize tells how much room a directory will take, and ifdBlock
 * writes it for a known offset. Offsets are worked out before the bytes are put together, so
 * ifdSize and ifdBlock have to agree to the byte. The CR3 fixtures wrap such little-endian TIFF
 * streams in nested boxes whose sizes and numbers are big-endian.
 */
#include "testing/ImageFixtures.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>
#include <png.h>

namespace orvalis::test {

namespace {

// The io pointer is the QByteArray that writeInterlaced registers, so each piece libpng hands over
// is appended to the file in memory.
void appendPngData(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Fills file with the PNG; false when libpng gave up.
bool writeInterlaced(png_structp png, png_infop info, int width, int height, QByteArray &file,
                     std::vector<png_bytep> &rows)
{
    // libpng reports an error by jumping back to here, which then returns false. Such a jump runs
    // no destructors, so this function creates no objects that own memory: file, rows and the png
    // structures belong to the caller.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &file, appendPngData, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Runs all seven Adam7 passes over the same rows, which is why the whole picture has to be in
    // memory.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

QByteArray interlacedPng(int width, int height)
{
    std::vector<png_byte> pixels(size_t(width) * size_t(height) * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The rows point into pixels, which must keep its size from here until the file is
        // written.
        rows[size_t(y)] = pixels.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            png_bytep p = rows[size_t(y)] + x * 3;
            // Dividing by the width keeps the ramp below 255: a width of 4 gives the red values 0,
            // 63, 127 and 191.
            p[0] = png_byte(x * 255 / width);
            p[1] = png_byte(y * 255 / height);
            p[2] = 128;
        }
    }
    QByteArray file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null when either create call failed, and then nothing is written.
    const bool written = info && writeInterlaced(png, info, width, height, file, rows);
    // Reached after success and failure alike, since writeInterlaced returns in both cases.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // A failure marks the test as failed but lets it run on, with an empty array instead of a
    // half-written file.
    EXPECT_TRUE(written);
    return written ? file : QByteArray();
}

QImage quadrantImage(int width, int height, QImage::Format format)
{
    // Painted in one fixed format and converted at the end, so the pattern does not depend on
    // whether QPainter can draw in the requested format.
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    // With odd sizes the spare column and row go to the right and bottom quadrants: a width of 5
    // is split into 2 and 3.
    const int halfW = width / 2;
    const int halfH = height / 2;
    painter.fillRect(0, 0, halfW, halfH, Qt::red);
    painter.fillRect(halfW, 0, width - halfW, halfH, Qt::green);
    painter.fillRect(0, halfH, halfW, height - halfH, Qt::blue);
    painter.fillRect(halfW, halfH, width - halfW, height - halfH, Qt::white);
    painter.end();
    return image.convertToFormat(format);
}

QString quadrantAt(const QImage &image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    const std::pair<const char *, QColor> names[] = {{"red", Qt::red},
                                                     {"green", Qt::green},
                                                     {"blue", Qt::blue},
                                                     {"white", Qt::white}};
    QString best;
    int bestDistance = INT_MAX;
    for (const auto &[name, colour] : names) {
        // The distance is the sum of the three channel differences, which tolerates the shifts of
        // JPEG compression: (250, 10, 8) is 23 away from red but 497 from white. On a tie the
        // earlier name in the list stays.
        const int d = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                      std::abs(c.blue() - colour.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = QString::fromLatin1(name);
        }
    }
    return best;
}

std::vector<QString> corners(const QImage &image)
{
    const int w = image.width() - 1;
    const int h = image.height() - 1;
    // Samples lie an eighth of the shorter side inside the corners, away from blurred borders, and
    // at least one pixel in. An image of 80 by 40 gives an inset of 5, so the top right sample is
    // at (74, 5).
    const int inset = std::max(1, std::min(image.width(), image.height()) / 8);
    return {quadrantAt(image, inset, inset), quadrantAt(image, w - inset, inset), quadrantAt(image, inset, h - inset),
            quadrantAt(image, w - inset, h - inset)};
}

bool writeJpeg(const QString &path, const QImage &image, int quality)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    return writer.write(image);
}

void setExifTags(const QString &path, const std::vector<std::pair<std::string, std::string>> &tags)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    ASSERT_TRUE(image.get());
    // Reading first keeps the tags the file already has, because writeMetadata stores the metadata
    // held in memory, not just the tags changed here.
    image->readMetadata();
    for (const auto &[key, value] : tags)
        image->exifData()[key] = value;
    image->writeMetadata();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray jpegScanData(const QByteArray &file)
{
    // Walk the marker segments up to the first start of scan.
    qsizetype at = 2;
    // The walk begins behind the two bytes of the start-of-image marker, and each round needs four
    // bytes: a marker and a length. A file that ends before any scan gives an empty result.
    while (at + 4 <= file.size()) {
        if (static_cast<uchar>(file[at]) != 0xFF)
            return {};
        const uchar marker = static_cast<uchar>(file[at + 1]);
        // The result includes the marker itself and the scan header behind it.
        if (marker == 0xDA)
            return file.mid(at);
        // The big-endian length counts its own two bytes but not the marker, hence the 2 added
        // below: FF E0 00 10 moves on by 18 bytes.
        const int length = (static_cast<uchar>(file[at + 2]) << 8) | static_cast<uchar>(file[at + 3]);
        at += 2 + length;
    }
    return {};
}

}  // namespace orvalis::test

namespace orvalis::test {

namespace {

// A directory entry before it is laid out. The value holds the encoded little-endian bytes, and
// count is the number of values, not of bytes: three rationals are 24 bytes with a count of 3.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 1 byte, 2 ascii, 3 short, 4 long, 5 rational, 10 signed rational
    QByteArray value;
    uint32_t count;
};

// Low byte first, with bits above the lowest 16 dropped: 60000, which is 0xEA60, becomes 60 EA.
void put16(QByteArray &data, uint32_t value)
{
    data.append(char(value & 0xFF));
    data.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &data, uint32_t value)
{
    put16(data, value & 0xFFFF);
    put16(data, value >> 16);
}

TiffEntry shorts(uint16_t tag, std::initializer_list<uint32_t> values)
{
    QByteArray data;
    for (uint32_t v : values)
        put16(data, v);
    return {tag, 3, data, uint32_t(values.size())};
}

TiffEntry longs(uint16_t tag, std::initializer_list<uint32_t> values)
{
    QByteArray data;
    for (uint32_t v : values)
        put32(data, v);
    return {tag, 4, data, uint32_t(values.size())};
}

TiffEntry bytes(uint16_t tag, std::initializer_list<uint8_t> values)
{
    QByteArray data;
    for (uint8_t v : values)
        data.append(char(v));
    return {tag, 1, data, uint32_t(values.size())};
}

// The terminating zero is part of a TIFF text and of its count, so "N" is stored as two bytes.
TiffEntry ascii(uint16_t tag, const char *text)
{
    QByteArray data(text);
    data.append('\0');
    return {tag, 2, data, uint32_t(data.size())};
}

// Each value is a numerator and a denominator of 32 bits. The casts keep the bits of negative
// numbers, so the same code serves the unsigned type 5 and the signed type 10.
TiffEntry rationals(uint16_t tag, uint16_t type, std::initializer_list<std::pair<int, int>> values)
{
    QByteArray data;
    for (const auto &[n, d] : values) {
        put32(data, uint32_t(n));
        put32(data, uint32_t(d));
    }
    return {tag, type, data, uint32_t(values.size())};
}

// Rounds up to an even size, since TIFF values start at even offsets: 19 becomes 20, and 20 stays.
uint32_t padded(qsizetype size) { return uint32_t(size + size % 2); }

// Predicts the length of ifdBlock's result: 2 bytes for the entry count, 12 per entry, 4 for the
// next offset, and the padded values that do not fit into their entry. Two entries, one of them
// with a 19-byte text, take 2 + 24 + 4 + 20 = 50 bytes.
uint32_t ifdSize(const std::vector<TiffEntry> &entries)
{
    uint32_t size = 2 + uint32_t(entries.size()) * 12 + 4;
    for (const TiffEntry &entry : entries) {
        if (entry.value.size() > 4)
            size += padded(entry.value.size());
    }
    return size;
}

// One IFD written at offset at, its longer values right behind it; no next IFD.
QByteArray ifdBlock(const std::vector<TiffEntry> &entries, uint32_t at)
{
    // Value offsets count from the start of the TIFF data, so the block is valid only when it is
    // placed exactly at the given offset.
    const uint32_t dataOffset = at + 2 + uint32_t(entries.size()) * 12 + 4;
    QByteArray extra;
    QByteArray ifd;
    put16(ifd, uint32_t(entries.size()));
    // Entries go out in the order given. TIFF wants them ascending by tag, so the caller has to
    // pass them sorted.
    for (const TiffEntry &entry : entries) {
        put16(ifd, entry.tag);
        put16(ifd, entry.type);
        put32(ifd, entry.count);
        // A value of up to four bytes sits in the offset field itself, filled up with zeros behind
        // it: the short 16 becomes 10 00 00 00.
        if (entry.value.size() <= 4) {
            QByteArray inline4 = entry.value;
            inline4.append(QByteArray(4 - inline4.size(), '\0'));
            ifd.append(inline4);
        } else {
            put32(ifd, dataOffset + uint32_t(extra.size()));
            extra.append(entry.value);
            // This padding has to match padded() in ifdSize, or the offsets of everything behind
            // this block would be off.
            if (extra.size() % 2)
                extra.append('\0');
        }
    }
    put32(ifd, 0);
    return ifd + extra;
}

// A little-endian TIFF file (its four header bytes given) of one IFD and then data, whose offset
// the IFD's long entry offsetTag is set to.
QByteArray withDataBehindIfd(const char *header, std::vector<TiffEntry> entries, uint16_t offsetTag,
                             const QByteArray &data)
{
    const uint32_t ifdOffset = 8;
    // The size can be taken before the offset is known because the placeholder entry is already a
    // four-byte long; replacing it moves nothing.
    const uint32_t dataOffset = ifdOffset + ifdSize(entries);
    for (TiffEntry &entry : entries) {
        if (entry.tag == offsetTag)
            entry = longs(offsetTag, {dataOffset});
    }
    // The length is given because the header contains a zero byte, at which a conversion from a
    // plain C string would stop.
    QByteArray file(header, 4);
    put32(file, ifdOffset);
    file.append(ifdBlock(entries, ifdOffset));
    file.append(data);
    return file;
}

// A 16-bit RGGB DNG whose one strip holds data compressed as compression (a TIFF compression).
QByteArray dngFile(int width, int height, int orientation, uint32_t compression, const QByteArray &data)
{
    // Listed in ascending tag order, as ifdBlock does not sort. The strip spans the full height
    // and its byte count is taken from data, so the directory stays consistent whatever data
    // holds.
    std::vector<TiffEntry> entries = {
        longs(254, {0}),
        longs(256, {uint32_t(width)}),
        longs(257, {uint32_t(height)}),
        shorts(258, {16}),
        shorts(259, {compression}),
        shorts(262, {32803}),
        ascii(271, "Orvalis"),
        ascii(272, "Testkamera"),
        longs(273, {0}),  // strip offset, set by withDataBehindIfd
        shorts(274, {uint32_t(orientation)}),
        shorts(277, {1}),
        longs(278, {uint32_t(height)}),
        longs(279, {uint32_t(data.size())}),
        shorts(284, {1}),
        shorts(33421, {2, 2}),
        bytes(33422, {0, 1, 1, 2}),
        bytes(50706, {1, 4, 0, 0}),
        ascii(50708, "Orvalis Testkamera"),
        longs(50717, {65535}),
        rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
        rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}),
        shorts(50778, {21}),
    };
    return withDataBehindIfd("II*\0", std::move(entries), 273, data);
}

}  // namespace

QByteArray minimalDng(int width, int height, int orientation)
{
    // Two bytes per pixel, row by row. The value depends on the column alone and not on the filter
    // colour: with a width of 8, columns 0 to 3 get 60000 and columns 4 to 7 get 3000.
    QByteArray pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            put16(pixels, x < width / 2 ? 60000 : 3000);
    }
    return dngFile(width, height, orientation, 1, pixels);
}

QByteArray placeholderJpegDng(int width, int height)
{
    // The strip's byte count is that of the text, so the container is consistent and only the
    // picture data is unusable.
    return dngFile(width, height, 1, 7, QByteArray("<Dummy raw image data>"));
}

QByteArray minimalRw2(int width, int height, qsizetype keptDataBytes)
{
    // Panasonic's data packs 14 pixels into 16 bytes and is read in blocks of 16 KiB.
    constexpr qsizetype block = 0x4000;
    // Both divisions round up: 100 by 10 pixels need 1143 packed bytes, which then fill one block
    // of 16384.
    const qsizetype packed = (qsizetype(width) * height * 16 + 13) / 14;
    const QByteArray data((packed + block - 1) / block * block, '\0');
    QByteArray version;
    version.append("0300", 4);
    // The first entry is spelled out because none of the helpers writes type 7.
    std::vector<TiffEntry> entries = {
        {0x01, 7, version, 4},
        shorts(0x02, {uint32_t(width)}),
        shorts(0x03, {uint32_t(height)}),
        shorts(0x04, {0}),
        shorts(0x05, {0}),
        shorts(0x06, {uint32_t(height)}),
        shorts(0x07, {uint32_t(width)}),
        shorts(0x09, {1}),
        shorts(0x0A, {12}),
        shorts(0x0B, {34316}),
        ascii(271, "Panasonic"),
        ascii(272, "DMC-LX3"),
        shorts(274, {1}),
        longs(279, {uint32_t(data.size())}),
        longs(0x118, {0}),  // raw data offset, set by withDataBehindIfd
    };
    // The directory was filled in from the full data, so cutting it only here leaves a header that
    // promises more than the file has. Zero keeps no data at all, and a number beyond the full
    // size keeps everything.
    return withDataBehindIfd("IIU\0", std::move(entries), 0x118, keptDataBytes < 0 ? data : data.left(keptDataBytes));
}

namespace {

// The EXIF of the Canon fixtures: the first IFD's tags, then the EXIF and the GPS IFD.
std::vector<TiffEntry> canonFirstIfd(int width, int height, int orientation)
{
    // Sorted by tag as it stands, which the CR3 boxes rely on; minimalCr2 adds entries and sorts
    // again.
    return {
        longs(256, {uint32_t(width)}),   longs(257, {uint32_t(height)}),       ascii(271, "Canon"),
        ascii(272, "Canon EOS 80D"),     shorts(274, {uint32_t(orientation)}), ascii(306, "2020:01:01 00:00:00"),
        ascii(315, kCanonFixtureArtist),
    };
}

std::vector<TiffEntry> canonExifIfd(int width, int height)
{
    return {
        ascii(36867, kCanonFixtureDateTimeOriginal),
        longs(40962, {uint32_t(width)}),
        longs(40963, {uint32_t(height)}),
    };
}

std::vector<TiffEntry> canonGpsIfd()
{
    // Degrees, minutes and seconds are one rational each. 3000/100 is 30 seconds, so the latitude
    // is 50 + 46/60 + 30/3600 = 50.775 degrees.
    return {
        bytes(0, {2, 3, 0, 0}),
        ascii(1, "N"),
        rationals(2, 5, {{50, 1}, {46, 1}, {3000, 100}}),
        ascii(3, "E"),
        rationals(4, 5, {{6, 1}, {5, 1}, {0, 1}}),
    };
}

// A TIFF stream of one IFD, as a CR3 metadata box holds it.
QByteArray tiffStream(const std::vector<TiffEntry> &entries)
{
    // Offsets count from the first byte of this stream and not of the CR3 file, so the IFD is at 8
    // wherever the box ends up.
    QByteArray stream("II*\0", 4);
    put32(stream, 8);
    stream.append(ifdBlock(entries, 8));
    return stream;
}

void putBig32(QByteArray &data, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        data.append(char((value >> shift) & 0xFF));
}

// The size in front includes the 8 bytes of size and type, so 24 bytes of content give 32. Boxes
// are nested by passing finished boxes as the content.
QByteArray box(const char *type, const QByteArray &content)
{
    QByteArray result;
    putBig32(result, uint32_t(8 + content.size()));
    result.append(type, 4);
    result.append(content);
    return result;
}

// Where raw data would start: bytes no decoder develops.
const QByteArray kNoRawData = QByteArray("\xFF\xD8\xFF\xDB not image data").leftJustified(24, '\0');

}  // namespace

QByteArray minimalCr2(int width, int height, int orientation)
{
    // The header: TIFF, then "CR", version 2.0 and the offset of the raw IFD (none here).
    const uint32_t firstOffset = 16;
    std::vector<TiffEntry> first = canonFirstIfd(width, height, orientation);
    // The zero offsets are placeholders of the final width, so ifdSize is already right for the
    // finished directory.
    first.push_back(shorts(259, {6}));
    first.push_back(longs(273, {0}));
    first.push_back(longs(279, {uint32_t(kNoRawData.size())}));
    first.push_back(longs(34665, {0}));
    first.push_back(longs(34853, {0}));
    // The added tags fall between the existing ones, 259 for instance between 257 and 271, so the
    // order has to be restored before writing.
    std::sort(first.begin(), first.end(), [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    const std::vector<TiffEntry> exif = canonExifIfd(width, height);
    const std::vector<TiffEntry> gps = canonGpsIfd();
    // Each offset is the one before plus the size of that block. The blocks must be appended below
    // in this same order: first IFD, EXIF, GPS, filler.
    const uint32_t exifOffset = firstOffset + ifdSize(first);
    const uint32_t gpsOffset = exifOffset + ifdSize(exif);
    const uint32_t dataOffset = gpsOffset + ifdSize(gps);
    for (TiffEntry &entry : first) {
        if (entry.tag == 273)
            entry = longs(273, {dataOffset});
        else if (entry.tag == 34665)
            entry = longs(34665, {exifOffset});
        else if (entry.tag == 34853)
            entry = longs(34853, {gpsOffset});
    }
    // Four pieces of four bytes make up the 16 bytes that firstOffset counts on.
    QByteArray file("II*\0", 4);
    put32(file, firstOffset);
    file.append("CR\x02\0", 4);
    put32(file, 0);
    file.append(ifdBlock(first, firstOffset));
    file.append(ifdBlock(exif, exifOffset));
    file.append(ifdBlock(gps, gpsOffset));
    file.append(kNoRawData);
    return file;
}

namespace {

QByteArray cr3FileType()
{
    QByteArray brands("crx ", 4);
    putBig32(brands, 1);
    // Two compatible brands of four characters each; the space belongs to the first.
    brands.append("crx isom", 8);
    return box("ftyp", brands);
}

// Canon's box of the metadata, named by its UUID.
QByteArray cr3CanonBox(int width, int height, int orientation)
{
    // A uuid box starts with its 16-byte identifier, and the inner boxes follow it.
    QByteArray canon = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");
    canon.append(box("CNCV", QByteArray("CanonCR3_001/00.10.00/00.00.00")));
    // Each IFD is a stream in a box of its own, so unlike in the CR2 no entries are needed to
    // point from one to the other.
    canon.append(box("CMT1", tiffStream(canonFirstIfd(width, height, orientation))));
    canon.append(box("CMT2", tiffStream(canonExifIfd(width, height))));
    canon.append(box("CMT4", tiffStream(canonGpsIfd())));
    return box("uuid", canon);
}

// A video track whose one sample is the raw image at dataOffset: its "CRAW" sample entry with
// the compression header ("CMP1": version, size, one tile, 14 bits, four planes, RGGB).
QByteArray cr3RawTrack(int width, int height, uint32_t dataOffset, uint32_t dataSize)
{
    QByteArray header(60, '\0');
    // Overwrites bytes of the zeroed header, high byte first: putAt(4, 0x100, 2) sets byte 4 to 1
    // and byte 5 to 0.
    const auto putAt = [&header](int at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
    };
    putAt(4, 0x100, 2);
    putAt(8, uint32_t(width), 4);
    putAt(12, uint32_t(height), 4);
    // The size is repeated for the tile, as the single tile covers the whole picture.
    putAt(16, uint32_t(width), 4);
    putAt(20, uint32_t(height), 4);
    header[24] = 14;
    // Two numbers share this byte, 4 in the upper half and 1 in the lower, which gives 0x41.
    header[25] = char(4 << 4 | 1);
    putAt(28, 16, 4);
    QByteArray entries;
    putBig32(entries, 0);
    putBig32(entries, 1);
    entries.append(box("CRAW", QByteArray(82, '\0') + box("CMP1", header)));
    QByteArray chunks;
    putBig32(chunks, 0);
    putBig32(chunks, 1);
    // One rule for all chunks: from chunk 1 on, one sample per chunk, described by sample entry 1.
    for (uint32_t value : {1u, 1u, 1u})
        putBig32(chunks, value);
    QByteArray sizes;
    // After version and flags comes a size common to all samples, then their number. A common size
    // other than zero needs no table of sizes behind it.
    for (uint32_t value : {0u, dataSize, 1u})
        putBig32(sizes, value);
    QByteArray offsets;
    // The offset has 64 bits here, so a zero upper half precedes dataOffset. The field's width is
    // fixed, and with it the length of the track.
    for (uint32_t value : {0u, 1u, 0u, dataOffset})
        putBig32(offsets, value);
    QByteArray handler;
    putBig32(handler, 0);
    putBig32(handler, 0);
    handler.append("vide", 4);
    // Twelve reserved bytes and the end of an empty name.
    handler.append(QByteArray(13, '\0'));
    const QByteArray table =
        box("stbl", box("stsd", entries) + box("stsc", chunks) + box("stsz", sizes) + box("co64", offsets));
    return box("trak", box("mdia", box("hdlr", handler) + box("minf", table)));
}

}  // namespace

QByteArray minimalCr3(int width, int height, int orientation)
{
    QByteArray file = cr3FileType();
    // There is no track here, so nothing in the file points at the filler in the media box.
    file.append(box("moov", cr3CanonBox(width, height, orientation)));
    file.append(box("mdat", kNoRawData));
    return file;
}

QByteArray cutShortCr3(int width, int height, int orientation)
{
    const QByteArray data(64, '\0');
    const auto head = [&](uint32_t dataOffset) {
        return cr3FileType() + box("moov", cr3CanonBox(width, height, orientation) +
                                               cr3RawTrack(width, height, dataOffset, uint32_t(data.size())));
    };
    // The track names where the image data starts, right behind the media box's header.
    QByteArray file = head(0);
    // The first head only served to measure: its length does not change with the offset. The 8
    // skips the size and type of the media box.
    file = head(uint32_t(file.size()) + 8);
    // The media box claims a megabyte more than is left of it.
    putBig32(file, uint32_t(8 + data.size() + (1 << 20)));
    // Size and type are written by hand because box() would store the true size. With 64 bytes of
    // data the claim is 8 + 64 + 1048576 = 1048648.
    file.append("mdat", 4);
    file.append(data);
    return file;
}

}  // namespace orvalis::test
