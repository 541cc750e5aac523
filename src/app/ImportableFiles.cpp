/*
 * Decides by the extension alone, without opening the file, whether a path can be imported and
 * whether it is a video.
 */
#include "app/ImportableFiles.hpp"

#include <QFileInfo>

namespace orvalis {

const QStringList &importableExtensions()
{
    static const QStringList extensions{"jpg", "jpeg", "png", "heic", "heif", "tiff", "tif",
                                        "webp", "dng", "cr2",  "cr3", "nef",  "arw", "raf",
                                        "orf",  "rw2", "pef",  "mov", "mp4",  "m4v"};
    return extensions;
}

bool isImportableFile(const QString &path)
{
    // suffix() is the part after the last dot; a name without one gives an empty text, which is
    // not in the list.
    return importableExtensions().contains(QFileInfo(path).suffix().toLower());
}

bool isImportableVideo(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == QLatin1String("mov") || extension == QLatin1String("mp4") || extension == QLatin1String("m4v");
}

}  // namespace orvalis
