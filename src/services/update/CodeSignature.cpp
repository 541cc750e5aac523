#include "services/update/CodeSignature.hpp"

#include "services/update/NativeUpdateError.hpp"
#include "support/AtomicFile.hpp"
#include "support/RegularFile.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalis {

namespace {

constexpr const char *manifestHeader = "orvalis-code-resources 1";
constexpr const char *signatureHeader = "orvalis-code-signature 1";
constexpr size_t hashChunk = 1 << 20;

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Why a bundle cannot be sealed or does not match its seal.
struct ScanFailure {
    std::string detail;
};

// Percent-encodes every byte outside a plain set, so a line never holds a blank or a break.
std::string encodeField(const std::string &raw)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : raw) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || c == '.' || c == '_' || c == '-' || c == '/' || c == '+' || c == '@' || c == ',';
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
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
    }
    return out;
}

std::string sha256OfDescriptor(int fd, const std::string &relative)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(hashChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ScanFailure{"unreadable file: " + relative};
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), got));
    }
    const QByteArray digest = hash.result();
    return hexOf(reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()));
}

bool isSignatureFile(const std::string &relative)
{
    return relative == codeResourcesPath || relative == codeSignaturePath;
}

// One manifest line per entry below the folder dirFd (relative path prefix), keyed by path.
void scanFolder(int dirFd, const std::string &prefix, std::map<std::string, std::string> &lines)
{
    DIR *dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        throw ScanFailure{"unreadable folder: " + (prefix.empty() ? std::string(".") : prefix)};
    }
    std::unique_ptr<DIR, int (*)(DIR *)> owner(dir, closedir);
    std::vector<std::string> names;
    errno = 0;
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
        const unsigned mode = unsigned(info.st_mode) & 07777;
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%04o", mode);
        if (S_ISDIR(info.st_mode)) {
            lines[relative] = std::string("d ") + modeText + " 0 - " + encodeField(relative);
            const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                throw ScanFailure{"unreadable folder: " + relative};
            scanFolder(child, relative, lines);
        } else if (S_ISREG(info.st_mode)) {
            const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                throw ScanFailure{"unreadable file: " + relative};
            struct stat opened {};
            if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                throw ScanFailure{"unreadable file: " + relative};
            }
            std::string digest;
            try {
                digest = sha256OfDescriptor(fd, relative);
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
            lines[relative] = std::string("f ") + modeText + " " + std::to_string(opened.st_size) + " " + digest + " "
                              + encodeField(relative);
        } else if (S_ISLNK(info.st_mode)) {
            std::string target(size_t(info.st_size) + 1, '\0');
            const ssize_t length = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size());
            if (length < 0 || size_t(length) >= target.size())
                throw ScanFailure{"unreadable link: " + relative};
            target.resize(size_t(length));
            if (!linkTargetStaysInside(relative, target))
                throw ScanFailure{"symbolic link leaves the bundle: " + relative};
            lines[relative] = "l 0000 " + std::to_string(target.size()) + " - " + encodeField(relative) + " "
                              + encodeField(target);
        } else {
            throw ScanFailure{"unsupported file type: " + relative};
        }
    }
}

std::map<std::string, std::string> scanBundle(const QString &bundlePath)
{
    const int root = ::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        throw ScanFailure{"the bundle folder cannot be opened"};
    std::map<std::string, std::string> lines;
    scanFolder(root, std::string(), lines);
    return lines;
}

std::string manifestText(const std::string &identifier, const std::map<std::string, std::string> &lines)
{
    std::string text = std::string(manifestHeader) + "\nidentifier " + encodeField(identifier) + "\n";
    for (const auto &[path, line] : lines)
        text += line + "\n";
    return text;
}

// Splits a manifest into its identifier and entry lines keyed by their encoded path.
struct ParsedManifest {
    std::string identifierField;
    std::map<std::string, std::string> lines;
};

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

// The path field of an entry line (the fifth blank-separated field).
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

std::optional<ParsedManifest> parseManifest(const std::string &text)
{
    const std::vector<std::string> lines = splitLines(text);
    if (lines.size() < 2 || lines[0] != manifestHeader || lines[1].rfind("identifier ", 0) != 0)
        return std::nullopt;
    ParsedManifest parsed;
    parsed.identifierField = lines[1].substr(11);
    if (parsed.identifierField.empty() || !decodeField(parsed.identifierField))
        return std::nullopt;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::optional<std::string> path = pathField(lines[i]);
        if (!path || !decodeField(*path) || parsed.lines.count(*path))
            return std::nullopt;
        parsed.lines[*path] = lines[i];
    }
    return parsed;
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

NativeUpdateError validationFailed(const std::string &detail)
{
    return NativeUpdateError::invalidApplication(QStringLiteral("Code signature validation failed: ")
                                                 + QString::fromStdString(detail));
}

Pkey readPrivateKey(const QByteArray &pem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw CodeSigningError("the key file holds no Ed25519 private key in PEM form");
    return key;
}

std::string rawPublicKey(EVP_PKEY *key)
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        throw CodeSigningError("the public key cannot be read");
    return std::string(reinterpret_cast<char *>(raw), length);
}

std::string teamOfRawKey(const std::string &raw)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(raw.data(), qsizetype(raw.size())),
                                                       QCryptographicHash::Sha256);
    return hexOf(reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()));
}

bool verifySignature(const std::string &rawKey, const std::string &signature, const QByteArray &message)
{
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char *>(rawKey.data()), rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
           == 1;
}

