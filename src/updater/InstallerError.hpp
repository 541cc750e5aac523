#pragma once

// The installer's errors. InstallerError carries one of the fixed English descriptions;
// PlatformError carries the system's own description of a failed file, process or decoding
// step. Both end a run with their description as the reason.

#include <stdexcept>
#include <string>

namespace orvalis::updater {

class InstallerError : public std::runtime_error {
public:
    enum class Kind {
        invalidDiskImage,
        invalidApplication,
        installationFailed,
        invalidArguments,
        parentStillRunning,
        checksumMismatch
    };

    static InstallerError invalidDiskImage(const std::string &text) { return {Kind::invalidDiskImage, text}; }
    static InstallerError invalidApplication(const std::string &text) { return {Kind::invalidApplication, text}; }
    static InstallerError installationFailed(const std::string &text) { return {Kind::installationFailed, text}; }
    static InstallerError invalidArguments() { return {Kind::invalidArguments, {}}; }
    static InstallerError parentStillRunning() { return {Kind::parentStillRunning, {}}; }
    static InstallerError checksumMismatch() { return {Kind::checksumMismatch, {}}; }

    Kind kind() const { return kind_; }
    // The text the case carries (empty for the cases without one).
    const std::string &text() const { return text_; }

private:
    InstallerError(Kind kind, const std::string &text);
    Kind kind_;
    std::string text_;
};

// what() is the full description, e.g. "The update DMG is invalid: " + text.
std::string describe(InstallerError::Kind kind, const std::string &text);

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<what>: <strerror(error)>."
PlatformError systemError(const std::string &what, int error);

}  // namespace orvalis::updater
