/*
 * Unpacks a compressed tar image into a fresh folder next to it and refuses the whole image at the
 * first entry that breaks a rule. Each header is checked for name, type, size and link target
 * before anything of that entry is written, then rewritten with an absolute path and reduced
 * metadata. The set of seen names, the link tree and the running byte count carry the checks from
 * one entry to the next. Any ArchiveError removes the partly filled folder, so a caller gets
 * either a full extraction or none.
 */
#include "bundle/Archive.hpp"

#include "bundle/Files.hpp"
#include "bundle/LinkTree.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace orvalis::bundle {

namespace {

// Deleters for unique_ptr, so both libarchive handles are freed on each throw below.
struct ReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// The entry's name without "./" prefixes, split into parts; refuses absolute names, "..",
// empty names and names with control characters.
std::vector<std::string> nameParts(const char *rawName)
{
    if (!rawName)
        throw ArchiveError("an entry has no name");
    const std::string name = rawName;
    if (!name.empty() && name[0] == '/')
        throw ArchiveError("absolute entry name: " + name);
    // "./a//b/" splits into ".", "a", "", "b", "" and yields {"a", "b"}; "./" yields an empty
    // list, which the caller skips.
    std::vector<std::string> parts;
    for (std::string &part : pathParts(name)) {
        if (part == "..")
            throw ArchiveError("entry name leaves the archive: " + name);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
    }
    // Read as unsigned char, so UTF-8 bytes from 0x80 up pass and are not taken for negative
    // values below 0x20.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            throw ArchiveError("entry name with control characters");
    return parts;
}

// libarchive has no text for some failures and returns null then, which std::string must not be
// built from.
std::string archiveError(archive *a, const char *fallback)
{
    const char *text = archive_error_string(a);
    return text ? std::string(text) : std::string(fallback);
}

void extractInto(const std::string &imagePath, const std::string &root, const ExtractionLimits &limits)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        throw ArchiveError("out of memory");
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    // Names are checked here and then placed below the (resolved) root, so they are absolute there.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    // O_NOFOLLOW refuses a link as the image itself, and O_NONBLOCK keeps the open from hanging on
    // a FIFO. The type is checked on the open descriptor, so it holds for the very file that is
    // read.
    Descriptor image(::open(imagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (image.fd < 0 || fstat(image.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw ArchiveError("Could not mount image.");
    if (archive_read_open_fd(reader.get(), image.fd, 1 << 16) != ARCHIVE_OK)
        throw ArchiveError(archiveError(reader.get(), "Could not mount image."));

    std::set<std::string> seen;
    LinkTree links;
    int64_t entries = 0;
    int64_t bytes = 0;
    bool filterChecked = false;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings count as damage too: only ARCHIVE_OK goes on.
        if (status != ARCHIVE_OK)
            throw ArchiveError(archiveError(reader.get(), "the archive is damaged"));
        // The filter is known only once the first header has been read. libarchive also accepts
        // uncompressed input without being asked, so enabling two filters above does not rule it
        // out.
        if (!filterChecked) {
            const int filter = archive_filter_code(reader.get(), 0);
            if (filter != ARCHIVE_FILTER_XZ && filter != ARCHIVE_FILTER_ZSTD)
                throw ArchiveError("the archive is not compressed with xz or zstd");
            filterChecked = true;
        }
        // Counted before the "./" entry is skipped, so that one uses up the limit as well.
        if (++entries > limits.maximumEntries)
            throw ArchiveError("the archive has too many entries");

        const std::vector<std::string> parts = nameParts(archive_entry_pathname(entry));
        if (parts.empty())
            continue;  // the archive's own "./"
        std::string relative;
        for (const std::string &part : parts)
            relative += (relative.empty() ? "" : "/") + part;
        // Compared in normalized form, so "a/b" and "./a//b" are duplicates. Without this a later
        // entry could replace one that was already checked.
        if (!seen.insert(relative).second)
            throw ArchiveError("duplicate entry: " + relative);
        if (archive_entry_hardlink(entry))
            throw ArchiveError("hard link: " + relative);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target)
                throw ArchiveError("symbolic link leaves the archive: " + relative);
            links.add(relative, target);
            if (!links.staysInside(relative))
                throw ArchiveError("symbolic link leaves the archive: " + relative);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw ArchiveError("unsupported entry type: " + relative);
        }
        if (type == AE_IFREG) {
            const int64_t size = archive_entry_size(entry);
            // Subtracting from the limit avoids an overflow that bytes + size could have. With a
            // limit of 100 and 70 used, a size of 31 is refused and 30 still fits.
            if (size < 0 || size > limits.maximumBytes - bytes)
                throw ArchiveError("the archive is too large");
            bytes += size;
        }

        archive_entry_set_pathname(entry, (root + "/" + relative).c_str());
        archive_entry_set_uid(entry, getuid());
        archive_entry_set_gid(entry, getgid());
        archive_entry_set_uname(entry, nullptr);
        archive_entry_set_gname(entry, nullptr);
        // The mask drops setuid, setgid and sticky bits and write access for group and others:
        // 04777 becomes 0755 and 0666 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_acl_clear(entry);
        archive_entry_xattr_clear(entry);
        archive_entry_set_fflags(entry, 0, 0);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw ArchiveError(archiveError(writer.get(), "an entry cannot be written"));
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    throw ArchiveError(archiveError(reader.get(), "the archive is damaged"));
                // Keeps the byte limit true, since that one counted declared sizes only. In an
                // entry of 10 bytes, a block of 3 at offset 8 is refused because only 2 are left.
                if (offset < 0 || int64_t(length) > archive_entry_size(entry) - offset)
                    throw ArchiveError("an entry is larger than declared: " + relative);
                if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                    throw ArchiveError(archiveError(writer.get(), "an entry cannot be written"));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw ArchiveError(archiveError(writer.get(), "an entry cannot be written"));
    }
    // Still false only if the loop met no header at all.
    if (!filterChecked)
        throw ArchiveError("the archive is empty");
    // A link may leave only through links that came after it; nothing on disk has followed one.
    if (const auto escaping = links.firstEscaping())
        throw ArchiveError("symbolic link leaves the archive: " + *escaping);
    // Closed explicitly because libarchive applies delayed folder permissions here, and the
    // deleter would discard an error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw ArchiveError(archiveError(writer.get(), "the archive cannot be extracted"));
}

}  // namespace

std::string extractArchive(const std::string &imagePath, const ExtractionLimits &limits)
{
    // Made absolute so that a bare file name also has a parent folder to put the new one in.
    const std::filesystem::path image = std::filesystem::absolute(imagePath);
    std::string folder = (image.parent_path() / (std::string(extractionFolderPrefix) + "XXXXXX")).string();
    if (!mkdtemp(folder.data()))
        throw ArchiveError("Could not mount image.");
    try {
        // The extraction refuses every link on its way, so it runs below the resolved folder.
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
        if (error)
            throw ArchiveError("Could not mount image.");
        // Set only after canonical succeeded; until then folder keeps the path mkdtemp made, so
        // the cleanup below finds it either way.
        folder = resolved.string();
        extractInto(imagePath, folder, limits);
    } catch (const ArchiveError &) {
        removeTree(folder);
        throw;
    }
    return folder;
}

}  // namespace orvalis::bundle
