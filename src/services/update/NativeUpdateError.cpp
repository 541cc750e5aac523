/*
 * Builds the update errors and their user-visible texts. The named factories pass a Kind and its
 * payload to the private constructor, which renders the text once through errorDescription and
 * keeps it for what(). updateErrorDescription is the common way from a caught exception to a text
 * for the user.
 */
#include "services/update/NativeUpdateError.hpp"

namespace orvalis {

NativeUpdateError::NativeUpdateError(Kind kind, QString detail, int64_t expected, int64_t actual,
                                     std::optional<QUrl> url)
    : kind_(kind),
      detail_(std::move(detail)),
      expected_(expected),
      actual_(actual),
      url_(std::move(url))
{
    // Done in the body because errorDescription reads the other members, which must be set first.
    // Storing the result keeps the pointer that what() returns valid as long as the error lives.
    what_ = errorDescription().toStdString();
}

NativeUpdateError NativeUpdateError::incompatibleSystem(const QString &required)
{
    // The detail is the bare version, as the text is put around it later: "2.38" becomes "This
    // update requires GNU C Library 2.38 or later."
    return NativeUpdateError(Kind::incompatibleSystem, required);
}

NativeUpdateError NativeUpdateError::sizeMismatch(int64_t expected, int64_t actual, const std::optional<QUrl> &url)
{
    return NativeUpdateError(Kind::sizeMismatch, {}, expected, actual, url);
}

NativeUpdateError NativeUpdateError::invalidDiskImage(const QString &detail)
{
    return NativeUpdateError(Kind::invalidDiskImage, detail);
}

NativeUpdateError NativeUpdateError::invalidApplication(const QString &detail)
{
    return NativeUpdateError(Kind::invalidApplication, detail);
}

NativeUpdateError NativeUpdateError::installerPreparationFailed(const QString &detail)
{
    return NativeUpdateError(Kind::installerPreparationFailed, detail);
}

QString NativeUpdateError::errorDescription() const
{
    // There is no default label, so a compiler with switch warnings on points out a Kind that was
    // added without a text.
    switch (kind_) {
    case Kind::incompatibleSystem:
        return QStringLiteral("This update requires GNU C Library ") + detail_ + QStringLiteral(" or later.");
    case Kind::sizeMismatch: {
        // The address is optional in the text; without one the suffix is empty and the sentence
        // closes without brackets.
        const QString suffix =
            url_ ? QStringLiteral(" (") + url_->toString(QUrl::FullyEncoded) + QLatin1Char(')') : QString();
        // Below this an answer is an error page rather than an image.
        constexpr int64_t errorPageLimit = 64000;
        // With 80000000 bytes expected, 1200 received bytes give the "not a disk image" text,
        // while 64000 or more give the "wrong size" text. In both, the suffix is filled in last:
        // an encoded address can contain "%20", which a later arg() would take for a place marker.
        if (actual_ >= errorPageLimit)
            return QStringLiteral("The downloaded update has the wrong size (expected %1, received %2 bytes)%3.")
                .arg(expected_)
                .arg(actual_)
                .arg(suffix);
        // The numbers are in the opposite order to the text above: received first, then expected.
        return QStringLiteral("The download is not a disk image: the server returned %1 bytes instead of %2%3. "
                              "Check that the DMG really lies next to appcast.json.")
            .arg(actual_)
            .arg(expected_)
            .arg(suffix);
    }
    case Kind::invalidDiskImage:
        return QStringLiteral("The downloaded disk image is invalid: ") + detail_;
    case Kind::invalidApplication:
        return QStringLiteral("The downloaded application is invalid: ") + detail_;
    case Kind::installerPreparationFailed:
        return QStringLiteral("Could not prepare the update installer: ") + detail_;
    case Kind::invalidDownloadURL:
        return QStringLiteral("The update URL must use HTTPS and the same host as the update feed.");
    case Kind::missingVerificationMetadata:
        return QStringLiteral("The update feed does not contain a valid size and SHA-256 checksum. Use the "
                              "manual download instead.");
    case Kind::unexpectedResponse:
        return QStringLiteral("The update server returned an unexpected response.");
    case Kind::checksumMismatch:
        return QStringLiteral("The downloaded update failed SHA-256 verification.");
    case Kind::appRunningFromDiskImage:
        return QStringLiteral("Orvalis AI is running from a read-only or removable volume. Move it to a folder you "
                              "can write to before using automatic updates.");
    case Kind::missingDeveloperSignature:
        return QStringLiteral("Automatic updates require Orvalis AI and the update to be signed with the same "
                              "Developer ID.");
    case Kind::missingInstallerHelper:
        return QStringLiteral("The Orvalis updater helper is missing from the application bundle.");
    }
    // Reached only with a value outside the enumeration.
    return {};
}

QString updateErrorDescription(const std::exception &error)
{
    // The update client's own errors return their QString directly, which keeps non-ASCII
    // characters intact whatever the locale. Other exceptions offer only bytes, which are read in
    // the local encoding.
    if (const auto *update = dynamic_cast<const NativeUpdateError *>(&error))
        return update->errorDescription();
    if (const auto *platform = dynamic_cast<const UpdatePlatformError *>(&error))
        return platform->errorDescription();
    return QString::fromLocal8Bit(error.what());
}

}  // namespace orvalis
