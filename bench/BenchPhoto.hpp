#pragma once

// A 24-megapixel JPEG for the image benchmarks: gradients with noise, so it compresses like a
// photograph.

#include "platform/ImageIO.hpp"

#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <optional>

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
