#include "testing/ImageFixtures.hpp"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

namespace orvalis::test {

QImage quadrantImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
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
    const std::pair<const char *, QColor> names[] = {
        {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"white", Qt::white}};
    QString best;
    int bestDistance = INT_MAX;
    for (const auto &[name, colour] : names) {
        const int d = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
            + std::abs(c.blue() - colour.blue());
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
    const int inset = std::max(1, std::min(image.width(), image.height()) / 8);
    return {quadrantAt(image, inset, inset), quadrantAt(image, w - inset, inset),
            quadrantAt(image, inset, h - inset), quadrantAt(image, w - inset, h - inset)};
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
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray jpegScanData(const QByteArray &file)
{
    // Walk the marker segments up to the first start of scan.
    qsizetype at = 2;
    while (at + 4 <= file.size()) {
        if (static_cast<uchar>(file[at]) != 0xFF)
            return {};
        const uchar marker = static_cast<uchar>(file[at + 1]);
        if (marker == 0xDA)
            return file.mid(at);
        const int length = (static_cast<uchar>(file[at + 2]) << 8) | static_cast<uchar>(file[at + 3]);
        at += 2 + length;
    }
    return {};
}

}  // namespace orvalis::test

namespace orvalis::test {

namespace {

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 1 byte, 2 ascii, 3 short, 4 long, 5 rational, 10 signed rational
    QByteArray value;
    uint32_t count;
};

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

TiffEntry ascii(uint16_t tag, const char *text)
{
    QByteArray data(text);
    data.append('\0');
    return {tag, 2, data, uint32_t(data.size())};
}

TiffEntry rationals(uint16_t tag, uint16_t type, std::initializer_list<std::pair<int, int>> values)
{
    QByteArray data;
    for (const auto &[n, d] : values) {
        put32(data, uint32_t(n));
        put32(data, uint32_t(d));
    }
    return {tag, type, data, uint32_t(values.size())};
}

}  // namespace

QByteArray minimalDng(int width, int height, int orientation)
{
    QByteArray pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            put16(pixels, x < width / 2 ? 60000 : 3000);
    }
    std::vector<TiffEntry> entries = {
        longs(254, {0}),
        longs(256, {uint32_t(width)}),
        longs(257, {uint32_t(height)}),
        shorts(258, {16}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Orvalis"),
        ascii(272, "Testkamera"),
        longs(273, {0}),  // strip offset, patched below
        shorts(274, {uint32_t(orientation)}),
        shorts(277, {1}),
        longs(278, {uint32_t(height)}),
        longs(279, {uint32_t(pixels.size())}),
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
    const uint32_t ifdOffset = 8;
    const uint32_t ifdSize = 2 + uint32_t(entries.size()) * 12 + 4;
    uint32_t dataOffset = ifdOffset + ifdSize;
    QByteArray extra;
    QByteArray ifd;
    put16(ifd, uint32_t(entries.size()));
    qsizetype stripOffsetAt = -1;
    for (const TiffEntry &entry : entries) {
        put16(ifd, entry.tag);
        put16(ifd, entry.type);
        put32(ifd, entry.count);
        if (entry.tag == 273)
            stripOffsetAt = ifd.size();
        if (entry.value.size() <= 4) {
            QByteArray inline4 = entry.value;
            inline4.append(QByteArray(4 - inline4.size(), '\0'));
            ifd.append(inline4);
        } else {
            put32(ifd, dataOffset + uint32_t(extra.size()));
            extra.append(entry.value);
            if (extra.size() % 2)
                extra.append('\0');
        }
    }
    put32(ifd, 0);
    const uint32_t pixelOffset = dataOffset + uint32_t(extra.size());
    QByteArray offset;
    put32(offset, pixelOffset);
    ifd.replace(stripOffsetAt, 4, offset);
    QByteArray file("II*\0", 4);
    put32(file, ifdOffset);
    file.append(ifd);
    file.append(extra);
    file.append(pixels);
    return file;
}

}  // namespace orvalis::test
