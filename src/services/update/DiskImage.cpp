#include "services/update/DiskImage.hpp"

#include "services/update/CodeSignature.hpp"

#include "services/update/NativeUpdateError.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvalis {

namespace {

struct ReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

struct Refusal {
    QString reason;
};

// The entry's name without "./" prefixes, split into parts; refuses absolute names, "..",
// empty names and names with control characters.
std::vector<std::string> nameParts(const char *rawName)
{
    if (!rawName)
        throw Refusal{QStringLiteral("an entry has no name")};
    const std::string name = rawName;
    const QString shown = QString::fromUtf8(rawName);
    if (!name.empty() && name[0] == '/')
        throw Refusal{QStringLiteral("absolute entry name: ") + shown};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            throw Refusal{QStringLiteral("entry name leaves the archive: ") + shown};
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            throw Refusal{QStringLiteral("entry name with control characters")};
    return parts;
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

void makeWritable(const std::filesystem::path &root)
{
    std::error_code error;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, error);
        error.clear();
    }
}

bool removeFolder(const QString &path)
{
    const std::filesystem::path root(QFile::encodeName(path).toStdString());
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, error)))
        return true;
    makeWritable(root);
    std::filesystem::remove_all(root, error);
    return !error && !std::filesystem::exists(std::filesystem::symlink_status(root, error));
}

QString archiveError(archive *a, const char *fallback)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QString::fromLatin1(fallback);
}

void extractInto(const QString &imagePath, const QString &folder, const DiskImageLimits &limits)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        throw Refusal{QStringLiteral("out of memory")};
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    // Names are checked above and then placed below the (resolved) root, so they are absolute here.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    const int fd = ::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Refusal{QStringLiteral("Could not mount image.")};
    struct FdClose {
        int fd;
        ~FdClose() { ::close(fd); }
    } fdClose{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw Refusal{QStringLiteral("Could not mount image.")};
    if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK)
        throw Refusal{archiveError(reader.get(), "Could not mount image.")};

    const std::string root = QFile::encodeName(folder).toStdString();
    std::set<std::string> seen;
    int64_t entries = 0;
    int64_t bytes = 0;
    bool filterChecked = false;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            throw Refusal{archiveError(reader.get(), "the archive is damaged")};
        if (!filterChecked) {
            const int filter = archive_filter_code(reader.get(), 0);
            if (filter != ARCHIVE_FILTER_XZ && filter != ARCHIVE_FILTER_ZSTD)
                throw Refusal{QStringLiteral("the archive is not compressed with xz or zstd")};
            filterChecked = true;
        }
        if (++entries > limits.maximumEntries)
            throw Refusal{QStringLiteral("the archive has too many entries")};

        const std::vector<std::string> parts = nameParts(archive_entry_pathname(entry));
        if (parts.empty())
            continue;  // the archive's own "./"
        const std::string relative = joined(parts);
        const QString shown = QString::fromStdString(relative);
        if (!seen.insert(relative).second)
            throw Refusal{QStringLiteral("duplicate entry: ") + shown};
        if (archive_entry_hardlink(entry))
            throw Refusal{QStringLiteral("hard link: ") + shown};
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !linkTargetStaysInside(relative, target))
                throw Refusal{QStringLiteral("symbolic link leaves the archive: ") + shown};
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw Refusal{QStringLiteral("unsupported entry type: ") + shown};
        }
        if (type == AE_IFREG) {
            const int64_t size = archive_entry_size(entry);
            if (size < 0 || size > limits.maximumBytes - bytes)
                throw Refusal{QStringLiteral("the archive is too large")};
            bytes += size;
        }

        archive_entry_set_pathname(entry, (root + "/" + relative).c_str());
        archive_entry_set_uid(entry, getuid());
        archive_entry_set_gid(entry, getgid());
        archive_entry_set_uname(entry, nullptr);
        archive_entry_set_gname(entry, nullptr);
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_acl_clear(entry);
        archive_entry_xattr_clear(entry);
        archive_entry_set_fflags(entry, 0, 0);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw Refusal{archiveError(writer.get(), "an entry cannot be written")};
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    throw Refusal{archiveError(reader.get(), "the archive is damaged")};
                if (offset < 0 || int64_t(length) > archive_entry_size(entry) - offset)
                    throw Refusal{QStringLiteral("an entry is larger than declared: ") + shown};
                if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                    throw Refusal{archiveError(writer.get(), "an entry cannot be written")};
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw Refusal{archiveError(writer.get(), "an entry cannot be written")};
    }
    if (!filterChecked)
        throw Refusal{QStringLiteral("the archive is empty")};
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw Refusal{archiveError(writer.get(), "the archive cannot be extracted")};
}

}  // namespace

MountedImage attachDiskImage(const QString &imagePath, const DiskImageLimits &limits)
{
    const QFileInfo image(imagePath);
    QByteArray pattern = QFile::encodeName(image.absoluteDir().filePath(QStringLiteral(".mount-XXXXXX")));
    if (!mkdtemp(pattern.data()))
        throw NativeUpdateError::invalidDiskImage(QStringLiteral("Could not mount image."));
    MountedImage mounted{QFile::decodeName(pattern)};
    try {
        // The extraction refuses every link on its way, so it runs below the resolved folder.
        const QString resolved = QFileInfo(mounted.mountPath).canonicalFilePath();
        if (resolved.isEmpty())
            throw Refusal{QStringLiteral("Could not mount image.")};
        mounted.mountPath = resolved;
        extractInto(imagePath, mounted.mountPath, limits);
    } catch (const Refusal &refusal) {
        removeFolder(mounted.mountPath);
        throw NativeUpdateError::invalidDiskImage(refusal.reason);
    }
    return mounted;
}

void detachDiskImage(const MountedImage &image)
{
    if (!removeFolder(image.mountPath))
        throw NativeUpdateError::invalidDiskImage(QStringLiteral("Could not detach image."));
}

}  // namespace orvalis
