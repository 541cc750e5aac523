// The gallery's timeline rows over 100,000 records: building them at once, and appending one
// page of 200 to them through the row model as the list sees it, against a bare pass over the
// same records in the same process.

#include "BenchSupport.hpp"

#include "app/ImageListModel.hpp"
#include "views/Gallery/GalleryRowModel.hpp"
#include "views/Gallery/TimelineRows.hpp"

#include <QCoreApplication>

#include <cstdio>

using namespace orvalis;

namespace {

QList<ImageRecord> generate(int count, int firstId)
{
    QList<ImageRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int n = firstId + i;
        ImageRecord r;
        r.id = n;
        r.filename = QStringLiteral("data/imported/bild_%1.jpg").arg(n);
        // Newest first, about 800 records a month.
        const int month = n / 800;
        r.date =
            QStringLiteral("%1-%2-15 10:00:00").arg(2024 - month / 12).arg(12 - month % 12, 2, 10, QLatin1Char('0'));
        records.append(r);
    }
    return records;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<ImageRecord> records = generate(100000, 1);

    // The baseline: one pass that reads every record's date, as any per-record work must.
    const double bare = bench::medianSeconds([&] {
        volatile qsizetype sink = 0;
        for (const ImageRecord &r : records)
            sink = sink + r.date->size();
    });

    const double build = bench::medianSeconds([&] {
        TimelineRows rows(true, 6);
        rows.rebuild(records);
        volatile size_t sink = rows.rows().size();
        (void)sink;
    });
    bench::printRatio("timeline rows of 100000 records vs a bare pass", build, bare);

    // One further page through the list model, as the gallery receives it.
    ImageListModel images;
    images.replaceAll(records);
    GalleryRowModel model;
    model.setSource(&images);
    model.setLayout(true, 6);
    constexpr int kPages = 9;
    QList<QList<ImageRecord>> pages;
    for (int i = 0; i < kPages; ++i)
        pages.append(generate(200, 100001 + 200 * i));
    int next = 0;
    const double append = bench::medianSeconds([&] { images.append(pages[next++]); }, kPages);
    bench::printRatio("append one page of 200 to 100000 loaded vs a bare pass", append, bare, 0.2);
    std::printf("rows %d, sections %d\n", model.count(), model.sectionCount());
    return 0;
}
