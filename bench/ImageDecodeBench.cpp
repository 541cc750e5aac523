// The thumbnail path (a 24-megapixel JPEG decoded bounded to 512 pixels) against a full decode
// of the same file.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "platform/ImageIO.hpp"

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
    const double full = bench::medianSeconds([&] { sink = sink + source->decodeThumbnail(0).width(); });
    const double bounded = bench::medianSeconds([&] { sink = sink + source->decodeThumbnail(512).width(); });
    bench::printRatio("24 MP JPEG bounded to 512 px vs full decode", bounded, full, 0.5);
    return 0;
}
