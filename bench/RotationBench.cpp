// A lossless quarter turn of a 24-megapixel JPEG (a copy with a new orientation value that
// replaces the file) against a full decode of the same file; the turn never decodes.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "platform/ImageIO.hpp"
#include "services/metadata/ImageRotationService.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    const auto source = bench::makeBenchPhoto(path);
    if (!source)
        return 1;
    volatile qsizetype sink = 0;
    const double decode = bench::medianSeconds([&] { sink = sink + source->decodeAsStored().width(); });
    const double turn =
        bench::medianSeconds([&] { sink = sink + ImageRotationService::shared().rotate(path, 1).displayWidth; });
    bench::printRatio("24 MP JPEG lossless quarter turn vs full decode", turn, decode, 0.5);
    return 0;
}
