// The thumbnail path (a 24-megapixel JPEG decoded bounded to 512 pixels) against a full decode
// of the same file.

#include "BenchSupport.hpp"

#include "platform/ImageIO.hpp"

#include <QCoreApplication>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    {
        // Gradients with noise, so the file compresses like a photograph.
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
        if (!writer.write(image)) {
            std::printf("could not write the test photo\n");
            return 1;
        }
    }
    const auto source = ImageSource::open(path);
    if (!source) {
        std::printf("could not open the test photo\n");
        return 1;
    }
    volatile qsizetype sink = 0;
    const double full = bench::medianSeconds([&] { sink = sink + source->decodeThumbnail(0).width(); });
    const double bounded = bench::medianSeconds([&] { sink = sink + source->decodeThumbnail(512).width(); });
    bench::printRatio("24 MP JPEG bounded to 512 px vs full decode", bounded, full, 0.5);
    return 0;
}
