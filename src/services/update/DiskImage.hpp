#pragma once

// The downloaded update image: a tar archive (xz or zstd) with the application bundle at its
// root. Attaching extracts it into a fresh private folder beside the image; detaching removes
// that folder. Blocks on file I/O; safe from any thread.

#include <QString>

#include <cstdint>

namespace orvalis {

struct DiskImageLimits {
    int64_t maximumEntries = 100000;
    int64_t maximumBytes = int64_t(4) << 30;
};

struct MountedImage {
    // The private folder the archive was extracted into.
    QString mountPath;
};

// Extracts the archive safely: no absolute names, no "..", no entry through or by a symbolic
// link leaving the folder, no devices, FIFOs, sockets or hard links, owners dropped, modes
// masked to 0755, at most limits.maximumEntries entries and limits.maximumBytes bytes (sizes as
// declared, sparse entries included). Throws NativeUpdateError::invalidDiskImage with the
// reason; the folder is removed again then.
MountedImage attachDiskImage(const QString &imagePath, const DiskImageLimits &limits = {});
// Removes the extracted folder (also read-only parts of it). Throws
// NativeUpdateError::invalidDiskImage when something stays.
void detachDiskImage(const MountedImage &image);

}  // namespace orvalis
