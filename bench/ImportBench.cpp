// An import of 200 generated 12-megapixel JPEGs (no model), with text recognition off and on, in
// files per second, against only copying the same files, in turns (medians); with the workers
// the import has.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "database/DatabaseService.hpp"
#include "services/import/ImportService.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <vector>

using namespace orvalis;

namespace {

// Measures how fast 200 copies of one generated JPEG are imported, next to plain copies of the
// same files. main prepares the sources and then alternates its copy and import lambdas, each of
// which fills a new numbered folder and removes it again outside the timed part. This helper asks
// for a single run, since a repeat would meet the files of the one before; the medians come from
// the alternating rounds instead. An import that misses files turns the exit code to 1.
double seconds(const std::function<void()> &fn) { return bench::medianSeconds(fn, 1); }

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each figure as soon as it is known: the run with text recognition takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    constexpr int fileCount = 200;
    QTemporaryDir dir;
    const QString sources = dir.filePath("sources");
    QDir().mkpath(sources);
    const QString first = sources + "/photo_0000.jpg";
    if (!bench::writeBenchPhoto(first, 4000, 3000)) {
        std::printf("could not write the test photo\n");
        return 1;
    }
    QList<QUrl> urls{QUrl::fromLocalFile(first)};
    for (int i = 1; i < fileCount; ++i) {
        // Pads the number to four digits, so 7 gives photo_0007.jpg, in line with the first file's
        // name.
        const QString path = sources + QStringLiteral("/photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(first, path))
            return 1;
        urls << QUrl::fromLocalFile(path);
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());

    int run = 0;
    // Shares the run counter with the import, so no folder name comes up twice; QFile::copy
    // refuses to overwrite an existing file.
    const auto copy = [&] {
        const QString target = dir.filePath(QStringLiteral("copy%1").arg(run++));
        QDir().mkpath(target);
        const double t = seconds([&] {
            for (const QUrl &url : urls)
                QFile::copy(url.toLocalFile(), target + QLatin1Char('/') + url.fileName());
        });
        QDir(target).removeRecursively();
        return t;
    };
    bool complete = true;
    const auto import = [&](bool ocr) {
        const QString library = dir.filePath(QStringLiteral("library%1").arg(run++));
        QDir().mkpath(library);
        ImportService::ImportResult result;
        double t = 0;
        {
            // The inner block destroys the database before its folder is removed, and opening it
            // stays outside the timed part.
            DatabaseService database;
            database.open(library + "/orvalis.db");
            t = seconds([&] {
                result = ImportService::shared().importFiles(urls, library, library + "/models", ocr, false, 512,
                                                             database, nullptr, {});
            });
        }
        QDir(library).removeRecursively();
        // A short import still returns its time, so the remaining figures are printed, but the
        // whole run counts as failed.
        if (result.imported != fileCount) {
            std::printf("imported %d of %d files\n", result.imported, fileCount);
            complete = false;
        }
        return t;
    };

    copy();  // warm the page cache
    for (const bool ocr : {false, true}) {
        std::vector<double> imports;
        std::vector<double> copies;
        // One round with text recognition, as it is slow, and three without.
        for (int i = 0; i < (ocr ? 1 : 3); ++i) {
            copies.push_back(copy());
            imports.push_back(import(ocr));
        }
        // A closing copy puts copies on both sides of every import, four around three or two
        // around one, so a drift in disk speed touches both medians.
        copies.push_back(copy());
        const double importing = bench::median(imports);
        const double copying = bench::median(copies);
        std::printf("import, text recognition %s: %.1f files/s, copy only: %.1f files/s\n", ocr ? "on" : "off",
                    fileCount / importing, fileCount / copying);
        bench::printRatio(std::string("import of 200 12 MP JPEGs vs copying them, text recognition ") +
                              (ocr ? "on" : "off"),
                          importing, copying, 3.0);
    }
    return complete ? 0 : 1;
}
