/*
 * Decides by extension whether a file can be imported and whether it is a video; the path tests
 * cut out the suffix, lower its case and pass it to the extension tests.
 */
#include "models/MediaExtensions.hpp"

#include <QFileInfo>

namespace orvalis {

const QStringList &importableExtensions()
{
    static const QStringList extensions{"jpg", "jpeg", "png", "heic", "heif", "tiff", "tif", "webp", "dng", "cr2",
                                        "cr3", "nef",  "arw", "raf",  "orf",  "rw2",  "pef", "mov",  "mp4", "m4v"};
    return extensions;
}

bool isImportableExtension(const QString &lowerCaseExtension)
{
    return !lowerCaseExtension.isEmpty() && importableExtensions().contains(lowerCaseExtension);
}

const QStringList &videoExtensions()
{
    static const QStringList extensions{"mov", "mp4", "m4v", "avi", "mkv"};
    return extensions;
}

bool isVideoExtension(const QString &lowerCaseExtension)
{
    return !lowerCaseExtension.isEmpty() && videoExtensions().contains(lowerCaseExtension);
}

bool isImportableVideoExtension(const QString &lowerCaseExtension)
{
    // Needs membership in both lists: "avi" is a video but not importable, "jpg" importable but no
    // video.
    return isVideoExtension(lowerCaseExtension) && isImportableExtension(lowerCaseExtension);
}

// "trip.old.JPG" is tested as "jpg"; a path without an extension gives an empty suffix, which is
// refused.
bool isImportableFile(const QString &path) { return isImportableExtension(QFileInfo(path).suffix().toLower()); }

bool isImportableVideo(const QString &path) { return isImportableVideoExtension(QFileInfo(path).suffix().toLower()); }

}  // namespace orvalis
