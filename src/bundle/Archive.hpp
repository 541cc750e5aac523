#pragma once

// The update image: a tar archive compressed with xz or zstd holding the application bundle at
// its root. Extracting it goes into a fresh private folder ".mount-XXXXXX" beside the image.
// Blocks on file I/O; safe from any thread.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvalis::bundle {

inline constexpr const char *extractionFolderPrefix = ".mount-";

struct ExtractionLimits {
    int64_t maximumEntries = 100000;
    int64_t maximumBytes = int64_t(4) << 30;
};

// Why an archive was refused; what() says why in English ("hard link: a", "Could not mount
// image.", …).
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Extracts the archive safely and returns the resolved path of the folder it went into: no
// absolute names, no "..", no entry through a symbolic link, no link whose target, resolved
// through the archive's other links, leaves the folder, no devices, FIFOs, sockets or hard
// links, owners dropped, modes masked to 0755, at most limits.maximumEntries entries and
// limits.maximumBytes bytes (sizes as declared, sparse entries included). Throws ArchiveError;
// the folder is removed again then.
std::string extractArchive(const std::string &imagePath, const ExtractionLimits &limits = {});

}  // namespace orvalis::bundle
