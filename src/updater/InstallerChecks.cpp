#include "updater/InstallerChecks.hpp"

#include "updater/InstallerError.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

extern char **environ;

namespace orvalis::updater {

namespace {

constexpr const char *manifestHeader = "orvalis-code-resources 1";
constexpr const char *signatureHeader = "orvalis-code-signature 1";
constexpr const char *codeResourcesPath = "Contents/_CodeSignature/CodeResources";
constexpr const char *codeSignaturePath = "Contents/_CodeSignature/CodeSignature";
constexpr size_t hashChunk = 1 << 20;
// An Info.plist is a few kilobytes; anything far larger is no Info.plist.
constexpr off_t maximumPlistBytes = 1 << 20;
constexpr off_t maximumSealBytes = off_t(64) << 20;

struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string hexOf(const unsigned char *data, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

std::optional<std::string> bytesOfHex(const std::string &text)
{
    if (text.size() % 2)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
    }
    return out;
}

// Why a descriptor's content cannot be hashed.
struct ReadFailure {
    int error;
};

std::string sha256OfDescriptor(int fd)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ReadFailure{ENOMEM};
    std::vector<char> buffer(hashChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ReadFailure{errno};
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

std::string sha256OfBytes(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

// A regular file's whole content, read without following a final link; nullopt with errno set.
std::optional<std::string> readRegularFile(const std::string &path, off_t limit)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (fstat(file.fd, &info) != 0)
        return std::nullopt;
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
        if (off_t(data.size()) > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
    return data;
}

// ---- Info.plist

class PlistReader {
public:
    explicit PlistReader(const std::string &text) : s_(text) {}

    std::optional<std::map<std::string, std::optional<std::string>>> read()
    {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            p_ = 3;
        skipMisc(true);
        std::string name;
        bool empty = false;
        if (!startTag(name, empty) || name != "plist" || empty)
            return std::nullopt;
        skipMisc(false);
        if (!startTag(name, empty) || name != "dict")
            return std::nullopt;
        std::map<std::string, std::optional<std::string>> values;
        if (!empty && !readDict(values))
            return std::nullopt;
        skipMisc(false);
        if (!endTag("plist"))
            return std::nullopt;
        skipMisc(true);
        if (p_ != s_.size())
            return std::nullopt;
        return values;
    }

private:
    bool atSpace() const { return p_ < s_.size() && std::strchr(" \t\r\n", s_[p_]) && s_[p_] != '\0'; }

    // Blanks and comments; before and after the root element also processing instructions and
    // the document type.
    void skipMisc(bool prolog)
    {
        for (;;) {
            while (atSpace())
                ++p_;
            if (s_.compare(p_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", p_ + 4);
                p_ = end == std::string::npos ? s_.size() : end + 3;
            } else if (prolog && s_.compare(p_, 2, "<?") == 0) {
                const size_t end = s_.find("?>", p_ + 2);
                p_ = end == std::string::npos ? s_.size() : end + 2;
            } else if (prolog && s_.compare(p_, 9, "<!DOCTYPE") == 0) {
                const size_t end = s_.find('>', p_);
                p_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    bool startTag(std::string &name, bool &empty)
    {
        if (p_ >= s_.size() || s_[p_] != '<' || p_ + 1 >= s_.size() || s_[p_ + 1] == '/' || s_[p_ + 1] == '!'
            || s_[p_ + 1] == '?')
            return false;
        size_t q = p_ + 1;
        while (q < s_.size() && !std::strchr(" \t\r\n/>", s_[q]))
            ++q;
        name = s_.substr(p_ + 1, q - p_ - 1);
        // Attributes: quoted values may hold '>'.
        char quote = 0;
        for (; q < s_.size(); ++q) {
            if (quote) {
                if (s_[q] == quote)
                    quote = 0;
            } else if (s_[q] == '"' || s_[q] == '\'') {
                quote = s_[q];
            } else if (s_[q] == '>') {
                break;
            }
        }
        if (q >= s_.size() || name.empty())
            return false;
        empty = s_[q - 1] == '/';
        p_ = q + 1;
        return true;
    }

    bool endTag(const std::string &name)
    {
        const std::string tag = "</" + name;
        if (s_.compare(p_, tag.size(), tag) != 0)
            return false;
        size_t q = p_ + tag.size();
        while (q < s_.size() && std::strchr(" \t\r\n", s_[q]) && s_[q] != '\0')
            ++q;
        if (q >= s_.size() || s_[q] != '>')
            return false;
        p_ = q + 1;
        return true;
    }

    static void appendUtf8(std::string &out, unsigned long code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Character data up to the next tag: entities decoded, CDATA kept, comments dropped.
    bool characters(std::string &out)
    {
        while (p_ < s_.size()) {
            if (s_.compare(p_, 9, "<![CDATA[") == 0) {
                const size_t end = s_.find("]]>", p_ + 9);
                if (end == std::string::npos)
                    return false;
                out += s_.substr(p_ + 9, end - p_ - 9);
                p_ = end + 3;
            } else if (s_.compare(p_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", p_ + 4);
                if (end == std::string::npos)
                    return false;
                p_ = end + 3;
            } else if (s_[p_] == '<') {
                return true;
            } else if (s_[p_] == '&') {
                const size_t end = s_.find(';', p_);
                if (end == std::string::npos || end - p_ > 12)
                    return false;
                const std::string entity = s_.substr(p_ + 1, end - p_ - 1);
                static const std::pair<const char *, char> named[] = {
                    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
                bool known = false;
                for (const auto &[key, value] : named)
                    if (entity == key) {
                        out += value;
                        known = true;
                    }
                if (!known) {
                    if (entity.size() < 2 || entity[0] != '#')
                        return false;
                    const bool hex = entity[1] == 'x';
                    const std::string digits = entity.substr(hex ? 2 : 1);
                    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789")
                                              != std::string::npos)
                        return false;
                    const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
                    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                        return false;
                    appendUtf8(out, code);
                }
                p_ = end + 1;
            } else {
                out += s_[p_++];
            }
        }
        return false;
    }

    // The content of an element whose start tag was just read, up to and with its end tag.
    bool skipContent(const std::string &name)
    {
        for (;;) {
            std::string ignored;
            if (!characters(ignored))
                return false;
            if (endTag(name))
                return true;
            std::string child;
            bool empty = false;
            if (!startTag(child, empty))
                return false;
            if (!empty && !skipContent(child))
                return false;
        }
    }

    bool readDict(std::map<std::string, std::optional<std::string>> &values)
    {
        for (;;) {
            // Character data between the elements is passed over.
            std::string between;
            if (!characters(between))
                return false;
            if (endTag("dict"))
                return true;
            std::string name;
            bool empty = false;
            if (!startTag(name, empty) || name != "key")
                return false;
            std::string key;
            if (!empty && (!characters(key) || !endTag("key")))
                return false;
            if (!characters(between))
                return false;
            if (!startTag(name, empty))
                return false;
            if (name == "string") {
                std::string value;
                if (!empty && (!characters(value) || !endTag("string")))
                    return false;
                values[key] = value;
            } else {
                if (!empty && !skipContent(name))
                    return false;
                values[key] = std::nullopt;
            }
        }
    }

    const std::string &s_;
    size_t p_ = 0;
};

// ---- code signature

struct ScanFailure {
    std::string detail;
};

std::string encodeField(const std::string &raw)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : raw) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '_' || c == '-' || c == '/' || c == '+' || c == '@' || c == ',';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> decodeField(const std::string &field)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size())
            return std::nullopt;
        const int high = digit(field[i + 1]), low = digit(field[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// Whether a link at linkRelative whose target is resolved lexically from the link's folder
// stays below the root.
bool linkStaysInside(const std::string &linkRelative, const std::string &target)
{
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> parts;
    const size_t slash = linkRelative.rfind('/');
    const std::string path = (slash == std::string::npos ? std::string() : linkRelative.substr(0, slash + 1)) + target;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

bool isSignatureFile(const std::string &relative)
{
    return relative == codeResourcesPath || relative == codeSignaturePath;
}

void scanFolder(int dirFd, const std::string &prefix, std::map<std::string, std::string> &lines)
{
    DIR *dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        throw ScanFailure{"unreadable folder: " + (prefix.empty() ? std::string(".") : prefix)};
    }
    std::unique_ptr<DIR, int (*)(DIR *)> owner(dir, closedir);
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    for (const std::string &name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (isSignatureFile(relative))
            continue;
        struct stat info {};
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw ScanFailure{"unreadable entry: " + relative};
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%04o", unsigned(info.st_mode) & 07777);
        if (S_ISDIR(info.st_mode)) {
            lines[relative] = std::string("d ") + modeText + " 0 - " + encodeField(relative);
            const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                throw ScanFailure{"unreadable folder: " + relative};
            scanFolder(child, relative, lines);
        } else if (S_ISREG(info.st_mode)) {
            Descriptor file(openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat opened {};
            if (file.fd < 0 || fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
                throw ScanFailure{"unreadable file: " + relative};
            std::string digest;
            try {
                digest = sha256OfDescriptor(file.fd);
            } catch (const ReadFailure &) {
                throw ScanFailure{"unreadable file: " + relative};
            }
            lines[relative] = std::string("f ") + modeText + " " + std::to_string(opened.st_size) + " " + digest + " "
                              + encodeField(relative);
        } else if (S_ISLNK(info.st_mode)) {
            std::string target(size_t(info.st_size) + 1, '\0');
            const ssize_t length = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size());
            if (length < 0 || size_t(length) >= target.size())
                throw ScanFailure{"unreadable link: " + relative};
            target.resize(size_t(length));
            if (!linkStaysInside(relative, target))
                throw ScanFailure{"symbolic link leaves the bundle: " + relative};
            lines[relative] = "l 0000 " + std::to_string(target.size()) + " - " + encodeField(relative) + " "
                              + encodeField(target);
        } else {
            throw ScanFailure{"unsupported file type: " + relative};
        }
    }
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return {};  // every line ends with a break
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> pathField(const std::string &line)
{
    size_t position = 0;
    for (int field = 0; field < 4; ++field) {
        position = line.find(' ', position);
        if (position == std::string::npos)
            return std::nullopt;
        ++position;
    }
    const size_t end = line.find(' ', position);
    return line.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

struct ParsedManifest {
    std::string identifier;
    std::map<std::string, std::string> lines;  // by encoded path
};

std::optional<ParsedManifest> parseManifest(const std::string &text)
{
    const std::vector<std::string> lines = splitLines(text);
    if (lines.size() < 2 || lines[0] != manifestHeader || lines[1].rfind("identifier ", 0) != 0)
        return std::nullopt;
    const std::string identifierField = lines[1].substr(11);
    const std::optional<std::string> identifier = decodeField(identifierField);
    if (identifierField.empty() || !identifier)
        return std::nullopt;
    ParsedManifest parsed;
    parsed.identifier = *identifier;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::optional<std::string> path = pathField(lines[i]);
        if (!path || !decodeField(*path) || parsed.lines.count(*path))
            return std::nullopt;
        parsed.lines[*path] = lines[i];
    }
    return parsed;
}

std::string manifestText(const std::string &identifier, const std::map<std::string, std::string> &lines)
{
    std::string text = std::string(manifestHeader) + "\nidentifier " + encodeField(identifier) + "\n";
    for (const auto &[path, line] : lines)
        text += line + "\n";
    return text;
}

std::string describeDifference(const ParsedManifest &sealed, const std::map<std::string, std::string> &actual)
{
    std::map<std::string, std::string> current;
    for (const auto &[path, line] : actual)
        current[encodeField(path)] = line;
    for (const auto &[path, line] : sealed.lines) {
        const std::string shown = decodeField(path).value_or(path);
        const auto found = current.find(path);
        if (found == current.end())
            return "file missing: " + shown;
        if (found->second != line) {
            if (found->second[0] != line[0])
                return "file type changed: " + shown;
            if (found->second.compare(2, 4, line, 2, 4) != 0)
                return "mode changed: " + shown;
            if (line[0] == 'l')
                return "link target changed: " + shown;
            return "file modified: " + shown;
        }
    }
    for (const auto &[path, line] : current)
        if (!sealed.lines.count(path))
            return "file added: " + decodeField(path).value_or(path);
    return "the signature manifest is not canonical";
}

std::optional<std::pair<std::string, std::string>> parseSignatureFile(const std::string &data)
{
    const std::vector<std::string> lines = splitLines(data);
    if (lines.size() != 4 || lines[0] != signatureHeader || lines[1] != "algorithm ed25519"
        || lines[2].rfind("public-key ", 0) != 0 || lines[3].rfind("signature ", 0) != 0)
        return std::nullopt;
    const auto key = bytesOfHex(lines[2].substr(11));
    const auto signature = bytesOfHex(lines[3].substr(10));
    if (!key || key->size() != 32 || !signature || signature->size() != 64)
        return std::nullopt;
    return std::make_pair(*key, *signature);
}

bool verifySignature(const std::string &rawKey, const std::string &signature, const std::string &message)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(rawKey.data()), rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char *>(message.data()), message.size())
           == 1;
}

InstallerError validationFailed(const std::string &detail)
{
    return InstallerError::invalidApplication("Code signature validation failed: " + detail);
}

bool entryExists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// ---- archive

struct ReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

struct Refusal {
    std::string reason;
};

std::vector<std::string> nameParts(const char *rawName)
{
    if (!rawName)
        throw Refusal{"an entry has no name"};
    const std::string name = rawName;
    if (!name.empty() && name[0] == '/')
        throw Refusal{"absolute entry name: " + name};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            throw Refusal{"entry name leaves the archive: " + name};
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            throw Refusal{"entry name with control characters"};
    return parts;
}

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
        throw Refusal{"out of memory"};
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    Descriptor image(::open(imagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (image.fd < 0 || fstat(image.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw Refusal{"Could not mount image."};
    if (archive_read_open_fd(reader.get(), image.fd, 1 << 16) != ARCHIVE_OK)
        throw Refusal{archiveError(reader.get(), "Could not mount image.")};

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
                throw Refusal{"the archive is not compressed with xz or zstd"};
            filterChecked = true;
        }
        if (++entries > limits.maximumEntries)
            throw Refusal{"the archive has too many entries"};

        const std::vector<std::string> parts = nameParts(archive_entry_pathname(entry));
        if (parts.empty())
            continue;  // the archive's own "./"
        std::string relative;
        for (const std::string &part : parts)
            relative += (relative.empty() ? "" : "/") + part;
        if (!seen.insert(relative).second)
            throw Refusal{"duplicate entry: " + relative};
        if (archive_entry_hardlink(entry))
            throw Refusal{"hard link: " + relative};
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(relative, target))
                throw Refusal{"symbolic link leaves the archive: " + relative};
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw Refusal{"unsupported entry type: " + relative};
        }
        if (type == AE_IFREG) {
            const int64_t size = archive_entry_size(entry);
            if (size < 0 || size > limits.maximumBytes - bytes)
                throw Refusal{"the archive is too large"};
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
                    throw Refusal{"an entry is larger than declared: " + relative};
                if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                    throw Refusal{archiveError(writer.get(), "an entry cannot be written")};
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw Refusal{archiveError(writer.get(), "an entry cannot be written")};
    }
    if (!filterChecked)
        throw Refusal{"the archive is empty"};
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw Refusal{archiveError(writer.get(), "the archive cannot be extracted")};
}

bool hasAppExtension(const std::string &name)
{
    if (name.size() < 5 || name[name.size() - 4] != '.')
        return false;
    std::string extension = name.substr(name.size() - 3);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "app";
}

bool isFolder(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool carriesIdentifier(const std::string &bundlePath, const std::string &identifier)
{
    try {
        return applicationMetadata(bundlePath).bundleIdentifier == identifier;
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<std::string> searchBelow(const std::string &folder, const std::string &identifier)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        if (!isFolder(path))
            continue;
        if (hasAppExtension(name)) {
            if (carriesIdentifier(path, identifier))
                return path;
            continue;  // a bundle is never entered
        }
        if (auto found = searchBelow(path, identifier))
            return found;
    }
    return std::nullopt;
}

}  // namespace

std::string sha256(const std::string &path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        throw systemError("The file " + path + " could not be opened", errno);
    try {
        return sha256OfDescriptor(file.fd);
    } catch (const ReadFailure &failure) {
        throw systemError("The file " + path + " could not be read", failure.error);
    }
}

std::optional<std::map<std::string, std::optional<std::string>>> parsePropertyList(const std::string &xml)
{
    return PlistReader(xml).read();
}

ApplicationMetadata applicationMetadata(const std::string &bundlePath)
{
    const std::optional<std::string> data = readRegularFile(bundlePath + "/Contents/Info.plist", maximumPlistBytes);
    if (!data)
        throw InstallerError::invalidApplication(std::string("Could not read Info.plist: ") + std::strerror(errno));
    const auto values = parsePropertyList(*data);
    auto value = [&](const char *key) -> std::optional<std::string> {
        if (!values)
            return std::nullopt;
        const auto found = values->find(key);
        return found == values->end() ? std::nullopt : found->second;
    };
    const auto identifier = value("CFBundleIdentifier");
    const auto version = value("CFBundleShortVersionString");
    const auto build = value("CFBundleVersion");
    if (!identifier || !version || !build)
        throw InstallerError::invalidApplication("Info.plist has missing or invalid version metadata.");
    return {*identifier, *version, *build};
}

std::optional<std::string> infoPlistString(const std::string &bundlePath, const std::string &key)
{
    const std::optional<std::string> data = readRegularFile(bundlePath + "/Contents/Info.plist", maximumPlistBytes);
    const auto values = data ? parsePropertyList(*data) : std::nullopt;
    if (!values)
        return std::nullopt;
    const auto found = values->find(key);
    return found == values->end() ? std::nullopt : found->second;
}

SignatureInfo signatureInfo(const std::string &bundlePath)
{
    Descriptor root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        throw InstallerError::invalidApplication("Could not read code signature (" + std::to_string(errno) + ").");
    const std::string manifestPath = bundlePath + "/" + codeResourcesPath;
    if (!entryExists(manifestPath))
        throw validationFailed("code object is not signed at all");
    const std::optional<std::string> manifest = readRegularFile(manifestPath, maximumSealBytes);
    if (!manifest)
        throw validationFailed(std::string("the signature manifest cannot be read (") + std::strerror(errno) + ")");
    const std::optional<ParsedManifest> parsed = parseManifest(*manifest);
    if (!parsed)
        throw validationFailed("the signature manifest is malformed");

    SignatureInfo info;
    info.identifier = parsed->identifier;
    const std::string signaturePath = bundlePath + "/" + codeSignaturePath;
    if (entryExists(signaturePath)) {
        const std::optional<std::string> data = readRegularFile(signaturePath, 4096);
        const auto fields = data ? parseSignatureFile(*data) : std::nullopt;
        if (!fields)
            throw validationFailed("the signature file is malformed");
        if (!verifySignature(fields->first, fields->second, *manifest))
            throw validationFailed("invalid signature (code or signature have been modified)");
        info.teamIdentifier = sha256OfBytes(fields->first);
    }

    std::map<std::string, std::string> actual;
    try {
        scanFolder(::dup(root.fd), std::string(), actual);
    } catch (const ScanFailure &failure) {
        throw validationFailed(failure.detail);
    }
    if (manifestText(parsed->identifier, actual) != *manifest)
        throw validationFailed(describeDifference(*parsed, actual));
    return info;
}

MountedImage attachDiskImage(const std::string &imagePath, const ExtractionLimits &limits)
{
    const std::filesystem::path image = std::filesystem::absolute(imagePath);
    std::string pattern = (image.parent_path() / ".mount-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw InstallerError::invalidDiskImage("Could not mount image.");
    MountedImage mounted{pattern};
    try {
        // The extraction refuses every link on its way, so it runs below the resolved folder.
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(mounted.mountPath, error);
        if (error)
            throw Refusal{"Could not mount image."};
        mounted.mountPath = resolved.string();
        extractInto(imagePath, mounted.mountPath, limits);
    } catch (const Refusal &refusal) {
        removeTree(mounted.mountPath);
        throw InstallerError::invalidDiskImage(refusal.reason);
    }
    return mounted;
}

void detachDiskImage(const MountedImage &image)
{
    removeTree(image.mountPath);
    if (entryExists(image.mountPath))
        throw InstallerError::invalidDiskImage("Could not detach image.");
}

std::string findApplication(const MountedImage &image, const std::string &bundleIdentifier)
{
    const std::string preferred = image.mountPath + "/Orvalis AI.app";
    if (isFolder(preferred) && carriesIdentifier(preferred, bundleIdentifier))
        return preferred;
    if (auto found = searchBelow(image.mountPath, bundleIdentifier))
        return *found;
    throw InstallerError::invalidApplication("No matching Orvalis AI.app was found in the DMG.");
}


ToolResult run(const std::string &program, const std::vector<std::string> &arguments)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw systemError("The program " + program + " could not be started", errno);
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        throw systemError("The program " + program + " could not be started", error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw systemError("The program " + program + " could not be started", spawned);
    }
    // Both pipes drained together, so a tool that fills one never stalls.
    ToolResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, size_t(got));
            }
        }
    }
    for (const pollfd &fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string text(const std::string &bytes, const std::string &fallback)
{
    // UTF-8 check: lead bytes, continuation bytes, no overlong forms or surrogates.
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = bytes[i];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > bytes.size())
            return fallback;
        unsigned long code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next >> 6) != 2)
                return fallback;
            code = (code << 6) | (next & 0x3F);
        }
        const unsigned long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fallback;
        i += length;
    }
    const char *blanks = " \t\n\r\v\f";
    const size_t first = bytes.find_first_not_of(blanks);
    if (first == std::string::npos)
        return fallback;
    const size_t last = bytes.find_last_not_of(blanks);
    return bytes.substr(first, last - first + 1);
}

void removeTree(const std::string &path)
{
    const std::filesystem::path root(path);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, error)))
        return;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(root, error))) {
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            error.clear();
        }
    }
    std::filesystem::remove_all(root, error);
}

bool pathExists(const std::string &path) { return entryExists(path); }

}  // namespace orvalis::updater
