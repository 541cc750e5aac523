#pragma once

// One run of the installer: wait for the application to quit, finish what a killed earlier run
// left, verify image and bundles, stage the new bundle beside the installed one, swap it in
// keeping the previous one as a hidden backup, verify, write the status, relaunch, and roll
// back on failure.

#include "updater/InstallPlan.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::updater {

struct InstallerOptions {
    std::chrono::milliseconds waitTimeout{60000};
    std::chrono::milliseconds pollInterval{200};
    // The copy tool: called as program "-a" "--no-preserve=ownership" "-T" "--" source staging.
    std::string copyProgram = "/usr/bin/cp";
    // Pretends the file system has no atomic exchange (renameat2 answering EINVAL).
    bool exchangeUnsupported = false;
    // Called with the target right after the swap, before it is verified (tests change it).
    std::function<void(const std::string &)> afterSwap;
    // Called as the run passes each step: "extracted", "staged", "swapped", "status written",
    // "launched" (tests end the process there).
    std::function<void(const char *)> step;
};

// Returns once the process is gone (no such process, or a zombie); EPERM counts as alive.
// Throws parentStillRunning after the timeout.
void waitForProcessToExit(pid_t pid, const InstallerOptions &options = {});

// Replaces plan's target with the verified new bundle; returns the backup location of the
// previous bundle.
std::string install(const InstallPlan &plan, const InstallerOptions &options = {});

// Starts "<bundle>/Contents/MacOS/<CFBundleExecutable>" in a new session without waiting.
// Throws installationFailed.
void launchApplication(const std::string &bundlePath);

// Puts the backup back at the target and removes the bundle that was there (nothing when there
// is no backup). Throws installationFailed.
void rollback(const std::string &target, const std::optional<std::string> &backup, bool exchangeUnsupported = false);

// Swaps the staged bundle in: afterwards the staged one lies at target and the previous one at
// the returned location (backup, or staging when it could not be renamed there), or nothing has
// moved. Throws PlatformError.
std::string swapIntoPlace(const std::string &staging, const std::string &target, const std::string &backup,
                          bool exchangeUnsupported = false);

// The whole run; returns the exit status. Writes the one standard-error line on failure.
int runInstaller(const std::vector<std::string> &arguments, const InstallerOptions &options = {});

// A random UUID in upper-case canonical form.
std::string newUUID();

}  // namespace orvalis::updater
