#pragma once

// What an installation leaves beside the installed bundle while it runs: the staging copy
// ".orvalis-update-<UUID>.app", the previous bundle ".orvalis-backup-<UUID>.app", and the
// extraction folders ".mount-*" beside the image. The installer holds the lock of the bundle's
// folder while it works there; whoever finds these later (the installer's next run, the
// program's next start) puts a bundle back where a kill left none and removes the rest.

#include <optional>
#include <string>
#include <vector>

namespace orvalis::bundle {

inline constexpr const char *stagingPrefix = ".orvalis-update-";
inline constexpr const char *backupPrefix = ".orvalis-backup-";

// An exclusive lock on a folder (flock on the folder itself, so no lock file is left behind).
class FolderLock {
public:
    // nullopt when the folder cannot be opened or, without wait, when another process holds it.
    static std::optional<FolderLock> acquire(const std::string &folder, bool wait);
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&) = delete;
    FolderLock(const FolderLock &) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// rename without replacing anything at to; 0 or the errno.
int renameNoReplace(const std::string &from, const std::string &to);

// What replaceBundle did: where the previous bundle now lies (aside, or from when it could
// not be renamed there after an exchange), or the step that failed and its errno, with nothing
// moved.
struct Replacement {
    enum class Step { exchange, moveAside, moveIn };
    std::optional<std::string> previous;
    Step failedStep = Step::exchange;
    int error = 0;
};

// Puts the bundle at from in target's place: one exchange, or where the file system refuses
// it (or exchangeUnsupported says so) two renames, target to aside first, so that a kill
// between them leaves the previous bundle reachable at aside.
Replacement replaceBundle(const std::string &from, const std::string &target, const std::string &aside,
                          bool exchangeUnsupported);

struct LeftoverOptions {
    // Whether a target whose seal fails is replaced by a valid backup (not for a running bundle).
    bool restoreOverInvalidTarget = true;
    bool exchangeUnsupported = false;
};

struct LeftoverReport {
    std::optional<std::string> restored;  // the backup put back at the target
    std::vector<std::string> removed;
    std::vector<std::string> kept;  // left because no valid bundle stands at the target
};

// Puts the newest backup with a valid seal back at targetAppPath when none stands there (or,
// with restoreOverInvalidTarget, when the one there fails its seal), then removes every staging
// copy and backup beside it once a valid bundle stands at the target, and every extraction
// folder in imageFolders. The caller holds the lock of the target's folder.
LeftoverReport removeInstallLeftovers(const std::string &targetAppPath, const std::vector<std::string> &imageFolders,
                                      const LeftoverOptions &options = {});

}  // namespace orvalis::bundle
