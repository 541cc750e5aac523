#pragma once

// The installer's side of its contract with the application: the command line, reading the
// plan ("install-plan.json") and writing the status ("last-install.json"); bundle/InstallPlan.hpp
// codes both files.

#include "bundle/InstallPlan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvalis::updater {

using InstallPlan = bundle::InstallPlan;
using InstallStatus = bundle::InstallStatus;
using bundle::encodeInstallStatus;
using bundle::jsonString;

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

// The success and failure statuses of a run of plan.
InstallStatus successStatus(const InstallPlan &plan);
InstallStatus failureStatus(const InstallPlan &plan, const std::string &reason);
// Creates the parent folders and writes the status atomically at path. False when it could not
// be written.
bool writeInstallStatus(const std::string &path, const InstallStatus &status);

}  // namespace orvalis::updater
