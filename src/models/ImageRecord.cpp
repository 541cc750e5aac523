/*
 * Works out what the rest of the program shows or opens for a stored item from its raw fields, and
 * converts the item to JSON, back from it, and into a hash. Paths, title, tags, pick state,
 * position and shape are computed anew on each call, so they follow a change to the fields at
 * once. Unusable values lead to a fallback there, while decoding throws instead. The JSON writer,
 * the JSON reader and the hash each list the fields by hand, so a new field needs a line in all
 * three.
 */
#include "models/ImageRecord.hpp"

#include "models/JsonCoding.hpp"
#include "models/MediaExtensions.hpp"

#include <QHashFunctions>

#include <cmath>
#include <limits>

namespace orvalis {

namespace {

QString lastPathComponent(const QString &path)
{
    // A path without a slash is its own last part; one that ends in a slash gives an empty name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString pathExtension(const QString &path)
{
    // Cutting to the last part first keeps dots in folder names out of it: "v1.2/photo" has no
    // extension, and "a.tar.gz" has "gz".
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot (".hidden") is a name, not an extension.
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

QString joinPath(const QString &directory, const QString &relative)
{
    // With no directory the path stays relative; adding the slash would turn "a.jpg" into "/a.jpg"
    // at the root.
    if (directory.isEmpty())
        return relative;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + relative;
    return directory + QLatin1Char('/') + relative;
}

int narrowInt(long long value, const char *key)
{
    // Tested before the cast, which would otherwise cut 4294967297 down to 1 without notice.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw DecodingError(std::string("value out of range for key '") + key + "'");
    return static_cast<int>(value);
}

std::optional<int> optionalInt(const nlohmann::json &object, const char *key)
{
    if (auto value = json::optionalInteger(object, key))
        return narrowInt(*value, key);
    return std::nullopt;
}

template <typename T> void hashOptional(QtPrivate::QHashCombine &combine, size_t &seed, const std::optional<T> &value)
{
    // The presence flag goes in first, so a missing value and a held 0 or empty text feed the hash
    // differently.
    seed = combine(seed, value.has_value());
    if (value)
        seed = combine(seed, *value);
}

}  // namespace

QString ImageRecord::fileURL(const QString &dataDirectory) const { return joinPath(dataDirectory, filename); }

QString ImageRecord::thumbnailURL(const QString &dataDirectory) const
{
    const QString file = fileURL(dataDirectory);
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("thumbnail_") + file;
    // The prefix goes on the file name, not the path, so the thumbnail sits beside its original:
    // "/data/2024/a.jpg" gives "/data/2024/thumbnail_a.jpg".
    return file.left(slash + 1) + QStringLiteral("thumbnail_") + file.mid(slash + 1);
}

QString ImageRecord::displayTitle() const
{
    // Trimming serves only the test for a blank title; a usable title is returned with its own
    // spaces.
    if (title && !title->trimmed().isEmpty())
        return *title;
    const QString name = lastPathComponent(filename);
    const QString ext = pathExtension(filename);
    // The extra 1 removes the dot: "beach.jpg" has 9 characters, and 9 - 3 - 1 leaves the 5 of
    // "beach". Names without an extension, such as ".hidden", stay whole.
    return ext.isEmpty() ? name : name.left(name.size() - ext.size() - 1);
}

QStringList tagsOfText(const QString &text)
{
    QStringList result;
    // SkipEmptyParts drops only pieces of no length, so pieces of blanks need the second test
    // below. "sea, , sun," gives "sea" and "sun"; order and duplicates are kept.
    const QStringList pieces = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            result.append(std::move(trimmed));
    }
    return result;
}

QStringList ImageRecord::tagList() const { return tags ? tagsOfText(*tags) : QStringList(); }

// Lower-cased first so that "CLIP.MOV" and "clip.mov" get the same answer.
bool ImageRecord::isVideo() const { return isVideoExtension(pathExtension(filename).toLower()); }

PickFlag ImageRecord::pick() const
{
    // An empty optional equals neither 1 nor -1, so a missing flag ends as unflagged, and so does
    // any other number, such as 2.
    if (pickFlag == 1)
        return PickFlag::pick;
    if (pickFlag == -1)
        return PickFlag::reject;
    return PickFlag::unflagged;
}

std::optional<ColorLabel> ImageRecord::colorLabelEnum() const
{
    if (!colorLabel)
        return std::nullopt;
    // Stored text that matches no label reads as no label, while the field itself keeps that text.
    return ColorLabels::fromRawValue(*colorLabel);
}

bool ImageRecord::hasCoordinate() const
{
    if (!latitude || !longitude)
        return false;
    // A zero in either value reads as no position; the limits 90 and 180 themselves still count as
    // valid.
    const double lat = *latitude;
    const double lon = *longitude;
    // NaN fails every comparison below and so has no position.
    return lat != 0 && lon != 0 && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

std::optional<Coordinate> ImageRecord::coordinate() const
{
    // This test also proves that both optionals hold a value, which the dereferences below depend
    // on.
    if (!hasCoordinate())
        return std::nullopt;
    return Coordinate{*latitude, *longitude};
}

double ImageRecord::aspectRatio() const
{
    // The test on height keeps the division away from zero, and an unknown size counts as square.
    // 4000 by 3000 gives about 1.33; a width of 0 is let through and gives 0.
    if (width && height && *height >= 1)
        return static_cast<double>(*width) / static_cast<double>(*height);
    return 1.0;
}

bool ImageRecord::isLandscape() const
{
    // Matches aspectRatio(), whose fallback of 1.0 would also pass the test below: unknown sizes
    // and squares both count as landscape.
    if (!width || !height || *height < 1)
        return true;
    return static_cast<double>(*width) / static_cast<double>(*height) >= 1.0;
}

nlohmann::json ImageRecord::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["filename"] = json::toUtf8(filename);
    json::putOptional(o, "width", width);
    json::putOptional(o, "height", height);
    o["colored"] = colored;
    json::putOptional(o, "tags", tags);
    json::putOptional(o, "normalizedTags", normalizedTags);
    json::putOptional(o, "information", information);
    json::putOptional(o, "ocrText", ocrText);
    json::putOptional(o, "caption", caption);
    json::putOptional(o, "description", description);
    json::putOptional(o, "title", title);
    json::putOptional(o, "date", date);
    json::putOptional(o, "location", location);
    json::putOptional(o, "photographer", photographer);
    json::putOptional(o, "source", source);
    json::putOptional(o, "latitude", latitude);
    json::putOptional(o, "longitude", longitude);
    json::putOptional(o, "altitude", altitude);
    json::putOptional(o, "locationName", locationName);
    o["rating"] = rating;
    o["isFavorite"] = isFavorite;
    json::putOptional(o, "trashedAt", trashedAt);
    json::putOptional(o, "colorLabel", colorLabel);
    json::putOptional(o, "pickFlag", pickFlag);
    json::putOptional(o, "createdAt", createdAt);
    json::putOptional(o, "updatedAt", updatedAt);
    return o;
}

ImageRecord ImageRecord::fromJson(const nlohmann::json &o)
{
    if (!o.is_object())
        throw DecodingError("expected a JSON object for an image record");
    // Five keys are required: id, filename, colored, rating and isFavorite, the same ones toJson()
    // writes unconditionally. The others may be missing and then stay nullopt.
    ImageRecord r;
    r.id = json::readInteger(json::require(o, "id"), "id");
    r.filename = json::readString(json::require(o, "filename"), "filename");
    r.width = optionalInt(o, "width");
    r.height = optionalInt(o, "height");
    r.colored = json::readBool(json::require(o, "colored"), "colored");
    r.tags = json::optionalString(o, "tags");
    r.normalizedTags = json::optionalString(o, "normalizedTags");
    r.information = json::optionalString(o, "information");
    r.ocrText = json::optionalString(o, "ocrText");
    r.caption = json::optionalString(o, "caption");
    r.description = json::optionalString(o, "description");
    r.title = json::optionalString(o, "title");
    r.date = json::optionalString(o, "date");
    r.location = json::optionalString(o, "location");
    r.photographer = json::optionalString(o, "photographer");
    r.source = json::optionalString(o, "source");
    r.latitude = json::optionalDouble(o, "latitude");
    r.longitude = json::optionalDouble(o, "longitude");
    r.altitude = json::optionalDouble(o, "altitude");
    r.locationName = json::optionalString(o, "locationName");
    // The JSON integer is read at 64 bits and must fit an int; a rating beyond that throws instead
    // of wrapping.
    r.rating = narrowInt(json::readInteger(json::require(o, "rating"), "rating"), "rating");
    r.isFavorite = json::readBool(json::require(o, "isFavorite"), "isFavorite");
    r.trashedAt = json::optionalString(o, "trashedAt");
    r.colorLabel = json::optionalString(o, "colorLabel");
    r.pickFlag = optionalInt(o, "pickFlag");
    r.createdAt = json::optionalString(o, "createdAt");
    r.updatedAt = json::optionalString(o, "updatedAt");
    return r;
}

size_t qHash(const ImageRecord &r, size_t seed) noexcept
{
    // Each step mixes the seed so far with the next field, so the order of the calls is part of
    // the result. Equal records take the same steps, because hashOptional() branches only on
    // whether a value is present.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, r.id);
    seed = combine(seed, r.filename);
    hashOptional(combine, seed, r.width);
    hashOptional(combine, seed, r.height);
    seed = combine(seed, r.colored);
    hashOptional(combine, seed, r.tags);
    hashOptional(combine, seed, r.normalizedTags);
    hashOptional(combine, seed, r.information);
    hashOptional(combine, seed, r.ocrText);
    hashOptional(combine, seed, r.caption);
    hashOptional(combine, seed, r.description);
    hashOptional(combine, seed, r.title);
    hashOptional(combine, seed, r.date);
    hashOptional(combine, seed, r.location);
    hashOptional(combine, seed, r.photographer);
    hashOptional(combine, seed, r.source);
    hashOptional(combine, seed, r.latitude);
    hashOptional(combine, seed, r.longitude);
    hashOptional(combine, seed, r.altitude);
    hashOptional(combine, seed, r.locationName);
    seed = combine(seed, r.rating);
    seed = combine(seed, r.isFavorite);
    hashOptional(combine, seed, r.trashedAt);
    hashOptional(combine, seed, r.colorLabel);
    hashOptional(combine, seed, r.pickFlag);
    hashOptional(combine, seed, r.createdAt);
    hashOptional(combine, seed, r.updatedAt);
    return seed;
}

}  // namespace orvalis
