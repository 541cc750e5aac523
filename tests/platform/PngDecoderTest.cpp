#include "platform/PngDecoder.hpp"

#include "platform/ImageIO.hpp"
#include "testing/ImageFixtures.hpp"
#include "testing/TempLibrary.hpp"

#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>
#include <QRgba64>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orvalis {
namespace {

// A picture with hard edges, gradients and (in its right third) transparency, so that averaging
// over the wrong area, or over colours not weighted by their alpha, shows.
QImage testPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int alpha = x < width * 2 / 3 ? 255 : (x * 7 + y * 3) % 256;
            image.setPixel(x, y, qRgba((x * 255) / width, (y % 16) * 16, (x / 5 + y / 3) % 2 ? 230 : 20, alpha));
        }
    }
    return image;
}

using Pixel = std::array<double, 4>;

// The plain average of the source area a result pixel covers, premultiplied, in 0…1.
Pixel areaAverage(const QImage &source, QSize size, int ox, int oy)
{
    const double sx = double(source.width()) / size.width();
    const double sy = double(source.height()) / size.height();
    Pixel sum{0, 0, 0, 0};
    double total = 0;
    for (int y = int(oy * sy); y < std::min(source.height(), int(std::ceil((oy + 1) * sy))); ++y) {
        const double wy = std::min<double>(y + 1, (oy + 1) * sy) - std::max<double>(y, oy * sy);
        for (int x = int(ox * sx); x < std::min(source.width(), int(std::ceil((ox + 1) * sx))); ++x) {
            const double wx = std::min<double>(x + 1, (ox + 1) * sx) - std::max<double>(x, ox * sx);
            const QRgba64 p = source.pixelColor(x, y).rgba64();
            const double a = p.alpha() / 65535.0;
            const double w = wx * wy;
            sum[0] += p.red() / 65535.0 * a * w;
            sum[1] += p.green() / 65535.0 * a * w;
            sum[2] += p.blue() / 65535.0 * a * w;
            sum[3] += a * w;
            total += w;
        }
    }
    for (double &v : sum)
        v /= total;
    return sum;
}

Pixel premultiplied(const QImage &image, int x, int y)
{
    const QRgba64 p = image.pixelColor(x, y).rgba64().premultiplied();
    return {p.red() / 65535.0, p.green() / 65535.0, p.blue() / 65535.0, p.alpha() / 65535.0};
}

}  // namespace

// Every kind of PNG scales to the plain area average of the picture Qt decodes whole, keeps
// its depth and its colour space.
TEST(PngDecoder, ScaledWhileReadingToTheAreaAverage)
{
    struct Case {
        const char *name;
        QImage::Format format;
        QImage::Format expected;
        QSize size;
    };
    const Case cases[] = {
        {"rgb", QImage::Format_RGB32, QImage::Format_RGB32, {97, 51}},
        {"rgba", QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, {97, 51}},
        {"palette", QImage::Format_Indexed8, QImage::Format_ARGB32_Premultiplied, {60, 157}},
        {"grey", QImage::Format_Grayscale8, QImage::Format_RGB32, {301, 20}},
        {"grey16", QImage::Format_Grayscale16, QImage::Format_RGBX64, {150, 78}},
        {"rgba16", QImage::Format_RGBA64, QImage::Format_RGBA64_Premultiplied, {7, 3}},
    };
    test::TempLibrary dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture = testPicture(301, 157);
        picture = c.format == QImage::Format_Indexed8 ? picture.convertToFormat(c.format, Qt::ThresholdDither)
                                                      : picture.convertToFormat(c.format);
        // A colour profile (a grey PNG may carry none of a colour space).
        if (!picture.isGrayscale())
            picture.setColorSpace(QColorSpace::DisplayP3);
        const QString path = dir.file(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        ASSERT_TRUE(QImageWriter(path, "png").write(picture));
        const QImage whole(path);
        ASSERT_FALSE(whole.isNull());

        const QImage scaled = PngDecoder::decodeScaled(path, c.size);
        ASSERT_EQ(scaled.size(), c.size);
        EXPECT_EQ(scaled.format(), c.expected);
        EXPECT_EQ(scaled.colorSpace(), whole.colorSpace());
        const double tolerance = scaled.depth() == 64 ? 1.0 / 4096 : 1.0 / 255;
        double worst = 0;
        for (int y = 0; y < c.size.height(); ++y) {
            for (int x = 0; x < c.size.width(); ++x) {
                const Pixel expected = areaAverage(whole, c.size, x, y);
                const Pixel got = premultiplied(scaled, x, y);
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::abs(expected[k] - got[k]));
            }
        }
        EXPECT_LE(worst, tolerance);
    }
}

// Sizes above the file's own are not enlarged; a file cut short, one that is no PNG and an
// interlaced one give nothing here, and the image layer still decodes the interlaced one.
TEST(PngDecoder, EdgesAndFailures)
{
    test::TempLibrary dir;
    const QString path = dir.file(QStringLiteral("picture.png"));
    ASSERT_TRUE(testPicture(40, 30).save(path, "png"));
    EXPECT_EQ(PngDecoder::decodeScaled(path, {80, 10}).size(), QSize(40, 10));
    EXPECT_TRUE(PngDecoder::decodeScaled(path, {0, 10}).isNull());

    const QByteArray bytes = test::readAll(path);
    const QString cut = dir.file(QStringLiteral("cut.png"));
    test::writeAll(cut, bytes.left(bytes.size() / 2));
    EXPECT_TRUE(PngDecoder::decodeScaled(cut, {20, 15}).isNull());
    const QString other = dir.file(QStringLiteral("other.png"));
    test::writeAll(other, QByteArray("not a picture at all"));
    EXPECT_TRUE(PngDecoder::decodeScaled(other, {20, 15}).isNull());
    EXPECT_TRUE(PngDecoder::decodeScaled(dir.file(QStringLiteral("missing.png")), {20, 15}).isNull());

    // Adam7: the rows come in passes over the whole picture.
    const QString interlaced = dir.file(QStringLiteral("interlaced.png"));
    test::writeAll(interlaced, test::interlacedPng(40, 30));
    EXPECT_TRUE(PngDecoder::decodeScaled(interlaced, {20, 15}).isNull());
    const auto source = ImageSource::open(interlaced);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->decodeThumbnail(20).size(), QSize(20, 15));
}

}  // namespace orvalis
