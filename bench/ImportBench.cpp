// An import of 200 generated 12-megapixel JPEGs (text recognition off, no model) in files per
// second, against only copying the same files in the same run.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "database/DatabaseService.hpp"
#include "services/import/ImportService.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
        const QString path = sources + QStringLiteral("/photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(first, path))
            return 1;
        urls << QUrl::fromLocalFile(path);
    }

    int run = 0;
    const double copying = bench::medianSeconds(
        [&] {
            const QString target = dir.filePath(QStringLiteral("copy%1").arg(run++));
            QDir().mkpath(target);
            for (const QUrl &url : urls)
                QFile::copy(url.toLocalFile(), target + QLatin1Char('/') + url.fileName());
        },
        3);
    ImportService::ImportResult result;
    const double importing = bench::medianSeconds(
        [&] {
            const QString library = dir.filePath(QStringLiteral("library%1").arg(run++));
            QDir().mkpath(library);
            DatabaseService database;
            database.open(library + "/orvalis.db");
            result = ImportService::shared().importFiles(urls, library, library + "/models", false, false, 512,
                                                         database, nullptr, {});
        },
        1);
    if (result.imported != fileCount) {
        std::printf("imported %d of %d files\n", result.imported, fileCount);
        return 1;
    }
    std::printf("import: %.1f files/s, copy only: %.1f files/s\n", fileCount / importing, fileCount / copying);
    bench::printRatio("import of 200 12 MP JPEGs vs copying them", importing, copying);
    return 0;
}
