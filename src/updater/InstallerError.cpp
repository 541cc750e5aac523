/*
 * Builds the texts of the updater's errors: describe puts the fixed sentence for each kind around
 * the caller's detail, and systemError appends the system's reason to a description.
 */
#include "updater/InstallerError.hpp"

#include <cstring>

namespace orvalis::updater {

std::string describe(InstallerError::Kind kind, const std::string &text)
{
    switch (kind) {
    case InstallerError::Kind::invalidDiskImage:
        return "The update DMG is invalid: " + text;
    case InstallerError::Kind::invalidApplication:
        return "The update application is invalid: " + text;
    case InstallerError::Kind::installationFailed:
        return "The application could not be replaced: " + text;
    case InstallerError::Kind::invalidArguments:
        return "The updater received invalid arguments.";
    case InstallerError::Kind::parentStillRunning:
        return "Orvalis AI did not terminate in time.";
    case InstallerError::Kind::checksumMismatch:
        return "The downloaded DMG no longer matches its verified SHA-256 checksum.";
    }
    // Reached only for a value outside the enum; without a default case, compilers can warn about
    // a kind that was forgotten above.
    return {};
}

// The base class is built before kind_ and text_, so describe has to work from the parameters.
InstallerError::InstallerError(Kind kind, const std::string &text)
    : std::runtime_error(describe(kind, text)),
      kind_(kind),
      text_(text)
{
}

PlatformError systemError(const std::string &what, int error)
{
    return PlatformError(what + ": " + std::strerror(error) + ".");
}

}  // namespace orvalis::updater
