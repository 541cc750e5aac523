/*
 * Seals a bundle and checks seals by turning the whole folder tree into one canonical text and
 * working on that text's exact bytes. Sealing scans the tree, writes the text as the manifest and,
 * given a key, signs the same string. Verifying reads the manifest, checks a signature over it if
 * there is one, scans the tree again and demands that the text rebuilt from disk equals the
 * manifest byte for byte. Both directions share scanBundle and manifestText, so a change to the
 * line format there makes existing seals fail. Helpers inside the scan throw ScanFailure, which
 * the two entry points turn into their public error types.
 */
#include "bundle/Seal.hpp"

#include "bundle/Files.hpp"
#include "bundle/LinkTree.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvalis::bundle {

namespace {

// Compared for equality when parsing, so a new header text makes every manifest written with the
// old one malformed.
constexpr const char *manifestHeader = "orvalis-code-resources 1";
constexpr const char *signatureHeader = "orvalis-code-signature 1";
// The read limit for a manifest: 64 << 20 is 67,108,864 bytes.
constexpr int64_t maximumManifestBytes = int64_t(64) << 20;
// Ample for a well-formed signature file, whose four lines have fixed lengths: 25 + 18 + 76 + 139
// = 258 bytes.
constexpr int64_t maximumSignatureBytes = 4096;

// unique_ptr skips its deleter for null, so a failed OpenSSL constructor's result can be wrapped
// first and tested afterwards.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Why a bundle cannot be sealed or does not match its seal.
struct ScanFailure {
    // English text that reaches the caller: as it is in a SealError, with a prefix in a
    // SigningError.
    std::string detail;
};

// Percent-encodes every byte outside a plain set, so a line never holds a blank or a break.
std::string encodeField(const std::string &raw)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned matters: with a signed char, bytes from 0x80 up would give a negative index into
    // hex below.
    for (const unsigned char c : raw) {
        // The percent sign is not in the set, so it becomes "%25" itself and decoding stays
        // unambiguous.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-' || c == '/' || c == '+' || c == '@' || c == ',';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            // High half first: a blank, 0x20, becomes "%20", and the byte 0xC3 becomes "%C3".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value of a hexadecimal digit of the given case ('A' or 'a'); -1 for any other character.
int hexDigit(char c, char ten)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // With ten = 'A' this takes 'A' to 'F'; 'C' gives 2 + 10 = 12. The other case falls through to
    // -1, which leaves each byte only one spelling in hexadecimal.
    if (c >= ten && c <= ten + 5)
        return c - ten + 10;
    return -1;
}

// Reverses encodeField; nullopt for a cut-off escape or one with lowercase digits. It lets through
// unescaped bytes that encodeField would have escaped; verifySeal catches such spellings when it
// compares the rebuilt text.
std::optional<std::string> decodeField(const std::string &field)
{
    auto digit = [](char c) { return hexDigit(c, 'A'); };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Both digits must exist: "%2" has size 2, so i + 2 = 2 is already past the end.
        if (i + 2 >= field.size())
            return std::nullopt;
        const int high = digit(field[i + 1]), low = digit(field[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// Takes lowercase digits only and an even count. Empty text decodes to an empty string, so the
// caller has to check the length.
std::optional<std::string> bytesOfHex(const std::string &text)
{
    if (text.size() % 2)
        return std::nullopt;
    auto digit = [](char c) { return hexDigit(c, 'a'); };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
    }
    return out;
}

// The manifest cannot hold its own digest, nor that of a signature made over it. Only these two
// exact paths are exempt; the folder around them gets an entry like any other.
bool isSignatureFile(const std::string &relative)
{
    return relative == codeResourcesPath || relative == codeSignaturePath;
}

// One manifest line per entry below the folder dirFd (relative path prefix), keyed by path;
// the links also go into links.
void scanFolder(int dirFd, const std::string &prefix, std::map<std::string, std::string> &lines, LinkTree &links)
{
    // The function owns dirFd from here on: closedir releases it after success, the explicit close
    // after failure.
    DIR *dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        throw ScanFailure{"unreadable folder: " + (prefix.empty() ? std::string(".") : prefix)};
    }
    // Stays open while subfolders are scanned, since entries are reached through dirfd(dir); each
    // level of nesting therefore holds a descriptor.
    std::unique_ptr<DIR, int (*)(DIR *)> owner(dir, closedir);
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // The order readdir gives is irrelevant, as the map sorts the lines by path.
    for (const std::string &name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (isSignatureFile(relative))
            continue;
        struct stat info {};
        // Not following links makes a link appear as itself and not as its target.
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw ScanFailure{"unreadable entry: " + relative};
        char modeText[8];
        // Keeps the setuid, setgid and sticky bits besides the permissions, always as at least
        // four octal digits: 0644 or 4755. describeDifference relies on that fixed position.
        std::snprintf(modeText, sizeof modeText, "%04o", unsigned(info.st_mode) & 07777);
        if (S_ISDIR(info.st_mode)) {
            // The "0" and "-" fill the size and digest fields, so the path is the fifth field for
            // every type.
            lines[relative] = std::string("d ") + modeText + " 0 - " + encodeField(relative);
            const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                throw ScanFailure{"unreadable folder: " + relative};
            scanFolder(child, relative, lines, links);
        } else if (S_ISREG(info.st_mode)) {
            // The entry may have been replaced since fstatat. O_NOFOLLOW refuses a link,
            // O_NONBLOCK keeps the open from waiting on a FIFO, and the fstat below confirms that
            // a regular file was opened.
            Descriptor file(openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat opened {};
            if (file.fd < 0 || fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
                throw ScanFailure{"unreadable file: " + relative};
            const std::optional<std::string> digest = sha256OfDescriptor(file.fd);
            if (!digest)
                throw ScanFailure{"unreadable file: " + relative};
            lines[relative] = std::string("f ") + modeText + " " + std::to_string(opened.st_size) + " " + *digest +
                              " " + encodeField(relative);
        } else if (S_ISLNK(info.st_mode)) {
            // One byte more than the reported length: if readlinkat fills the whole buffer, the
            // target has grown meanwhile and may be truncated, so the scan fails.
            std::string target(size_t(info.st_size) + 1, '\0');
            const ssize_t length = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size());
            if (length < 0 || size_t(length) >= target.size())
                throw ScanFailure{"unreadable link: " + relative};
            target.resize(size_t(length));
            links.add(relative, target);
            // An early check against the links known so far; scanBundle repeats it once all of
            // them are recorded.
            if (!links.staysInside(relative))
                throw ScanFailure{"symbolic link leaves the bundle: " + relative};
            // The mode is fixed at 0000 because a link's own permission bits differ between
            // platforms. The target follows as a sixth field.
            lines[relative] =
                "l 0000 " + std::to_string(target.size()) + " - " + encodeField(relative) + " " + encodeField(target);
        } else {
            // Devices, FIFOs and sockets have no content to digest, so one of them makes the whole
            // scan fail.
            throw ScanFailure{"unsupported file type: " + relative};
        }
    }
}

// Returns manifest lines keyed by raw, unencoded path and takes over rootFd, which scanFolder
// closes. Throws ScanFailure.
std::map<std::string, std::string> scanBundle(int rootFd)
{
    std::map<std::string, std::string> lines;
    LinkTree links;
    scanFolder(rootFd, std::string(), lines, links);
    // A link may leave only through links found after it.
    if (const auto escaping = links.firstEscaping())
        throw ScanFailure{"symbolic link leaves the bundle: " + *escaping};
    return lines;
}

// Splits at line breaks and drops them. Empty text and text without a final break both give an
// empty list, which callers reject through their line counts.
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

// The path field of an entry line (the fifth blank-separated field).
std::optional<std::string> pathField(const std::string &line)
{
    // In "d 0755 0 - Contents" the four blanks are at 1, 6, 8 and 10, so the path starts at 11. It
    // ends at the next blank, if there is one, which cuts off a link's target.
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

// Lines come out in the order of the raw paths, which can differ from that of the encoded ones:
// "a~" sorts after "ab", but its encoded form "a%7E" sorts before it.
std::string manifestText(const std::string &identifier, const std::map<std::string, std::string> &lines)
{
    std::string text = std::string(manifestHeader) + "\nidentifier " + encodeField(identifier) + "\n";
    for (const auto &[path, line] : lines)
        text += line + "\n";
    return text;
}

// Names the first difference for the error text, once the manifests are known to differ: entries
// missing or changed come before entries added.
std::string describeDifference(const SealManifest &sealed, const std::map<std::string, std::string> &actual)
{
    std::map<std::string, std::string> current;
    // The scan is keyed by raw path and the parsed manifest by encoded path, so the keys are
    // brought to the encoded form first.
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
            // Characters 2 to 5 are the mode, as in "f 0644 ". Each line has at least four blanks,
            // so position 2 exists.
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
    // Reached when all entries agree but the text does not, for example with entries in another
    // order or an identifier with needless escapes.
    return "the signature manifest is not canonical";
}

// The signature file's key and signature; nullopt when it is malformed.
std::optional<std::pair<std::string, std::string>> parseSignatureFile(const std::string &data)
{
    const std::vector<std::string> lines = splitLines(data);
    if (lines.size() != 4 || lines[0] != signatureHeader || lines[1] != "algorithm ed25519" ||
        lines[2].rfind("public-key ", 0) != 0 || lines[3].rfind("signature ", 0) != 0)
        return std::nullopt;
    // 11 and 10 are the lengths of the prefixes "public-key " and "signature " tested above.
    const auto key = bytesOfHex(lines[2].substr(11));
    const auto signature = bytesOfHex(lines[3].substr(10));
    // A raw Ed25519 key is 32 bytes, or 64 digits, and a signature 64 bytes, or 128 digits.
    if (!key || key->size() != 32 || !signature || signature->size() != 64)
        return std::nullopt;
    return std::make_pair(*key, *signature);
}

// False covers both a signature that does not match and a key OpenSSL refuses.
bool verifySignature(const std::string &rawKey, const std::string &signature, const std::string &message)
{
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char *>(rawKey.data()), rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes internally; it also needs the whole
    // message in one call, hence no update steps.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
}

// Throws SigningError for unreadable PEM as well as for a key of another algorithm.
Pkey readPrivateKey(const std::string &pem)
{
    // The BIO reads from pem's own buffer without a copy, so pem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw SigningError("the key file holds no Ed25519 private key in PEM form");
    return key;
}

// These 32 bytes are both what the signature file stores and what the team identifier is a digest
// of.
std::string rawPublicKey(EVP_PKEY *key)
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        throw SigningError("the public key cannot be read");
    return std::string(reinterpret_cast<char *>(raw), length);
}

SealError invalid(const std::string &detail) { return SealError(SealError::Kind::invalid, detail); }

std::string readFailure(int error) { return error == EINVAL ? "not a regular file" : std::strerror(error); }

}  // namespace

std::optional<SealManifest> parseSealManifest(const std::string &text)
{
    const std::vector<std::string> lines = splitLines(text);
    if (lines.size() < 2 || lines[0] != manifestHeader || lines[1].rfind("identifier ", 0) != 0)
        return std::nullopt;
    // 11 is the length of "identifier ".
    const std::string identifierField = lines[1].substr(11);
    const std::optional<std::string> identifier = decodeField(identifierField);
    if (identifierField.empty() || !identifier)
        return std::nullopt;
    SealManifest parsed;
    parsed.identifier = *identifier;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::optional<std::string> path = pathField(lines[i]);
        // Duplicates are found by encoded spelling. Other fields are not checked here;
        // verifySeal's comparison with the rebuilt text covers them.
        if (!path || !decodeField(*path) || parsed.lines.count(*path))
            return std::nullopt;
        parsed.lines[*path] = lines[i];
    }
    return parsed;
}

SealInfo verifySeal(const std::string &bundlePath)
{
    Descriptor root(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        throw SealError(SealError::Kind::unreadableBundle, std::strerror(errno), errno);
    const std::string manifestPath = bundlePath + "/" + codeResourcesPath;
    // Tested before reading, so that an unsigned bundle gets its own message and not a read error.
    if (!pathExists(manifestPath))
        throw invalid("code object is not signed at all");
    const std::optional<std::string> manifest = readRegularFile(manifestPath, maximumManifestBytes);
    if (!manifest)
        throw invalid("the signature manifest cannot be read (" + readFailure(errno) + ")");
    const std::optional<SealManifest> parsed = parseSealManifest(*manifest);
    if (!parsed)
        throw invalid("the signature manifest is malformed");

    SealInfo info;
    info.identifier = parsed->identifier;
    const std::string signaturePath = bundlePath + "/" + codeSignaturePath;
    // Without this file the seal counts as ad hoc and teamIdentifier stays empty.
    if (pathExists(signaturePath)) {
        const std::optional<std::string> data = readRegularFile(signaturePath, maximumSignatureBytes);
        const auto fields = data ? parseSignatureFile(*data) : std::nullopt;
        if (!fields)
            throw invalid("the signature file is malformed");
        // Checked over the bytes as read, not over a rebuilt text, and before the costly scan of
        // the tree.
        if (!verifySignature(fields->first, fields->second, *manifest))
            throw invalid("invalid signature (code or signature have been modified)");
        // The key comes from the signature file itself, so a valid signature shows only that its
        // holder signed; this value tells the caller which key that was.
        info.teamIdentifier = sha256OfBytes(fields->first);
    }

    std::map<std::string, std::string> actual;
    try {
        // scanBundle closes the descriptor it is given, so it gets a duplicate and root keeps its
        // own.
        actual = scanBundle(::dup(root.fd));
    } catch (const ScanFailure &failure) {
        throw invalid(failure.detail);
    }
    // This comparison alone decides; describeDifference merely explains a mismatch.
    if (manifestText(parsed->identifier, actual) != *manifest)
        throw invalid(describeDifference(*parsed, actual));
    return info;
}

void sealBundle(const std::string &bundlePath, const std::string &identifier,
                const std::optional<std::string> &privateKeyPem)
{
    if (identifier.empty())
        throw SigningError("the signing identifier is empty");
    // The key is read before anything on disk changes, so a bad one leaves the existing seal
    // intact.
    Pkey key;
    if (privateKeyPem)
        key = readPrivateKey(*privateKeyPem);
    std::error_code error;
    // The folder must exist before the scan, because it has a manifest entry of its own. The error
    // code is ignored, as the isFolder test decides.
    std::filesystem::create_directories(bundlePath + "/" + codeSignatureFolder, error);
    if (!isFolder(bundlePath + "/" + codeSignatureFolder))
        throw SigningError("the signature folder cannot be created");
    // An older signature must not be sealed as content.
    const std::string signaturePath = bundlePath + "/" + codeSignaturePath;
    ::unlink(signaturePath.c_str());

    std::map<std::string, std::string> lines;
    try {
        const int root = ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            throw ScanFailure{"the bundle folder cannot be opened"};
        // Ownership of root passes to scanBundle, so it is not closed here.
        lines = scanBundle(root);
    } catch (const ScanFailure &failure) {
        throw SigningError("cannot seal the bundle: " + failure.detail);
    }
    const std::string manifest = manifestText(identifier, lines);
    if (!writeFileAtomically(bundlePath + "/" + codeResourcesPath, manifest))
        throw SigningError(std::string("cannot write the manifest: ") + std::strerror(errno));
    if (!key)
        return;

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    size_t signatureLength = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &signatureLength, reinterpret_cast<const unsigned char *>(manifest.data()),
                       manifest.size()) != 1)
        throw SigningError("signing failed");
    // The public half is derived from the private key, so the file's key and signature belong
    // together.
    const std::string raw = rawPublicKey(key.get());
    const std::string text = std::string(signatureHeader) + "\nalgorithm ed25519\npublic-key " +
                             hexOf(reinterpret_cast<const unsigned char *>(raw.data()), raw.size()) + "\nsignature " +
                             hexOf(signature, signatureLength) + "\n";
    // Written last; until it is there, the manifest alone reads as an ad-hoc seal.
    if (!writeFileAtomically(signaturePath, text))
        throw SigningError(std::string("cannot write the signature: ") + std::strerror(errno));
}

std::string generateSigningKey()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw SigningError("no key could be generated");
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the PEM text holds the key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw SigningError("the key cannot be written");
    char *data = nullptr;
    // data points into the BIO's memory, so the string must be copied out before bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

// Gives the same value verifySeal reports for a bundle sealed with this key, since both digest the
// raw public key.
std::string teamIdentifierForKey(const std::string &privateKeyPem)
{
    const Pkey key = readPrivateKey(privateKeyPem);
    return sha256OfBytes(rawPublicKey(key.get()));
}

}  // namespace orvalis::bundle
