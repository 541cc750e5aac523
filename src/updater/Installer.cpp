#include "updater/Installer.hpp"

#include "updater/InstallerChecks.hpp"
#include "updater/InstallerError.hpp"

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
    const size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size()
           && (content[close + 2] == 'Z' || content[close + 2] == 'X');
}

bool isAlive(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    return !isZombie(pid);
}

void requireIdentifier(const ApplicationMetadata &metadata, const InstallPlan &plan)
{
    if (metadata.bundleIdentifier != plan.expectedBundleIdentifier)
        throw InstallerError::invalidApplication("Bundle identifier does not match (expected "
                                                 + plan.expectedBundleIdentifier + ", found "
                                                 + metadata.bundleIdentifier + ").");
}

void requireMetadata(const std::string &bundle, const InstallPlan &plan)
{
    const ApplicationMetadata metadata = applicationMetadata(bundle);
    requireIdentifier(metadata, plan);
    if (metadata.shortVersion != plan.expectedVersion)
        throw InstallerError::invalidApplication("Version does not match the feed (expected " + plan.expectedVersion
                                                 + ", found " + metadata.shortVersion + ").");
    if (metadata.build != plan.expectedBuild)
        throw InstallerError::invalidApplication("Build number does not match the feed (expected "
                                                 + plan.expectedBuild + ", found " + metadata.build + ").");
}

void requireIdentity(const std::string &bundle, const InstallPlan &plan)
{
    const SignatureInfo signature = signatureInfo(bundle);
    if (signature.identifier != plan.expectedBundleIdentifier
        || signature.teamIdentifier != plan.expectedTeamIdentifier)
        throw InstallerError::invalidApplication("Developer ID identity does not match the installed app.");
}

