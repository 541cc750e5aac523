/*
 * Builds pictures with a different colour in each quarter and names the colours found near the
 * corners, which shows how a picture was turned or mirrored. Further helpers write JPEGs, set Exif
 * tags and read or write whole files. setExifTags and writeAll use fatal assertions, which leave
 * only the helper; the calling test runs on.
 */
#include "ImageFixtures.hpp"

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
    // Taking width - halfW gives the odd column to the right half: a width of 5 splits into 2 and
    // 3.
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
        // The nearest colour wins, which allows for JPEG losses: (250, 10, 8) is 5 + 10 + 8 = 23
        // away from red.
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
    // An eighth of the shorter side keeps the samples off the edges and colour borders: 20 pixels
    // for 240 × 160.
    const int inset = std::max(1, std::min(image.width(), image.height()) / 8);
    // The order is top left, top right, bottom left, bottom right.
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
    // Existing metadata must be loaded first, or writing would replace it with the new tags alone.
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
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        at += 2 + length;
    }
    return {};
}

}  // namespace orvalis::test
