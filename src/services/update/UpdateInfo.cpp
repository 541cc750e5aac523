/*
 * Translates between the JSON bytes of an update feed and an UpdateInfo value, and judges whether
 * such a value carries enough to be installed without the user's help. Decoding runs through typed
 * readers that share one lookup: a missing key and a null count alike, while a present value of
 * another type throws UpdateInfoDecodingError, so a caller gets either a whole value or an
 * exception. Encoding writes the same keys and leaves absent optionals out. No state is kept
 * between calls.
 */
#include "services/update/UpdateInfo.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace orvalis {

namespace {

using Json = nlohmann::json;

const Json *member(const Json &object, const char *key)
{
    // The returned pointer aims into the object itself, so it holds only while that object lives
    // unchanged.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString requiredString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        throw UpdateInfoDecodingError(std::string("No value for key \"") + key + "\".");
    if (!value->is_string())
        throw UpdateInfoDecodingError(std::string("The value for key \"") + key + "\" is not a string.");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw UpdateInfoDecodingError(std::string("The value for key \"") + key + "\" is not a string.");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<int64_t> optionalInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    // In this library is_number_integer() is true for unsigned values too, and a parsed
    // non-negative literal is stored unsigned. So -5 returns here, 5 goes on to the range check
    // below, and 5.0 is a float that ends at the last throw.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        // Without this test 9223372036854775808, one above the signed maximum, would turn into a
        // negative size.
        if (number <= uint64_t(std::numeric_limits<int64_t>::max()))
            return int64_t(number);
        throw UpdateInfoDecodingError(std::string("The value for key \"") + key + "\" does not fit a 64-bit integer.");
    }
    throw UpdateInfoDecodingError(std::string("The value for key \"") + key + "\" is not an integer.");
}

}  // namespace

bool UpdateInfo::supportsAutomaticInstallation() const
{
    // The length is checked first, so the loop below only has to prove that each of the 64
    // characters is a hex digit, in either case.
    if (!build || build->isEmpty() || !size || *size < 1 || !sha256 || sha256->size() != 64)
        return false;
    for (const QChar c : *sha256) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

UpdateInfo decodeUpdateInfo(const QByteArray &json)
{
    Json document;
    try {
        // Parser errors are turned into the decoder's own exception, so callers have one type to
        // catch.
        document = Json::parse(json.constBegin(), json.constEnd());
    } catch (const Json::exception &) {
        throw UpdateInfoDecodingError("The data is not valid JSON.");
    }
    if (!document.is_object())
        throw UpdateInfoDecodingError("The top level of the data is not a JSON object.");

    UpdateInfo info;
    info.version = requiredString(document, "version");
    info.build = optionalString(document, "build");
    const QString url = requiredString(document, "download_url");
    // Strict mode refuses malformed text instead of repairing it. A text without a scheme, such as
    // "files/a.dmg", parses but is relative and is refused below.
    info.downloadURL = QUrl(url, QUrl::StrictMode);
    if (url.isEmpty() || !info.downloadURL.isValid() || info.downloadURL.isRelative())
        throw UpdateInfoDecodingError("The value for key \"download_url\" is not a valid URL.");
    info.releaseNotes = optionalString(document, "release_notes");
    info.publishedAt = optionalString(document, "published_at");
    info.size = optionalInteger(document, "size");
    info.sha256 = optionalString(document, "sha256");
    info.minimumMacOS = optionalString(document, "minimum_macos");
    return info;
}

QByteArray encodeUpdateInfo(const UpdateInfo &info)
{
    Json document = Json::object();
    document["version"] = info.version.toStdString();
    if (info.build)
        document["build"] = info.build->toStdString();
    // Fully encoded but for the delimiters: QUrl tells a "#" in the fragment from "%23", and
    // encoding it would give another address.
    document["download_url"] =
        info.downloadURL.toString(QUrl::EncodeSpaces | QUrl::EncodeUnicode | QUrl::EncodeReserved).toStdString();
    if (info.releaseNotes)
        document["release_notes"] = info.releaseNotes->toStdString();
    if (info.publishedAt)
        document["published_at"] = info.publishedAt->toStdString();
    if (info.size)
        document["size"] = *info.size;
    if (info.sha256)
        document["sha256"] = info.sha256->toStdString();
    if (info.minimumMacOS)
        document["minimum_macos"] = info.minimumMacOS->toStdString();
    return QByteArray::fromStdString(document.dump());
}

}  // namespace orvalis
