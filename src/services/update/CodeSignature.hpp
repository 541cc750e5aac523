#pragma once

// The code signature of an application bundle.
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

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis {

struct CodeSignatureInfo {
    std::optional<QString> identifier;
    std::optional<QString> teamIdentifier;
};

// A signing failure (bad key, a bundle that cannot be sealed); what() says why in English.
class CodeSigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char *codeSignatureFolder = "Contents/_CodeSignature";
inline constexpr const char *codeResourcesPath = "Contents/_CodeSignature/CodeResources";
inline constexpr const char *codeSignaturePath = "Contents/_CodeSignature/CodeSignature";

// Validates the bundle's signature and returns who signed it. Throws
// NativeUpdateError::invalidApplication: "Could not read its code signature (<errno>)." when the
// bundle folder cannot be opened; "Code signature validation failed: <why>" when it is unsigned,
// the signature does not verify, an entry was added, removed or changed (content, mode, link
// target), a link leaves the bundle or a special file (device, FIFO, socket) is inside.
CodeSignatureInfo signatureInfo(const QString &bundlePath);

// Whether a link at linkRelative (a '/'-separated path below a root, without "..") whose
// target is resolved lexically from the link's folder stays below that root.
bool linkTargetStaysInside(const std::string &linkRelative, const std::string &target);

// Seals the bundle: writes the manifest for identifier and, with a key, the signature file
// (without one the signature is ad hoc and an older signature file is removed). Throws
// CodeSigningError.
void signBundle(const QString &bundlePath, const QString &identifier, const std::optional<QByteArray> &privateKeyPem);

// A fresh Ed25519 private key in PEM form (PKCS #8).
QByteArray generateSigningKey();
// The team identifier a private key signs for; throws CodeSigningError for a key that is no
// Ed25519 key.
QString teamIdentifierForKey(const QByteArray &privateKeyPem);

}  // namespace orvalis
