/*
 * Translates between Qt types and the seal functions of the bundle library. Checking a signature
 * turns SealError into NativeUpdateError::invalidApplication, so update code has one error type to
 * handle there. The signing and key functions let the library's own exceptions through unchanged.
 */
#include "services/update/CodeSignature.hpp"

#include "services/update/NativeUpdateError.hpp"

#include <QFile>

namespace orvalis {

CodeSignatureInfo signatureInfo(const QString &bundlePath)
{
    try {
        const bundle::SealInfo seal = bundle::verifySeal(QFile::encodeName(bundlePath).toStdString());
        CodeSignatureInfo info;
        info.identifier = QString::fromStdString(seal.identifier);
        // A seal without a team leaves the field at nullopt, so callers can tell "no team" from an
        // empty text.
        if (seal.teamIdentifier)
            info.teamIdentifier = QString::fromStdString(*seal.teamIdentifier);
        return info;
    } catch (const bundle::SealError &error) {
        // Only this kind reports the bare error number; with 2 the detail reads "Could not read
        // its code signature (2).". The other kinds carry their reason in what().
        if (error.kind() == bundle::SealError::Kind::unreadableBundle)
            throw NativeUpdateError::invalidApplication(
                QStringLiteral("Could not read its code signature (%1).").arg(error.error()));
        throw NativeUpdateError::invalidApplication(QStringLiteral("Code signature validation failed: ") +
                                                    QString::fromStdString(error.what()));
    }
}

void signBundle(const QString &bundlePath, const QString &identifier, const std::optional<QByteArray> &privateKeyPem)
{
    // Only nullopt selects the signature without a key. An empty QByteArray is still handed on as
    // a key.
    bundle::sealBundle(QFile::encodeName(bundlePath).toStdString(), identifier.toStdString(),
                       privateKeyPem ? std::optional(privateKeyPem->toStdString()) : std::nullopt);
}

QByteArray generateSigningKey() { return QByteArray::fromStdString(bundle::generateSigningKey()); }

QString teamIdentifierForKey(const QByteArray &privateKeyPem)
{
    return QString::fromStdString(bundle::teamIdentifierForKey(privateKeyPem.toStdString()));
}

}  // namespace orvalis
