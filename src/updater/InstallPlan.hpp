#pragma once

// The installer's side of its contract with the application: the command line, the plan
// ("install-plan.json", read) and the status ("last-install.json", written). Both files are
// compact UTF-8 JSON with the field names as keys in declaration order and "/" written as "\/".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalis::updater {

struct InstallPlan {
    std::string dmgPath;
    std::string targetAppPath;
    std::string expectedBundleIdentifier;
    std::string expectedTeamIdentifier;
    std::string expectedVersion;
    std::string expectedBuild;
    std::string expectedSHA256;
    std::string statusPath;
    bool operator==(const InstallPlan &) const = default;
};

struct InstallStatus {
    bool succeeded = false;
    std::string message;
    std::string version;
    bool operator==(const InstallStatus &) const = default;
};

struct CommandLine {
    std::string planPath;
    pid_t parentPID = 0;
};

// The whole argument list, program path included. The first "--parent-pid" must be followed by
// a decimal 32-bit integer of at least 2 (one optional sign, digits only), the first "--plan" by
// anything. nullopt when either is missing or unusable.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &arguments);

// Decodes the plan: every field a string, unknown members ignored. Throws PlatformError with
// the decoder's description.
InstallPlan decodeInstallPlan(const std::string &json);
// Reads and decodes the plan file; throws PlatformError.
InstallPlan readInstallPlan(const std::string &path);

std::string encodeInstallStatus(const InstallStatus &status);
// The success and failure statuses of a run of plan.
InstallStatus successStatus(const InstallPlan &plan);
InstallStatus failureStatus(const InstallPlan &plan, const std::string &reason);
// Creates the parent folders and writes the status atomically at path; errors are ignored.
void writeInstallStatus(const std::string &path, const InstallStatus &status);

// A JSON string literal: quotes, backslashes, "/" and control characters escaped, other bytes
// as they are.
std::string jsonString(const std::string &value);

// Writes data to a fresh temporary file beside path, flushes it and renames it over path.
// False on any failure (the temporary is removed then).
bool writeFileAtomically(const std::string &path, const std::string &data);

}  // namespace orvalis::updater
