/*
 * Walks a folder tree depth first and hands the entries with an importable extension to a callback
 * on the calling thread. walkMedia builds one Walk per call; start opens the root, and folder
 * lists one directory and calls itself for the subfolders it may enter, giving each an open
 * descriptor to own. The entry counter and the stop flag are shared by the whole recursion. An
 * unreadable folder is noted in the result and the walk goes on beside it, whereas a used-up entry
 * budget ends it.
 */
#include "services/import/MediaWalk.hpp"

#include "models/MediaExtensions.hpp"
#include "services/import/UndecodableNames.hpp"
#include "support/RegularFile.hpp"

#include <QFile>
#include <QLocale>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace orvalis {

namespace {

// File systems the kernel makes up from its own state: they hold no media, and walking them
// lists every process, device and setting of the machine.
bool isKernelFileSystem(int folder)
{
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

class Walk {
public:
    Walk(const std::function<void(const MediaEntry &)> &visit, const MediaWalkLimits &limits)
        : visit_(visit),
          limits_(limits)
    {
    }

    // Walks the folder open at fd (taken over), at the given depth.
    void folder(int fd, const QByteArray &path, bool decodable, int depth)
    {
        // Tested on the open descriptor of each folder entered, so a /proc mounted deep inside the
        // chosen tree is caught too.
        if (isKernelFileSystem(fd)) {
            ::close(fd);
            unsearched(path, decodable,
                       QStringLiteral("Der Ordner ist ein Systemordner des Kernels und wird nicht durchsucht."));
            return;
        }
        // On success the stream owns fd and closes it; on failure fd is still this method's to
        // close. The stream stays open while subfolders are walked, so with the default depth up
        // to 65 folders are open at once.
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            const int error = errno;
            ::close(fd);
            unreadable(path, decodable, error);
            return;
        }
        while (!stopped_) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells them apart. Entries visited before an error stay visited.
            errno = 0;
            const dirent *entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    unreadable(path, decodable, errno);
                return;
            }
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            // Counted before hidden names are dropped, so a folder full of dot files uses up the
            // budget too. With a limit of 3 the fourth entry stops the walk; the flag then ends
            // the loops of the folders still open further up, and the one report names the root.
            if (++seen_ > limits_.entries) {
                stopped_ = true;
                unsearched(root_, rootDecodable_,
                           QStringLiteral("Der Ordner wurde nicht ganz durchsucht: Er hat mehr als %1 Einträge.")
                               .arg(QLocale(QLocale::German).toString(qlonglong(limits_.entries))));
                return;
            }
            if (name[0] == '.')
                continue;
            const QByteArray child = path + '/' + name;
            const bool childDecodable = decodable && isUtf8Name(name);
            const int dirFd = ::dirfd(dir.get());
            unsigned char type = entry->d_type;
            struct stat own {};
            bool haveOwn = false;
            // Some file systems list no type. Only folders matter below, so a FIFO or device may
            // pass as DT_REG here; media takes the real mode from the same stat result.
            if (type == DT_UNKNOWN) {
                if (::fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;  // gone since it was listed
                haveOwn = true;
                type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_REG;
            }
            const char *dot = std::strrchr(name, '.');
            // No type test here: a folder with a media extension is reported and may still be
            // entered below.
            if (dot && isImportableExtension(QString::fromUtf8(dot + 1).toLower()))
                media(dirFd, name, child, childDecodable, haveOwn ? &own : nullptr);
            if (type != DT_DIR)
                continue;
            // The root has depth 0, so with a limit of 64 the folders at level 64 are still
            // listed, and those inside them are reported as not searched.
            if (depth + 1 > limits_.depth) {
                unsearched(child, childDecodable,
                           QStringLiteral("Der Ordner wurde nicht durchsucht: Er liegt tiefer als %1 Ebenen.")
                               .arg(limits_.depth));
                continue;
            }
            // No link is followed, also when one took the folder's place since it was listed.
            const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (childFd < 0) {
                // These three mean that the entry vanished or stopped being a folder after it was
                // listed, which is not reported.
                if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                    unreadable(child, childDecodable, errno);
                continue;
            }
            folder(childFd, child, childDecodable, depth + 1);
        }
    }

    void start(const QByteArray &path)
    {
        root_ = path;
        rootDecodable_ = isUtf8Name(path.constData());
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            unreadable(path, rootDecodable_, errno);
            return;
        }
        folder(fd, path, rootDecodable_, 0);
    }

    MediaWalkResult result;

private:
    void media(int dirFd, const char *name, const QByteArray &path, bool decodable, const struct stat *own)
    {
        MediaEntry entry;
        entry.nativePath = path;
        entry.decodable = decodable;
        struct stat info {};
        if (!own) {
            if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;  // gone since it was listed
            own = &info;
        }
        entry.isLink = S_ISLNK(own->st_mode);
        // Already right for anything but a link, so only links cost a second lookup. When that
        // fails the entry is still visited, with type 0 and size -1.
        struct stat target = *own;
        // stat, not open: what a link names is looked at, never opened.
        if (entry.isLink && ::fstatat(dirFd, name, &target, 0) != 0) {
            entry.type = 0;
        } else {
            entry.type = target.st_mode & S_IFMT;
            entry.size = int64_t(target.st_size);
            entry.modified = target.st_mtim;
        }
        visit_(entry);
    }

    void unreadable(const QByteArray &path, bool decodable, int error)
    {
        unsearched(path, decodable, QStringLiteral("Der Ordner ist nicht lesbar: ") + systemErrorText(error));
    }

    void unsearched(const QByteArray &path, bool decodable, const QString &reason)
    {
        // Raised before the limit is checked, so the count stays exact once the list is full.
        ++result.unsearchedCount;
        if (result.unsearched.size() < ImportResult::detailLimit)
            result.unsearched.append(SkippedFile{decodable ? QFile::decodeName(path) : printablePath(path), reason});
    }

    const std::function<void(const MediaEntry &)> &visit_;
    const MediaWalkLimits limits_;
    QByteArray root_;
    bool rootDecodable_ = true;
    int64_t seen_ = 0;
    bool stopped_ = false;
};

}  // namespace

QString MediaEntry::path() const { return decodable ? QFile::decodeName(nativePath) : printablePath(nativePath); }

MediaWalkResult walkMedia(const QByteArray &folder, const std::function<void(const MediaEntry &)> &visit,
                          const MediaWalkLimits &limits)
{
    Walk walk(visit, limits);
    walk.start(folder);
    return walk.result;
}

}  // namespace orvalis
