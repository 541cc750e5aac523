/*
 * Clears the remains of an interrupted installation and puts a lost or broken bundle back first.
 * removeInstallLeftovers drives it: entriesOf finds the names, sealHolds judges the target,
 * newestValidBackup picks a candidate, and replaceBundle or renameNoReplace moves it into place.
 * Removal of staging copies and backups comes last and depends on a target whose seal holds, so
 * the last usable bundle is not deleted. The functions share no state in memory; what they pass on
 * lies in the folder itself, which is why the caller must hold its FolderLock throughout.
 */
#include "bundle/InstallLeftovers.hpp"

#include "bundle/Archive.hpp"
#include "bundle/Files.hpp"
#include "bundle/Seal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace orvalis::bundle {

namespace {

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// The size test asks for at least one character before the suffix: "a.app" passes, a bare ".app"
// does not.
bool endsWithApp(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0; }

// The names in folder that pass the filter, in name order.
std::vector<std::string> entriesOf(const std::string &folder, bool (*wanted)(const std::string &))
{
    // The names are gathered in full before a caller renames or removes entries, so the folder
    // does not change under readdir. A folder that cannot be opened gives an empty list, which
    // callers treat as nothing to do.
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (wanted(name))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isBackupName(const std::string &name) { return startsWith(name, backupPrefix) && endsWithApp(name); }
bool isLeftoverName(const std::string &name)
{
    return (startsWith(name, stagingPrefix) || startsWith(name, backupPrefix)) && endsWithApp(name);
}
bool isExtractionName(const std::string &name) { return startsWith(name, extractionFolderPrefix); }

// A path that is no folder, a missing one included, counts as not sealed. Exceptions other than
// SealError pass through to the caller.
bool sealHolds(const std::string &bundlePath)
{
    if (!isFolder(bundlePath))
        return false;
    try {
        verifySeal(bundlePath);
        return true;
    } catch (const SealError &) {
        return false;  // a broken seal is the answer asked for
    }
}

// The backup with a valid seal that was moved last (a rename stamps its change time).
std::optional<std::string> newestValidBackup(const std::string &folder)
{
    std::optional<std::string> best;
    struct timespec bestTime {};
    for (const std::string &name : entriesOf(folder, isBackupName)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !sealHolds(path))
            continue;
        // Nanoseconds decide within the same second: after 100 s 5 ns, a backup at 100 s 7 ns
        // wins. On an exact tie the first in name order stays.
        if (!best || info.st_ctim.tv_sec > bestTime.tv_sec ||
            (info.st_ctim.tv_sec == bestTime.tv_sec && info.st_ctim.tv_nsec > bestTime.tv_nsec)) {
            best = path;
            bestTime = info.st_ctim;
        }
    }
    return best;
}

}  // namespace

std::optional<FolderLock> FolderLock::acquire(const std::string &folder, bool wait)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    int locked;
    // A signal can interrupt the wait, so EINTR tries again. Without wait, a lock held elsewhere
    // fails with EWOULDBLOCK and ends the loop.
    do {
        locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

// The source gives up its descriptor; otherwise its destructor would close it and so release the
// lock the new object is meant to hold.
FolderLock::FolderLock(FolderLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without rename flags: a plain rename after the check that nothing is there.
    if (pathExists(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Replacement replaceBundle(const std::string &from, const std::string &target, const std::string &aside,
                          bool exchangeUnsupported)
{
    using Step = Replacement::Step;
    // The comma expression imitates a file system that refuses the exchange, so the option and a
    // real EINVAL take the same path below.
    const int exchanged = exchangeUnsupported
                              ? (errno = EINVAL, -1)
                              : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    if (exchanged == 0) {
        // The previous bundle now lies at from; give it the name aside, or keep it where it is.
        return {renameNoReplace(from, aside) == 0 ? aside : from};
    }
    // EINVAL alone leads to the two renames. Another error, such as ENOENT for a missing target,
    // is reported as it is, before anything was moved.
    if (errno != EINVAL)
        return {std::nullopt, Step::exchange, errno};
    if (const int error = renameNoReplace(target, aside); error != 0)
        return {std::nullopt, Step::moveAside, error};
    if (const int error = renameNoReplace(from, target); error != 0) {
        // Tries to bring the previous bundle back so that target does not stay empty. The error
        // reported is still that of the failed move, kept in its own variable.
        renameNoReplace(aside, target);
        return {std::nullopt, Step::moveIn, error};
    }
    return {aside};
}

LeftoverReport removeInstallLeftovers(const std::string &targetAppPath, const std::vector<std::string> &imageFolders,
                                      const LeftoverOptions &options)
{
    LeftoverReport report;
    // Extraction folders hold no bundle needed for a restore, so they go whatever the state of the
    // target.
    for (const std::string &folder : imageFolders)
        for (const std::string &name : entriesOf(folder, isExtractionName)) {
            const std::string path = folder + "/" + name;
            if (removeTree(path))
                report.removed.push_back(path);
            else
                report.kept.push_back(path);
        }

    const std::string folder = std::filesystem::path(targetAppPath).parent_path().string();
    const std::vector<std::string> leftovers = entriesOf(folder, isLeftoverName);
    if (leftovers.empty())
        return report;
    // Verified after the early return, so a start with no leftovers skips the check of the whole
    // bundle.
    bool targetHolds = sealHolds(targetAppPath);
    if (!targetHolds && (!pathExists(targetAppPath) || options.restoreOverInvalidTarget)) {
        if (const std::optional<std::string> backup = newestValidBackup(folder)) {
            if (!pathExists(targetAppPath)) {
                targetHolds = renameNoReplace(*backup, targetAppPath) == 0;
            } else {
                // The broken bundle goes to the backup's name and is removed with the rest.
                const std::string aside = *backup + ".broken.app";
                // The name aside keeps the backup prefix and ends in ".app", so the listing below
                // picks the broken bundle up. It is found as well if it had to stay at the
                // backup's old name.
                targetHolds =
                    replaceBundle(*backup, targetAppPath, aside, options.exchangeUnsupported).previous.has_value();
            }
            if (targetHolds)
                report.restored = *backup;
        }
    }
    // Listed afresh because a restore has changed the names. While targetHolds is false,
    // removeTree is not even called and each entry is reported as kept.
    for (const std::string &name : entriesOf(folder, isLeftoverName)) {
        const std::string path = folder + "/" + name;
        if (targetHolds && removeTree(path))
            report.removed.push_back(path);
        else
            report.kept.push_back(path);
    }
    return report;
}

}  // namespace orvalis::bundle
