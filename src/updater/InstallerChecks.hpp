#pragma once

// The installer's building blocks over the bundle code it shares with the application: the
// image's SHA-256, a bundle's Info.plist and seal, extracting the update archive and finding the
// application in it, and running a system tool. They read and report; the comparisons with the
// plan belong to the run. Errors are InstallerError or PlatformError.

#include "bundle/Archive.hpp"
#include "bundle/Files.hpp"
#include "bundle/Process.hpp"

#include <cstdint>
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

using ToolResult = bundle::ProcessOutput;

using bundle::ExtractionLimits;

// 64 lower-case hex digits, read a megabyte at a time. Throws PlatformError.
std::string sha256(const std::string &path);

// The three version keys of "<bundle>/Contents/Info.plist". Throws invalidApplication with
// "Could not read Info.plist: <why>" or "Info.plist has missing or invalid version metadata.".
ApplicationMetadata applicationMetadata(const std::string &bundlePath);
// The string value of key in the bundle's Info.plist, nullopt when there is none.
std::optional<std::string> infoPlistString(const std::string &bundlePath, const std::string &key);

// Validates the bundle's seal and returns who signed it (an ad-hoc seal has no team). Throws
// invalidApplication with "Could not read code signature (<errno>).", "Code signature
// validation failed: <why>".
SignatureInfo signatureInfo(const std::string &bundlePath);

// Extracts the archive into a fresh folder beside it (bundle/Archive.hpp says what it refuses).
// Throws invalidDiskImage with the reason (the folder is removed then).
MountedImage attachDiskImage(const std::string &imagePath, const ExtractionLimits &limits = {});
// Removes the extracted folder; throws invalidDiskImage("Could not detach image.") when
// something stays.
void detachDiskImage(const MountedImage &image);

// "<mount>/Orvalis AI.app" when it carries the identifier, else the first "*.app" (any case)
// below the mount point, depth first in name order, that does; hidden entries and the inside
// of bundles are skipped. Throws invalidApplication("No matching Orvalis AI.app was found in
// the DMG.").
std::string findApplication(const MountedImage &image, const std::string &bundleIdentifier);

// bundle::runProgram; throws PlatformError when the program cannot start.
ToolResult run(const std::string &program, const std::vector<std::string> &arguments);
// bytes as UTF-8, trimmed; fallback when not UTF-8 or empty.
std::string text(const std::string &bytes, const std::string &fallback);

using bundle::pathExists;
using bundle::removeTree;

}  // namespace orvalis::updater
