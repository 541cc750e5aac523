/*
 * Offers the low-level file work of the bundle code: hashing, bounded reading, atomic writing,
 * tree removal and path tests. Failures come back as nullopt or false, not as ArchiveError, and
 * the descriptor hash, the bounded read and the atomic write leave the cause in errno. Path tests
 * use lstat, so they judge a link itself and not its target.
 */
#include "bundle/Files.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvalis::bundle {

namespace {

constexpr size_t hashChunk = 1 << 20;

}  // namespace

void MdCtxFree::operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }

// A negative fd marks a failed open and is left alone, so callers can wrap the result of open
// before checking it.
Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

std::string hexOf(const unsigned char *data, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    // High half first: the byte 0x3f gives '3' and then 'f', so the text is twice as long as the
    // data.
    for (size_t i = 0; i < size; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

std::string sha256OfBytes(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

// Hashes from the descriptor's current offset to the end and leaves it there; a caller that has
// read from it before must rewind first.
std::optional<std::string> sha256OfDescriptor(int fd)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        // OpenSSL does not report through errno, so a value is set for callers that read it.
        errno = ENOMEM;
        return std::nullopt;
    }
    std::vector<char> buffer(hashChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return hexOf(digest, length);
}

std::optional<std::string> readRegularFile(const std::string &path, int64_t limit)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (fstat(file.fd, &info) != 0)
        return std::nullopt;
    // Needed because open also succeeds on folders and devices; O_NONBLOCK above lets a FIFO get
    // as far as this check instead of blocking.
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (info.st_size > limit) {
        errno = EFBIG;
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        data.append(buffer, size_t(got));
        // The size checked above can be outdated if the file grows during the read, so the limit
        // is applied to the bytes that really came. A file of exactly limit bytes passes.
        if (int64_t(data.size()) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
    return data;
}

bool writeFileAtomically(const std::string &path, const std::string &data)
{
    const std::filesystem::path target(path);
    // The temporary lies in the target's own folder because rename replaces a file atomically only
    // within one file system. For "a/b.json" the pattern is "a/.b.json.XXXXXX".
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(fd, data.data() + written, data.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += size_t(put);
    }
    // mkostemp creates the file with mode 0600, hence the fchmod. fsync comes before the rename so
    // that the final name does not point to data that has not reached the disk.
    bool complete = written == data.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int error = complete ? 0 : (errno ? errno : EIO);
    // A close error counts only if nothing failed earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && complete) {
        complete = false;
        error = errno;
    }
    if (complete && ::rename(pattern.c_str(), path.c_str()) != 0) {
        complete = false;
        error = errno;
    }
    // unlink may change errno, so the saved cause is put back after it.
    if (!complete) {
        ::unlink(pattern.c_str());
        errno = error;
    }
    return complete;
}

// A missing path counts as removed. A link is removed itself and its target stays, since its
// status is read without following it.
bool removeTree(const std::string &path)
{
    const std::filesystem::path root(path);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(root, error);
    if (!std::filesystem::exists(status))
        return true;
    if (std::filesystem::is_directory(status)) {
        // Folders need write and search permission for their entries to go.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
        // The iterator yields a folder before it descends into it, so the permissions are added in
        // time for the next increment to open that folder.
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            error.clear();
        }
    }
    std::filesystem::remove_all(root, error);
    // Decided by what is left on disk, whatever error the steps above reported.
    return !pathExists(path);
}

std::vector<std::string> pathParts(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= keeps the empty part after a final slash: "a/" gives "a" and "", "/a" gives "" and
    // "a", and an empty path gives one empty part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A link whose target is missing still exists here.
bool pathExists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A link to a folder is not a folder here.
bool isFolder(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace orvalis::bundle
