/*
 * Defines the two exception types of the update client and the function that turns an exception
 * into a displayable text. NativeUpdateError stands for a refusal with a Kind that code can test,
 * UpdatePlatformError for a failure that has only a description. They are siblings under
 * std::exception, so a handler for one does not catch the other.
 */
#pragma once

// The update client's error: one case per refusal, each with a fixed English text.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace orvalis {

class NativeUpdateError : public std::exception {
public:
    // A new case needs a factory below, since the constructor is private, and a text in
    // errorDescription.
    enum class Kind {
        incompatibleSystem,
        sizeMismatch,
        invalidDiskImage,
        invalidApplication,
        installerPreparationFailed,
        invalidDownloadURL,
        missingVerificationMetadata,
        unexpectedResponse,
        checksumMismatch,
        appRunningFromDiskImage,
        missingDeveloperSignature,
        missingInstallerHelper,
    };

    // These factories take the payload that their text needs; the ones defined inline have a fixed
    // text and no payload.
    static NativeUpdateError incompatibleSystem(const QString &required);
    static NativeUpdateError sizeMismatch(int64_t expected, int64_t actual, const std::optional<QUrl> &url);
    static NativeUpdateError invalidDiskImage(const QString &detail);
    static NativeUpdateError invalidApplication(const QString &detail);
    static NativeUpdateError installerPreparationFailed(const QString &detail);
    static NativeUpdateError invalidDownloadURL() { return NativeUpdateError(Kind::invalidDownloadURL); }
    static NativeUpdateError missingVerificationMetadata()
    {
        return NativeUpdateError(Kind::missingVerificationMetadata);
    }
    static NativeUpdateError unexpectedResponse() { return NativeUpdateError(Kind::unexpectedResponse); }
    static NativeUpdateError checksumMismatch() { return NativeUpdateError(Kind::checksumMismatch); }
    static NativeUpdateError appRunningFromDiskImage() { return NativeUpdateError(Kind::appRunningFromDiskImage); }
    static NativeUpdateError missingDeveloperSignature() { return NativeUpdateError(Kind::missingDeveloperSignature); }
    static NativeUpdateError missingInstallerHelper() { return NativeUpdateError(Kind::missingInstallerHelper); }

    Kind kind() const { return kind_; }
    // The text payload of the cases that carry one (the required version or the detail).
    const QString &detail() const { return detail_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    // The defaults let cases without a payload pass the Kind alone; expected and actual are used
    // only by sizeMismatch.
    explicit NativeUpdateError(Kind kind, QString detail = {}, int64_t expected = 0, int64_t actual = 0,
                               std::optional<QUrl> url = std::nullopt);

    Kind kind_;
    QString detail_;
    int64_t expected_ = 0;
    int64_t actual_ = 0;
    std::optional<QUrl> url_;
    // The rendered text in UTF-8, fixed at construction; what() cannot build it on demand because
    // it returns a plain pointer and must not throw.
    std::string what_;
};

// An error of the system underneath (files, processes, network) with its own description.
class UpdatePlatformError : public std::exception {
public:
    // description_ is declared before what_ and so is initialised first; what_ reads the member
    // because the parameter has already been moved from.
    explicit UpdatePlatformError(QString description)
        : description_(std::move(description)),
          what_(description_.toStdString())
    {
    }
    QString errorDescription() const { return description_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};

// The description shown for anything the update client throws.
QString updateErrorDescription(const std::exception &error);

}  // namespace orvalis
