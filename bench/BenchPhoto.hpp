#pragma once

// A 24-megapixel JPEG for the image benchmarks: gradients with noise, so it compresses like a
// photograph.

#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

namespace orvalis::bench {

inline bool writeBenchPhoto(const QString &path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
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

}  // namespace orvalis::bench
