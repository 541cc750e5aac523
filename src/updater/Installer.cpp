/*
 * Replaces an installed application with the one from a disk image and starts it again.
 * runInstaller drives the run: it waits for the parent to exit, clears leftovers, installs, writes
 * the status, launches, and only then deletes the old bundle, the image and the plan. The new
 * bundle is checked in the image, after copying and at its final place, so each step works on a
 * bundle that has passed. Until the launch succeeds the previous bundle is kept, and a later
 * failure puts it back.
 */
#include "updater/Installer.hpp"

#include "updater/InstallerChecks.hpp"
#include "updater/InstallerError.hpp"

#include "bundle/InstallLeftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

namespace orvalis::updater {

namespace {

const std::string replaceHint =
    " If Orvalis AI is owned by another user, install the DMG manually or correct the application permissions.";

// Whether /proc shows the process as a zombie (exited, not yet reaped).
bool isZombie(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content))
        return false;
    // The program name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the one that ends it. The state letter follows after one space: in "42 (a) b) Z 1" it is
    // the Z. An unreadable file counts as no zombie.
    const size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() &&
           (content[close + 2] == 'Z' || content[close + 2] == 'X');
}

bool isAlive(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
    // but belongs to someone else, so it counts as alive. A zombie still answers the signal
    // although its program has ended, hence the second check.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    return !isZombie(pid);
}

void requireIdentifier(const ApplicationMetadata &metadata, const InstallPlan &plan)
{
    if (metadata.bundleIdentifier != plan.expectedBundleIdentifier)
        throw InstallerError::invalidApplication("Bundle identifier does not match (expected " +
                                                 plan.expectedBundleIdentifier + ", found " +
                                                 metadata.bundleIdentifier + ").");
}

// Compares the bundle's own metadata with the plan, text for text: "1.0" and "1.0.0" are different
// versions.
void requireMetadata(const std::string &bundle, const InstallPlan &plan)
{
    const ApplicationMetadata metadata = applicationMetadata(bundle);
    requireIdentifier(metadata, plan);
    if (metadata.shortVersion != plan.expectedVersion)
        throw InstallerError::invalidApplication("Version does not match the feed (expected " + plan.expectedVersion +
                                                 ", found " + metadata.shortVersion + ").");
    if (metadata.build != plan.expectedBuild)
        throw InstallerError::invalidApplication("Build number does not match the feed (expected " +
                                                 plan.expectedBuild + ", found " + metadata.build + ").");
}

// Compares the signer named in the bundle's signature with the plan. The metadata check alone
// reads only what the bundle says about itself.
void requireIdentity(const std::string &bundle, const InstallPlan &plan)
{
    const SignatureInfo signature = signatureInfo(bundle);
    if (signature.identifier != plan.expectedBundleIdentifier ||
        signature.teamIdentifier != plan.expectedTeamIdentifier)
        throw InstallerError::invalidApplication("Developer ID identity does not match the installed app.");
}

void requireAll(const std::string &bundle, const InstallPlan &plan)
{
    requireMetadata(bundle, plan);
    requireIdentity(bundle, plan);
}

