/*
 * Wraps the shared bundle code for the updater: results that arrive as empty optionals, booleans
 * or foreign exceptions become plain values or the updater's own errors. An update passes through
 * attachDiskImage, whose folder findApplication searches and detachDiskImage deletes. MountedImage
 * is a bare path without a destructor, so the folder stays on disk until detachDiskImage is
 * called. Metadata and seal checks work on a bundle path alone, and no state is kept between
 * calls.
 */
#include "updater/InstallerChecks.hpp"

#include "updater/InstallerError.hpp"

#include "bundle/Files.hpp"
#include "bundle/PropertyList.hpp"
#include "bundle/Seal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvalis::updater {

namespace {

using bundle::isFolder;

// Needs at least one character before the dot: ".app" has four characters and fails, while "A.APP"
// has five, a dot at position 1 and an ending that lowers to "app".
bool hasAppExtension(const std::string &name)
{
    if (name.size() < 5 || name[name.size() - 4] != '.')
        return false;
    std::string extension = name.substr(name.size() - 3);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F would give where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "app";
}

// A bundle whose metadata cannot be read counts as no match, so one broken bundle does not end the
// search for the right one.
bool carriesIdentifier(const std::string &bundlePath, const std::string &identifier)
{
    try {
        return applicationMetadata(bundlePath).bundleIdentifier == identifier;
    } catch (const std::exception &) {
        return false;
    }
}

// A folder that cannot be opened is treated like an empty one, and the search goes on with its
// siblings.
std::optional<std::string> searchBelow(const std::string &folder, const std::string &identifier)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Skipping names with a leading dot also drops "." and "..", without which the recursion
        // would run in circles.
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    // The handle is closed before any recursion, so a deep tree holds only one directory open at a
    // time.
    closedir(dir);
    // readdir gives no fixed order; sorting by byte value makes the result repeatable. With
    // matching bundles "Tools/X.app" and "Z.app", the one in Tools wins.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        if (!isFolder(path))
            continue;
        if (hasAppExtension(name)) {
            if (carriesIdentifier(path, identifier))
                return path;
            continue;  // a bundle is never entered
        }
        if (auto found = searchBelow(path, identifier))
            return found;
    }
    return std::nullopt;
}

}  // namespace

std::string sha256(const std::string &path)
{
    bundle::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        throw systemError("The file " + path + " could not be opened", errno);
    const std::optional<std::string> digest = bundle::sha256OfDescriptor(file.fd);
    if (!digest)
        throw systemError("The file " + path + " could not be read", errno);
    return *digest;
}

ApplicationMetadata applicationMetadata(const std::string &bundlePath)
{
    const std::optional<bundle::PropertyList> values = bundle::readInfoPlist(bundlePath);
    // EILSEQ passes this check on purpose: every key then comes out empty below, and the error
    // speaks of invalid metadata instead of a failed read.
    if (!values && errno != EILSEQ)
        throw InstallerError::invalidApplication(std::string("Could not read Info.plist: ") + std::strerror(errno));
    auto value = [&](const char *key) -> std::optional<std::string> {
        if (!values)
            return std::nullopt;
        const auto found = values->find(key);
        // The mapped value is itself optional, so a key that is present without a string ends up
        // the same as an absent key.
        return found == values->end() ? std::nullopt : found->second;
    };
    const auto identifier = value("CFBundleIdentifier");
    const auto version = value("CFBundleShortVersionString");
    const auto build = value("CFBundleVersion");
    if (!identifier || !version || !build)
        throw InstallerError::invalidApplication("Info.plist has missing or invalid version metadata.");
    return {*identifier, *version, *build};
}

// Unlike applicationMetadata, an unreadable Info.plist and a missing key give the same empty
// result here; callers cannot tell them apart.
std::optional<std::string> infoPlistString(const std::string &bundlePath, const std::string &key)
{
    const std::optional<bundle::PropertyList> values = bundle::readInfoPlist(bundlePath);
    if (!values)
        return std::nullopt;
    const auto found = values->find(key);
    return found == values->end() ? std::nullopt : found->second;
}

SignatureInfo signatureInfo(const std::string &bundlePath)
{
    try {
        const bundle::SealInfo seal = bundle::verifySeal(bundlePath);
        return {seal.identifier, seal.teamIdentifier};
    } catch (const bundle::SealError &error) {
        if (error.kind() == bundle::SealError::Kind::unreadableBundle)
            throw InstallerError::invalidApplication("Could not read code signature (" + std::to_string(error.error()) +
                                                     ").");
        throw InstallerError::invalidApplication(std::string("Code signature validation failed: ") + error.what());
    }
}

// Nothing is mounted: mountPath is simply the folder extractArchive returns. Only ArchiveError is
// translated, so other exceptions pass through unchanged.
MountedImage attachDiskImage(const std::string &imagePath, const ExtractionLimits &limits)
{
    try {
        return {bundle::extractArchive(imagePath, limits)};
    } catch (const bundle::ArchiveError &error) {
        throw InstallerError::invalidDiskImage(error.what());
    }
}

// Deletes the whole tree below mountPath, so pass only an image that attachDiskImage returned.
void detachDiskImage(const MountedImage &image)
{
    if (!bundle::removeTree(image.mountPath))
        throw InstallerError::invalidDiskImage("Could not detach image.");
}

std::string findApplication(const MountedImage &image, const std::string &bundleIdentifier)
{
    const std::string preferred = image.mountPath + "/Orvalis AI.app";
    // The usual place wins even when another matching bundle would sort before it. A bundle there
    // with another identifier is passed over and the full search begins.
    if (isFolder(preferred) && carriesIdentifier(preferred, bundleIdentifier))
        return preferred;
    if (auto found = searchBelow(image.mountPath, bundleIdentifier))
        return *found;
    throw InstallerError::invalidApplication("No matching Orvalis AI.app was found in the DMG.");
}

ToolResult run(const std::string &program, const std::vector<std::string> &arguments)
{
    try {
        return bundle::runProgram(program, arguments);
    } catch (const std::system_error &error) {
        throw systemError("The program " + program + " could not be started", error.code().value());
    }
}

std::string text(const std::string &bytes, const std::string &fallback)
{
    // UTF-8 check: lead bytes, continuation bytes, no overlong forms or surrogates.
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = bytes[i];
        // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte such as 0x80 matches no pattern, gets 0 and is refused.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test also keeps the inner loop from reading past the end when a sequence is
        // cut off.
        if (length == 0 || i + length > bytes.size())
            return fallback;
        // Keeps the payload bits of the lead byte; each continuation byte adds six more. C3 A9
        // gives 3, then (3 << 6) | 0x29 = 0xE9.
        unsigned long code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next >> 6) != 2)
                return fallback;
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code point allowed per length, indexed by length; entry 0 is never used. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        const unsigned long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fallback;
        i += length;
    }
    // All blanks are ASCII and never occur inside a multi-byte character, so trimming cannot split
    // one. Empty input skips the loop and ends here with the fallback.
    const char *blanks = " \t\n\r\v\f";
    const size_t first = bytes.find_first_not_of(blanks);
    if (first == std::string::npos)
        return fallback;
    const size_t last = bytes.find_last_not_of(blanks);
    return bytes.substr(first, last - first + 1);
}

}  // namespace orvalis::updater
