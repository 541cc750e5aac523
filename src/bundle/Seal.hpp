#pragma once

// The seal of an application bundle.
//
// "Contents/_CodeSignature/CodeResources" is a canonical manifest: a header line, the signing
// identifier, then one line per entry of the bundle (every file, folder and symbolic link
// except the two signature files themselves), sorted bytewise by path, with its type, mode,
// size, SHA-256 and link target. "Contents/_CodeSignature/CodeSignature" holds an Ed25519
// public key and its signature over the manifest's exact bytes. The team identifier is the
// hexadecimal SHA-256 of the raw public key (64 digits). A manifest without a signature file is
// "ad hoc": valid, without a team. No key is built in; signing takes a private key in PEM form.
//
// All functions block on file I/O and are safe to call from any thread.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis::bundle {

inline constexpr const char *codeSignatureFolder = "Contents/_CodeSignature";
inline constexpr const char *codeResourcesPath = "Contents/_CodeSignature/CodeResources";
inline constexpr const char *codeSignaturePath = "Contents/_CodeSignature/CodeSignature";

struct SealInfo {
    std::string identifier;
    std::optional<std::string> teamIdentifier;  // none for an ad-hoc seal
};

// Why a seal does not hold. unreadableBundle: the bundle folder cannot be opened (error() is
// the errno); invalid: what() says why in English ("code object is not signed at all", "file
// modified: <path>", …).
class SealError : public std::runtime_error {
public:
    enum class Kind { unreadableBundle, invalid };
    SealError(Kind kind, const std::string &detail, int error = 0)
        : std::runtime_error(detail),
          kind_(kind),
          error_(error)
    {
    }
    Kind kind() const { return kind_; }
    int error() const { return error_; }

private:
    Kind kind_;
    int error_;
};

// A signing failure (bad key, a bundle that cannot be sealed); what() says why in English.
class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A manifest split into its identifier and its entry lines keyed by their encoded path.
struct SealManifest {
    std::string identifier;
    std::map<std::string, std::string> lines;
};

// nullopt when the text is no manifest (wrong header, no identifier, a line without a path
// field, a path twice, a bad escape, a last line without a break).
std::optional<SealManifest> parseSealManifest(const std::string &text);

// Validates the bundle's seal: it verifies, no entry was added, removed or changed (content,
// mode, link target), no link leaves the bundle (resolved through the bundle's other links) and
// no special file (device, FIFO, socket) is inside. Throws SealError.
SealInfo verifySeal(const std::string &bundlePath);

// Seals the bundle: writes the manifest for identifier and, with a key, the signature file
// (without one the seal is ad hoc and an older signature file is removed). Throws SigningError.
void sealBundle(const std::string &bundlePath, const std::string &identifier,
                const std::optional<std::string> &privateKeyPem);

// A fresh Ed25519 private key in PEM form (PKCS #8).
std::string generateSigningKey();
// The team identifier a private key signs for; throws SigningError for a key that is no
// Ed25519 key.
std::string teamIdentifierForKey(const std::string &privateKeyPem);

}  // namespace orvalis::bundle
