#pragma once

// A 24-megapixel JPEG for the image benchmarks: gradients with noise, so it compresses like a
// photograph.

#include "platform/ImageIO.hpp"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

#include <png.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace orvalis::bench {

inline bool writeBenchPhoto(const QString &path, int width = 6000, int height = 4000)
{
    QImage image(width, height, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random->bounded(24));
            line[x] = qRgb((x * 255 / image.width() + noise) & 255, (y * 255 / image.height() + noise) & 255,
                           ((x + y) / 40 + noise) & 255);
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
}

// The rows of writeBenchPng; false when libpng gave up (its error jumps back here).
inline bool writeBenchPngRows(png_structp png, png_infop info, FILE *file, int width, int height,
                              std::vector<png_byte> &row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int noise = int(random->bounded(24));
            row[size_t(x) * 3] = png_byte((x * 255 / width + noise) & 255);
            row[size_t(x) * 3 + 1] = png_byte((y * 255 / height + noise) & 255);
            row[size_t(x) * 3 + 2] = png_byte(((x + y) / 40 + noise) & 255);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

// A PNG of the same kind of picture, written row by row (so a 100-megapixel one needs no more
// memory than a row), at zlib's fastest level: decoding costs about the same at every level.
inline bool writeBenchPng(const QString &path, int width, int height)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(width) * 3);
    const bool written = info && writeBenchPngRows(png, info, file, width, height, row);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(file) == 0 && written;
}

// Writes the benchmark photo to path and opens it; prints why and gives nothing on failure.
inline std::optional<ImageSource> makeBenchPhoto(const QString &path)
{
    if (!writeBenchPhoto(path)) {
        std::printf("could not write the test photo\n");
        return std::nullopt;
    }
    auto source = ImageSource::open(path);
    if (!source)
        std::printf("could not open the test photo\n");
    return source;
}

}  // namespace orvalis::bench
