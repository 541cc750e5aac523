#pragma once

// The downloaded update image: a tar archive (xz or zstd) with the application bundle at its
// root. Attaching extracts it into a fresh private folder beside the image (bundle/Archive.hpp
// says what it refuses); detaching removes that folder. Blocks on file I/O; safe from any
// thread.

#include "bundle/Archive.hpp"

#include <QString>

namespace orvalis {

using DiskImageLimits = bundle::ExtractionLimits;

struct MountedImage {
    // The private folder the archive was extracted into.
    QString mountPath;
};

// Throws NativeUpdateError::invalidDiskImage with the reason; the folder is removed again then.
MountedImage attachDiskImage(const QString &imagePath, const DiskImageLimits &limits = {});
// Removes the extracted folder (also read-only parts of it). Throws
// NativeUpdateError::invalidDiskImage when something stays.
void detachDiskImage(const MountedImage &image);

}  // namespace orvalis
