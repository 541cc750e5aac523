#pragma once

#include "models/ColorLabel.hpp"
#include "models/PickFlag.hpp"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace orvalis {

// The tags of a comma-separated text: each piece trimmed of white space, empty pieces dropped;
// case and repeats stay as written.
QStringList tagsOfText(const QString &text);

// A geographic position in degrees.
struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const Coordinate &, const Coordinate &) = default;
};

// One library item (image or video): a plain value mirroring one row of the images table.
// Field order is the order of construction, coding, hashing and equality.
struct ImageRecord {
    int64_t id = 0;
    QString filename;
    std::optional<int> width;
    std::optional<int> height;
    bool colored = true;
    std::optional<QString> tags;
    std::optional<QString> normalizedTags;
    std::optional<QString> information;
    std::optional<QString> ocrText;
    std::optional<QString> caption;
    std::optional<QString> description;
    std::optional<QString> title;
    std::optional<QString> date;
    std::optional<QString> location;
    std::optional<QString> photographer;
    std::optional<QString> source;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    std::optional<QString> locationName;
    int rating = 0;
    bool isFavorite = false;
    std::optional<QString> trashedAt;
    std::optional<QString> colorLabel;
    std::optional<int> pickFlag;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    // Absolute path of the media file: the data directory with filename appended.
    QString fileURL(const QString &dataDirectory) const;
    // "thumbnail_" + the media file's name, in the media file's folder; extension kept.
    QString thumbnailURL(const QString &dataDirectory) const;

    QString displayTitle() const;
    QStringList tagList() const;
    bool isTrashed() const { return trashedAt.has_value(); }
    bool isVideo() const;
    PickFlag pick() const;
    std::optional<ColorLabel> colorLabelEnum() const;
    bool hasCoordinate() const;
    std::optional<Coordinate> coordinate() const;
    double aspectRatio() const;
    bool isLandscape() const;

    // Optional fields appear only when they hold a value.
    nlohmann::json toJson() const;
    // Throws DecodingError on a missing required key, null required value or wrong type.
    static ImageRecord fromJson(const nlohmann::json &object);

    friend bool operator==(const ImageRecord &, const ImageRecord &) = default;
};

size_t qHash(const ImageRecord &record, size_t seed = 0) noexcept;

}  // namespace orvalis

template <> struct std::hash<orvalis::ImageRecord> {
    size_t operator()(const orvalis::ImageRecord &record) const noexcept { return orvalis::qHash(record); }
};
