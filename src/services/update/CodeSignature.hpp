#pragma once

// The code signature of an application bundle, for the Qt side of the program: the seal of
// bundle/Seal.hpp (its format is described there) with Qt texts and the update errors.
//
// All functions block on file I/O and are safe to call from any thread.

#include "bundle/Seal.hpp"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvalis {

struct CodeSignatureInfo {
    std::optional<QString> identifier;
    std::optional<QString> teamIdentifier;
};

// A signing failure (bad key, a bundle that cannot be sealed); what() says why in English.
using CodeSigningError = bundle::SigningError;

using bundle::codeResourcesPath;
using bundle::codeSignatureFolder;
using bundle::codeSignaturePath;

// Validates the bundle's signature and returns who signed it. Throws
// NativeUpdateError::invalidApplication: "Could not read its code signature (<errno>)." when the
// bundle folder cannot be opened; "Code signature validation failed: <why>" when it is unsigned,
// the signature does not verify, an entry was added, removed or changed (content, mode, link
// target), a link leaves the bundle or a special file (device, FIFO, socket) is inside.
CodeSignatureInfo signatureInfo(const QString &bundlePath);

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