void requireAll(const std::string &bundle, const InstallPlan &plan)
{
    requireMetadata(bundle, plan);
    requireIdentity(bundle, plan);
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string standardised(const std::string &path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// renameat2 without replacing; where the file system knows no flags, a plain rename after the
// check that nothing stands at the destination.
int renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    if (pathExists(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Runs cleanup when leaving the scope, errors ignored.
struct ScopeExit {
    std::function<void()> action;
    ~ScopeExit()
    {
        try {
            action();
        } catch (...) {
        }
    }
};

void writeReason(const std::string &reason)
{
    const std::string line = "OrvalisUpdater: " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string newUUID()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw systemError("No random numbers are available", errno);
        got += size_t(n);
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void waitForProcessToExit(pid_t pid, const InstallerOptions &options)
{
    const auto deadline = std::chrono::steady_clock::now() + options.waitTimeout;
    while (isAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw InstallerError::parentStillRunning();
        std::this_thread::sleep_for(options.pollInterval);
    }
}

std::string swapIntoPlace(const std::string &staging, const std::string &target, const std::string &backup,
                          bool exchangeUnsupported)
{
    const int exchanged = exchangeUnsupported ? (errno = EINVAL, -1)
                                              : ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(),
                                                            RENAME_EXCHANGE);
    if (exchanged == 0) {
        // The previous bundle now lies at the staging name; give it the backup name, or keep it
        // where it is, hidden all the same.
        return renameNoReplace(staging, backup) == 0 ? backup : staging;
    }
    if (errno != EINVAL)
        throw systemError("The new application could not be swapped into place", errno);
    // No atomic exchange here: two renames, the first one undone when the second fails.
    if (const int aside = renameNoReplace(target, backup); aside != 0)
        throw systemError("The previous application could not be moved aside", aside);
    if (const int in = renameNoReplace(staging, target); in != 0) {
        renameNoReplace(backup, target);
        throw systemError("The new application could not be moved into place", in);
    }
    return backup;
}

std::string install(const InstallPlan &plan, const InstallerOptions &options)
{
    const std::string target = standardised(plan.targetAppPath);
    const std::string image = standardised(plan.dmgPath);
    if (!pathExists(image) || !pathExists(target))
        throw InstallerError::invalidArguments();
    const std::string name = std::filesystem::path(target).filename().string();
    if (name.size() < 4 || lowered(std::filesystem::path(target).extension().string()) != ".app")
        throw InstallerError::invalidArguments();

    if (sha256(image) != lowered(plan.expectedSHA256))
        throw InstallerError::checksumMismatch();
    requireIdentifier(applicationMetadata(target), plan);
    requireIdentity(target, plan);

    const MountedImage mounted = attachDiskImage(image);
    ScopeExit detach{[&] { detachDiskImage(mounted); }};
    const std::string application = findApplication(mounted, plan.expectedBundleIdentifier);
    requireAll(application, plan);

    const std::string uuid = newUUID();
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const std::string staging = folder + "/.orvalis-update-" + uuid + ".app";
    std::string backup = folder + "/.orvalis-backup-" + uuid + ".app";
    ScopeExit removeStaging{[&] {
        if (backup != staging)
            removeTree(staging);
    }};

    const ToolResult copy =
        run(options.copyProgram, {"-a", "--no-preserve=ownership", "-T", "--", application, staging});
    if (copy.status != 0)
        throw InstallerError::installationFailed(text(copy.standardError, "cp failed."));
    requireAll(staging, plan);

    try {
        backup = swapIntoPlace(staging, target, backup, options.exchangeUnsupported);
    } catch (const PlatformError &error) {
        throw InstallerError::installationFailed(error.what() + replaceHint);
    }

    try {
        if (options.afterSwap)
            options.afterSwap(target);
        requireAll(target, plan);
    } catch (...) {
        removeTree(target);
        if (pathExists(backup))
            ::rename(backup.c_str(), target.c_str());
        throw;
    }
    return backup;
}

void launchApplication(const std::string &bundlePath)
{
    const std::optional<std::string> executable = infoPlistString(bundlePath, "CFBundleExecutable");
    if (!executable || executable->empty() || executable->find('/') != std::string::npos)
        throw InstallerError::installationFailed("Could not relaunch Orvalis AI.");
    std::string program = bundlePath + "/Contents/MacOS/" + *executable;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw InstallerError::installationFailed(program + ": " + std::strerror(spawned));
}

void rollback(const std::string &target, const std::optional<std::string> &backup)
{
    if (!backup || !pathExists(*backup))
        return;
    removeTree(target);
    if (::rename(backup->c_str(), target.c_str()) != 0)
        throw InstallerError::installationFailed(
            std::string("The new app did not launch and restoring the previous app failed: ") + std::strerror(errno));
}

int runInstaller(const std::vector<std::string> &arguments, const InstallerOptions &options)
{
    std::optional<InstallPlan> plan;
    std::string reason;
    bool parentStillRunning = false;
    try {
        const std::optional<CommandLine> commandLine = parseCommandLine(arguments);
        if (!commandLine)
            throw InstallerError::invalidArguments();
        plan = readInstallPlan(commandLine->planPath);
        waitForProcessToExit(commandLine->parentPID, options);
        const std::string backup = install(*plan, options);
        writeInstallStatus(plan->statusPath, successStatus(*plan));
        try {
            launchApplication(plan->targetAppPath);
        } catch (const std::exception &) {
            rollback(plan->targetAppPath, backup);
            throw;
        }
        removeTree(backup);
        ::unlink(plan->dmgPath.c_str());
        ::unlink(commandLine->planPath.c_str());
        return 0;
    } catch (const InstallerError &error) {
        reason = error.what();
        parentStillRunning = error.kind() == InstallerError::Kind::parentStillRunning;
    } catch (const std::exception &error) {
        reason = error.what();
    }
    if (plan) {
        writeInstallStatus(plan->statusPath, failureStatus(*plan, reason));
        // A relaunch beside a running application would open the same library twice.
        if (!parentStillRunning) {
            try {
                launchApplication(plan->targetAppPath);
            } catch (...) {
            }
        }
    }
    writeReason(reason);
    return 1;
}

}  // namespace orvalis::updater
