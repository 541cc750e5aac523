#pragma once

// The installer's building blocks: the image's SHA-256, a bundle's Info.plist and code
// signature, extracting the update archive and finding the application in it, and running a
// system tool. They read and report; the comparisons with the plan belong to the run. Errors
// are InstallerError or PlatformError.
//
// The formats are the ones the application writes and checks: the bundle is
// "Contents/Info.plist" (an XML property list), "Contents/MacOS/<CFBundleExecutable>", and the
// seal in "Contents/_CodeSignature" (the canonical manifest "CodeResources" and the Ed25519
// signature "CodeSignature" over its bytes; the team is the SHA-256 of the public key). The
// image is a tar archive compressed with xz or zstd holding the bundle at its root.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::updater {

struct MountedImage {
    // The private folder the archive was extracted into.
    std::string mountPath;
};

struct ApplicationMetadata {
    std::string bundleIdentifier;
    std::string shortVersion;
    std::string build;
};

struct SignatureInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> teamIdentifier;
};

struct ToolResult {
    int status = 0;  // the exit status; 128 + the signal when a signal ended it
    std::string standardOutput;
    std::string standardError;
};

struct ExtractionLimits {
    int64_t maximumEntries = 100000;
    int64_t maximumBytes = int64_t(4) << 30;
};

// 64 lower-case hex digits, read a megabyte at a time. Throws PlatformError.
std::string sha256(const std::string &path);

// The three version keys of "<bundle>/Contents/Info.plist". Throws invalidApplication with
// "Could not read Info.plist: <why>" or "Info.plist has missing or invalid version metadata.".
ApplicationMetadata applicationMetadata(const std::string &bundlePath);
// The string value of key in the bundle's Info.plist, nullopt when there is none.
std::optional<std::string> infoPlistString(const std::string &bundlePath, const std::string &key);

// The string entries of an XML property list whose top level is a dictionary (values of other
// types kept as absent); nullopt when the text is no such list.
std::optional<std::map<std::string, std::optional<std::string>>> parsePropertyList(const std::string &xml);

// Validates the bundle's seal and returns who signed it (an ad-hoc seal has no team). Throws
// invalidApplication with "Could not read code signature (<errno>).", "Code signature
// validation failed: <why>".
SignatureInfo signatureInfo(const std::string &bundlePath);

// Extracts the archive into a fresh folder beside it, refusing absolute names, "..", links
// leaving the folder, devices, FIFOs, sockets and hard links, with owners dropped and modes
// masked to 0755. Throws invalidDiskImage with the reason (the folder is removed then).
MountedImage attachDiskImage(const std::string &imagePath, const ExtractionLimits &limits = {});
// Removes the extracted folder; throws invalidDiskImage("Could not detach image.") when
// something stays.
void detachDiskImage(const MountedImage &image);

// "<mount>/Orvalis AI.app" when it carries the identifier, else the first "*.app" (any case)
// below the mount point, depth first in name order, that does; hidden entries and the inside
// of bundles are skipped. Throws invalidApplication("No matching Orvalis AI.app was found in
// the DMG.").
std::string findApplication(const MountedImage &image, const std::string &bundleIdentifier);

// Runs the program with the arguments (standard input, environment and working folder
// inherited), both outputs drained while it runs. Throws PlatformError when it cannot start.
ToolResult run(const std::string &program, const std::vector<std::string> &arguments);
// bytes as UTF-8, trimmed; fallback when not UTF-8 or empty.
std::string text(const std::string &bytes, const std::string &fallback);

// Removes a file or folder tree, also read-only parts of it; errors are ignored.
void removeTree(const std::string &path);
bool pathExists(const std::string &path);

}  // namespace orvalis::updater
