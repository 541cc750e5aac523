// A lossless quarter turn of a 24-megapixel JPEG (a copy with a new orientation value that
// replaces the file) against a full decode of the same file; the turn never decodes.

#include "BenchSupport.hpp"

#include "platform/ImageIO.hpp"
#include "services/ImageRotationService.hpp"

#include <QCoreApplication>
#include <QImageWriter>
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
    const double decode = bench::medianSeconds([&] { sink = sink + source->decodeAsStored().width(); });
    const double turn = bench::medianSeconds([&] {
        sink = sink + ImageRotationService::shared().rotate(path, 1).displayWidth;
    });
    bench::printRatio("24 MP JPEG lossless quarter turn vs full decode", turn, decode, 0.5);
    return 0;
}