// The signature file's key and signature; nullopt when it is malformed.
std::optional<std::pair<std::string, std::string>> parseSignatureFile(const QByteArray &data)
{
    const std::vector<std::string> lines = splitLines(data.toStdString());
    if (lines.size() != 4 || lines[0] != signatureHeader || lines[1] != "algorithm ed25519"
        || lines[2].rfind("public-key ", 0) != 0 || lines[3].rfind("signature ", 0) != 0)
        return std::nullopt;
    const auto key = bytesOfHex(lines[2].substr(11));
    const auto signature = bytesOfHex(lines[3].substr(10));
    if (!key || key->size() != 32 || !signature || signature->size() != 64)
        return std::nullopt;
    return std::make_pair(*key, *signature);
}

}  // namespace

CodeSignatureInfo signatureInfo(const QString &bundlePath)
{
    {
        const int root = ::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            throw NativeUpdateError::invalidApplication(
                QStringLiteral("Could not read its code signature (%1).").arg(errno));
        ::close(root);
    }
    const QDir bundle(bundlePath);
    const QString manifestPath = bundle.filePath(QString::fromLatin1(codeResourcesPath));
    if (!QFileInfo(manifestPath).exists() && !QFileInfo(manifestPath).isSymLink())
        throw validationFailed("code object is not signed at all");
    QString error;
    const std::optional<QByteArray> manifest = readRegularFile(manifestPath, &error);
    if (!manifest)
        throw validationFailed("the signature manifest cannot be read (" + error.toStdString() + ")");
    const std::optional<ParsedManifest> parsed = parseManifest(manifest->toStdString());
    if (!parsed)
        throw validationFailed("the signature manifest is malformed");

    CodeSignatureInfo info;
    info.identifier = QString::fromStdString(*decodeField(parsed->identifierField));

    const QString signaturePath = bundle.filePath(QString::fromLatin1(codeSignaturePath));
    const QFileInfo signatureFile(signaturePath);
    if (signatureFile.exists() || signatureFile.isSymLink()) {
        const std::optional<QByteArray> data = readRegularFile(signaturePath, &error);
        const auto fields = data ? parseSignatureFile(*data) : std::nullopt;
        if (!fields)
            throw validationFailed("the signature file is malformed");
        if (!verifySignature(fields->first, fields->second, *manifest))
            throw validationFailed("invalid signature (code or signature have been modified)");
        info.teamIdentifier = QString::fromStdString(teamOfRawKey(fields->first));
    }

    std::map<std::string, std::string> actual;
    try {
        actual = scanBundle(bundlePath);
    } catch (const ScanFailure &failure) {
        throw validationFailed(failure.detail);
    }
    const std::string expected = manifestText(*decodeField(parsed->identifierField), actual);
    if (expected != manifest->toStdString())
        throw validationFailed(describeDifference(*parsed, actual));
    return info;
}

void signBundle(const QString &bundlePath, const QString &identifier, const std::optional<QByteArray> &privateKeyPem)
{
    if (identifier.isEmpty())
        throw CodeSigningError("the signing identifier is empty");
    Pkey key;
    if (privateKeyPem)
        key = readPrivateKey(*privateKeyPem);
    const QDir bundle(bundlePath);
    if (!bundle.mkpath(QString::fromLatin1(codeSignatureFolder)))
        throw CodeSigningError("the signature folder cannot be created");
    // An older signature must not be sealed as content.
    const QString signaturePath = bundle.filePath(QString::fromLatin1(codeSignaturePath));
    QFile::remove(signaturePath);

    std::map<std::string, std::string> lines;
    try {
        lines = scanBundle(bundlePath);
    } catch (const ScanFailure &failure) {
        throw CodeSigningError("cannot seal the bundle: " + failure.detail);
    }
    const std::string manifest = manifestText(identifier.toStdString(), lines);
    QString error;
    if (!writeFileAtomically(bundle.filePath(QString::fromLatin1(codeResourcesPath)),
                             QByteArray::fromStdString(manifest), &error))
        throw CodeSigningError("cannot write the manifest: " + error.toStdString());
    if (!key)
        return;

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    size_t signatureLength = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), signature, &signatureLength,
                          reinterpret_cast<const unsigned char *>(manifest.data()), manifest.size())
               != 1)
        throw CodeSigningError("signing failed");
    const std::string raw = rawPublicKey(key.get());
    const std::string text = std::string(signatureHeader) + "\nalgorithm ed25519\npublic-key "
                             + hexOf(reinterpret_cast<const unsigned char *>(raw.data()), raw.size())
                             + "\nsignature " + hexOf(signature, signatureLength) + "\n";
    if (!writeFileAtomically(signaturePath, QByteArray::fromStdString(text), &error))
        throw CodeSigningError("cannot write the signature: " + error.toStdString());
}

QByteArray generateSigningKey()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw CodeSigningError("no key could be generated");
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw CodeSigningError("the key cannot be written");
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(length));
}

QString teamIdentifierForKey(const QByteArray &privateKeyPem)
{
    const Pkey key = readPrivateKey(privateKeyPem);
    return QString::fromStdString(teamOfRawKey(rawPublicKey(key.get())));
}

bool linkTargetStaysInside(const std::string &linkRelative, const std::string &target)
{
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> parts;
    const size_t slash = linkRelative.rfind('/');
    std::string path = (slash == std::string::npos ? std::string() : linkRelative.substr(0, slash + 1)) + target;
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

}  // namespace orvalis