std::string lowered(std::string text)
{
    // tolower() is undefined for negative values, so the bytes are taken as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Removes "." and ".." parts and trailing slashes by text alone, without following links. A
// remaining slash would make filename() empty and parent_path() the bundle itself: "/a/B.app/" has
// the parent "/a/B.app", not "/a".
std::string standardised(const std::string &path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// Runs cleanup when leaving the scope, errors ignored.
struct ScopeExit {
    std::function<void()> action;
    ~ScopeExit()
    {
        try {
            action();
        } catch (...) {
            // A destructor may not throw; what stays is removed as a leftover at the next run.
        }
    }
};

void passStep(const InstallerOptions &options, const char *step)
{
    if (options.step)
        options.step(step);
}

// Puts the previous bundle back at the target and removes the one that was there; the moment
// without a bundle at the target (two renames) leaves the previous one at a leftover name that
// the next run restores.
void putBack(const std::string &target, const std::string &backup, bool exchangeUnsupported)
{
    // The name has the staging prefix in the target's own folder, so that a bundle left there by
    // an interrupted run can be recognised as a leftover.
    const std::string discard =
        std::filesystem::path(target).parent_path().string() + "/" + bundle::stagingPrefix + newUUID() + ".app";
    // The roles are reversed here: the backup is moved in and the failed bundle is what comes out
    // as previous, to be deleted.
    const bundle::Replacement replaced = bundle::replaceBundle(backup, target, discard, exchangeUnsupported);
    if (!replaced.previous)
        throw systemError("The previous application could not be restored", replaced.error);
    removeTree(*replaced.previous);
}

void writeReason(const std::string &reason)
{
    const std::string line = "OrvalisUpdater: " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// What an earlier run that was killed left beside the target and beside the image.
void removeLeftovers(const InstallPlan &plan, const InstallerOptions &options)
{
    const std::string image = standardised(plan.dmgPath);
    bundle::removeInstallLeftovers(standardised(plan.targetAppPath),
                                   {std::filesystem::path(image).parent_path().string()},
                                   {.restoreOverInvalidTarget = true,
                                    .exchangeUnsupported = options.exchangeUnsupported});
}

}  // namespace

std::string newUUID()
{
    unsigned char bytes[16];
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are there.
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw systemError("No random numbers are available", errno);
        got += size_t(n);
    }
    // Marks the value as a random (version 4) UUID: the high four bits of byte 6 become 4, so AB
    // turns into 4B, and the top two bits of byte 8 become 10, so FF turns into BF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Polls, because waitpid() works only for child processes and this one is the parent. The steady
// clock keeps the timeout right when the system time is changed. A process that has already gone
// returns at once, even with a timeout of zero.
void waitForProcessToExit(pid_t pid, const InstallerOptions &options)
{
    const auto deadline = std::chrono::steady_clock::now() + options.waitTimeout;
    while (isAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw InstallerError::parentStillRunning();
        std::this_thread::sleep_for(options.pollInterval);
    }
}

// Returns where the previous bundle is now. That need not be backup: after an exchange of the two
// bundles it can be the staging path, so callers must use the returned path.
std::string swapIntoPlace(const std::string &staging, const std::string &target, const std::string &backup,
                          bool exchangeUnsupported)
{
    using Step = bundle::Replacement::Step;
    const bundle::Replacement replaced = bundle::replaceBundle(staging, target, backup, exchangeUnsupported);
    if (replaced.previous)
        return *replaced.previous;
    // Each failed step gets its own message.
    switch (replaced.failedStep) {
    case Step::exchange:
        throw systemError("The new application could not be swapped into place", replaced.error);
    case Step::moveAside:
        throw systemError("The previous application could not be moved aside", replaced.error);
    case Step::moveIn:
        break;
    }
    throw systemError("The new application could not be moved into place", replaced.error);
}

// Installs the planned version and returns the path of the previous bundle, which the caller must
// delete or restore. Up to the swap the target is not touched, so a failure there leaves the
// installed application as it was. After the swap, a failed check puts the previous bundle back
// before the exception goes on.
std::string install(const InstallPlan &plan, const InstallerOptions &options)
{
    const std::string target = standardised(plan.targetAppPath);
    const std::string image = standardised(plan.dmgPath);
    if (!pathExists(image) || !pathExists(target))
        throw InstallerError::invalidArguments();
    const std::string name = std::filesystem::path(target).filename().string();
    // A name of just ".app" is refused as well, because a leading dot does not start an extension.
    if (name.size() < 4 || lowered(std::filesystem::path(target).extension().string()) != ".app")
        throw InstallerError::invalidArguments();

    // The checksum comes before the image is attached, so a damaged or different file is never
    // mounted. The plan's digits may be in upper case and are lowered to compare.
    if (sha256(image) != lowered(plan.expectedSHA256))
        throw InstallerError::checksumMismatch();
    // The installed application must itself match the plan's identifier and team. Its version is
    // not compared, since that is what the update changes.
    requireIdentifier(applicationMetadata(target), plan);
    requireIdentity(target, plan);

    const MountedImage mounted = attachDiskImage(image);
    // Declared before removeStaging, so it runs after it, and on every way out of this function,
    // including exceptions.
    ScopeExit detach{[&] { detachDiskImage(mounted); }};
    passStep(options, "extracted");
    const std::string application = findApplication(mounted, plan.expectedBundleIdentifier);
    requireAll(application, plan);

    const std::string uuid = newUUID();
    const std::string folder = std::filesystem::path(target).parent_path().string();
    // Both names lie in the target's folder, so the swap can be done by renaming instead of
    // copying between file systems. The shared UUID keeps them apart from those of other runs.
    const std::string staging = folder + "/.orvalis-update-" + uuid + ".app";
    std::string backup = folder + "/.orvalis-backup-" + uuid + ".app";
    ScopeExit removeStaging{[&] {
        // backup is captured by reference and takes the swap's result. If the previous bundle
        // ended up at the staging path, deleting that path would destroy the only copy to go back
        // to.
        if (backup != staging)
            removeTree(staging);
    }};

    // -T makes staging the copy itself rather than a folder to copy into, and "--" keeps a path
    // from being read as an option. Without the ownership the files belong to the user who runs
    // the installer.
    const ToolResult copy =
        run(options.copyProgram, {"-a", "--no-preserve=ownership", "-T", "--", application, staging});
    if (copy.status != 0)
        throw InstallerError::installationFailed(text(copy.standardError, "cp failed."));
    // Repeated on the copy, because this is the bundle that gets swapped in, not the one in the
    // image.
    requireAll(staging, plan);
    passStep(options, "staged");

    try {
        backup = swapIntoPlace(staging, target, backup, options.exchangeUnsupported);
    } catch (const PlatformError &error) {
        // Adds the hint because missing write permission in the folder is a likely cause at this
        // point.
        throw InstallerError::installationFailed(error.what() + replaceHint);
    }
    passStep(options, "swapped");

    try {
        if (options.afterSwap)
            options.afterSwap(target);
        requireAll(target, plan);
    } catch (...) {
        if (pathExists(backup))
            putBack(target, backup, options.exchangeUnsupported);
        throw;
    }
    return backup;
}

void launchApplication(const std::string &bundlePath)
{
    const std::optional<std::string> executable = infoPlistString(bundlePath, "CFBundleExecutable");
    // The name comes from the bundle; refusing a slash keeps the program path directly inside
    // Contents/MacOS.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos)
        throw InstallerError::installationFailed("Could not relaunch Orvalis AI.");
    std::string program = bundlePath + "/Contents/MacOS/" + *executable;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the application from the installer's session and terminal, so
    // it goes on after the installer ends.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0)
        throw InstallerError::installationFailed(program + ": " + std::strerror(spawned));
}

void rollback(const std::string &target, const std::optional<std::string> &backup, bool exchangeUnsupported)
{
    // Without a backup there is nothing to restore, and the target stays as it is.
    if (!backup || !pathExists(*backup))
        return;
    try {
        putBack(target, *backup, exchangeUnsupported);
    } catch (const PlatformError &error) {
        // The message names both failures, because this exception replaces the launch error that
        // led here.
        throw InstallerError::installationFailed(
            std::string("The new app did not launch and restoring the previous app failed: ") + error.what());
    }
}

// Returns 0 after a complete update and 1 otherwise; standard exceptions are turned into a status
// and a line on stderr. The order on success matters: the status is written before the launch so
// that the new application can find it, and the old bundle goes last because a failed launch still
// needs it.
int runInstaller(const std::vector<std::string> &arguments, const InstallerOptions &options)
{
    // Declared outside the try block, because the failure path needs the plan for its status file
    // and the relaunch. It stays empty when the arguments or the plan were unusable, and then only
    // stderr gets the reason.
    std::optional<InstallPlan> plan;
    std::string reason;
    bool parentStillRunning = false;
    try {
        const std::optional<CommandLine> commandLine = parseCommandLine(arguments);
        if (!commandLine)
            throw InstallerError::invalidArguments();
        plan = readInstallPlan(commandLine->planPath);
        waitForProcessToExit(commandLine->parentPID, options);
        // Held until the backup is gone, so that the program's start leaves the folder alone.
        const std::string folder = std::filesystem::path(standardised(plan->targetAppPath)).parent_path().string();
        const std::optional<bundle::FolderLock> lock = bundle::FolderLock::acquire(folder, true);
        removeLeftovers(*plan, options);
        const std::string backup = install(*plan, options);
        // A missing status does not undo an installation that has succeeded; the run reports it
        // and goes on.
        if (!writeInstallStatus(plan->statusPath, successStatus(*plan)))
            writeReason("The status could not be written to " + plan->statusPath + ": " + std::strerror(errno) + ".");
        passStep(options, "status written");
        try {
            launchApplication(plan->targetAppPath);
        } catch (const std::exception &) {
            // After the rollback the exception reaches the handlers below, which overwrite the
            // success status with a failure and try to start the restored application. If the
            // rollback itself throws, its message becomes the reason.
            rollback(plan->targetAppPath, backup, options.exchangeUnsupported);
            throw;
        }
        passStep(options, "launched");
        removeTree(backup);
        ::unlink(plan->dmgPath.c_str());
        ::unlink(commandLine->planPath.c_str());
        return 0;
    } catch (const InstallerError &error) {
        reason = error.what();
        // Kept apart from the other failures because the old application is then still running and
        // must not be started again.
        parentStillRunning = error.kind() == InstallerError::Kind::parentStillRunning;
    } catch (const std::exception &error) {
        reason = error.what();
    }
    // The target is either the untouched or the restored application in the usual failure, so the
    // user gets a running program back along with the failure status.
    if (plan) {
        // Where the status cannot be written, the reason line below is all there is to say.
        static_cast<void>(writeInstallStatus(plan->statusPath, failureStatus(*plan, reason)));
        // A relaunch beside a running application would open the same library twice.
        if (!parentStillRunning) {
            try {
                launchApplication(plan->targetAppPath);
            } catch (const std::exception &) {
                // The status and the line below already say why the run failed; the previous
                // program stays installed for the user to start.
            }
        }
    }
    writeReason(reason);
    return 1;
}

}  // namespace orvalis::updater
