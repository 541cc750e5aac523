// The thumbnail of one 24-megapixel JPEG (rendered, written and cached) against its bare
// decode bounded to the same 512 pixels.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "models/ImageRecord.hpp"
#include "services/import/ThumbnailService.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace orvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto source = bench::makeBenchPhoto(dir.filePath("photo.jpg"));
    if (!source)
        return 1;
    ImageRecord record;
    record.filename = QStringLiteral("photo.jpg");
    ThumbnailService service;
    volatile qsizetype sink = 0;
    const double decode = bench::medianSeconds([&] { sink = sink + source->decodeThumbnail(512).width(); });
    const double thumbnail =
        bench::medianSeconds([&] { sink = sink + service.regenerateThumbnail(record, dir.path(), 512).width(); });
    bench::printRatio("24 MP JPEG thumbnail at 512 px vs bounded decode", thumbnail, decode, 1.5);
    return 0;
}
