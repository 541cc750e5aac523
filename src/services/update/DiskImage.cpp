/*
 * Gives archive extraction the shape of mounting an image: attachDiskImage extracts and returns
 * the folder, detachDiskImage deletes it. MountedImage has no destructor that cleans up, so each
 * successful attach needs its own detach.
 */
#include "services/update/DiskImage.hpp"

#include "bundle/Files.hpp"
#include "services/update/NativeUpdateError.hpp"

#include <QFile>

namespace orvalis {

MountedImage attachDiskImage(const QString &imagePath, const DiskImageLimits &limits)
{
    try {
        // decodeName here and encodeName in detachDiskImage are counterparts; the folder name has
        // to survive both for the right tree to be removed.
        return {QFile::decodeName(
            QByteArray::fromStdString(bundle::extractArchive(QFile::encodeName(imagePath).toStdString(), limits)))};
    } catch (const bundle::ArchiveError &error) {
        throw NativeUpdateError::invalidDiskImage(QString::fromLocal8Bit(error.what()));
    }
}

void detachDiskImage(const MountedImage &image)
{
    if (!bundle::removeTree(QFile::encodeName(image.mountPath).toStdString()))
        throw NativeUpdateError::invalidDiskImage(QStringLiteral("Could not detach image."));
}

}  // namespace orvalis
