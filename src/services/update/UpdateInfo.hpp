#pragma once

// One entry of the update feed ("appcast.json") with its JSON form (snake-case keys).

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace orvalis {

struct UpdateInfo {
    QString version;
    std::optional<QString> build;
    QUrl downloadURL;
    std::optional<QString> releaseNotes;
    std::optional<QString> publishedAt;
    std::optional<int64_t> size;
    std::optional<QString> sha256;
    std::optional<QString> minimumMacOS;

    // Build present and not empty, size at least 1, and a digest of exactly 64 hex digits.
    bool supportsAutomaticInstallation() const;
    // build, or "0" when absent.
    QString buildOrZero() const { return build.value_or(QStringLiteral("0")); }

    bool operator==(const UpdateInfo &) const = default;
};

// Thrown when a feed body does not decode; what() is the decoder's English description.
class UpdateInfoDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the feed document. A missing required key, a value of the wrong JSON type (a
// number for "build") or a "download_url" that is no absolute URL throws; unknown keys are
// ignored and null optional keys are absent.
UpdateInfo decodeUpdateInfo(const QByteArray &json);
// The same keys, absent optional fields left out. The program only decodes feeds; this serves
// the feed servers of the tests.
QByteArray encodeUpdateInfo(const UpdateInfo &info);

}  // namespace orvalis
