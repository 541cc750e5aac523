// Writes the tests' tiny embedding model into a library's models folder, for round scripts that
// run the program with a model: tiny-model-folder <library>/models

#include "testing/TinySiglipFolder.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace orvalis;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tiny-model-folder <models folder>\n");
        return 2;
    }
    const test::TinySiglipFolder tiny;
    const QString target = SigLIPService::modelDirectory(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(target);
    for (const QString &name : QDir(tiny.folder()).entryList(QDir::Files)) {
        QFile::remove(target + QLatin1Char('/') + name);
        if (!QFile::copy(tiny.folder() + QLatin1Char('/') + name, target + QLatin1Char('/') + name)) {
            std::fprintf(stderr, "tiny-model-folder: cannot write %s\n", qPrintable(target + QLatin1Char('/') + name));
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(target));
    return 0;
}
