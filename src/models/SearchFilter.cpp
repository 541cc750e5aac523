/*
 * Translates a search filter to JSON and back, and supplies the ORDER BY text for its sort
 * options. Sort and orientation are stored as their German raw values, so those strings are part
 * of the stored format as well as names. Writing leaves out unset optional fields; reading starts
 * from a default filter, fills it key by key and throws a DecodingError at the first value it
 * cannot accept, so no partly read filter is returned. The keys in toJson and fromJson must stay
 * in step.
 */
#include "models/SearchFilter.hpp"

#include "models/JsonCoding.hpp"

#include <limits>

namespace orvalis {

namespace SortOptions {

namespace {
// Changing raw makes filters already stored with the old text fail to decode.
struct Entry {
    const char *raw;
    const char *orderBy;
};
const Entry &entry(SearchFilter::SortOption option)
{
    // The rows must follow the declaration order of SortOption, because the enum value is the
    // index. In the date and resolution orders the id settles ties, and a missing side makes the
    // resolution 0 instead of NULL.
    static const std::array<Entry, 6> entries{{
        {"Neueste zuerst", "date DESC, id DESC"},
        {"Älteste zuerst", "date ASC, id ASC"},
        {"Dateiname (A\u2013Z)", "filename ASC"},
        {"Dateiname (Z\u2013A)", "filename DESC"},
        {"Höchste Auflösung", "(COALESCE(width, 0) * COALESCE(height, 0)) DESC, id DESC"},
        {"Zuletzt importiert", "id DESC"},
    }};
    return entries[static_cast<size_t>(option)];
}
}  // namespace

QString rawValue(SearchFilter::SortOption option) { return QString::fromUtf8(entry(option).raw); }

std::optional<SearchFilter::SortOption> fromRawValue(const QString &raw)
{
    // Compares exactly, including case and the en dash in the filename options; a text that
    // matches no option gives an empty result.
    for (auto option : allCases) {
        if (raw == rawValue(option))
            return option;
    }
    return std::nullopt;
}

// Points into the static table, so the caller neither frees it nor has to copy it.
const char *sqlOrderBy(SearchFilter::SortOption option) { return entry(option).orderBy; }

}  // namespace SortOptions

namespace OrientationFilters {

QString rawValue(SearchFilter::OrientationFilter orientation)
{
    switch (orientation) {
    case SearchFilter::OrientationFilter::landscape:
        return QStringLiteral("Querformat");
    case SearchFilter::OrientationFilter::portrait:
        return QStringLiteral("Hochformat");
    case SearchFilter::OrientationFilter::square:
        return QStringLiteral("Quadratisch");
    case SearchFilter::OrientationFilter::all:
        // Falls to the shared return below, as would a value outside the enumeration.
        break;
    }
    return QStringLiteral("Alle");
}

std::optional<SearchFilter::OrientationFilter> fromRawValue(const QString &raw)
{
    for (auto orientation : allCases) {
        if (raw == rawValue(orientation))
            return orientation;
    }
    return std::nullopt;
}

}  // namespace OrientationFilters

namespace {

// Reads a 64-bit integer and narrows it only after a range check: 3000000000 for an int field
// throws instead of wrapping to a negative number.
template <typename T> std::optional<T> optionalNarrow(const nlohmann::json &object, const char *key)
{
    auto value = json::optionalInteger(object, key);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        throw DecodingError(std::string("value out of range for key '") + key + "'");
    return static_cast<T>(*value);
}

std::optional<Timestamp> optionalTimestamp(const nlohmann::json &object, const char *key)
{
    if (auto seconds = json::optionalDouble(object, key))
        return Timestamp{*seconds};
    return std::nullopt;
}

// Writes the plain number of seconds, the same form optionalTimestamp reads, and omits the key
// when no time is set.
void putTimestamp(nlohmann::json &object, const char *key, const std::optional<Timestamp> &value)
{
    if (value)
        object[key] = value->secondsSinceReferenceDate;
}

}  // namespace

nlohmann::json SearchFilter::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["query"] = json::toUtf8(query);
    json::putOptional(o, "selectedTag", selectedTag);
    json::putOptional(o, "selectedLocation", selectedLocation);
    json::putOptional(o, "selectedPhotographer", selectedPhotographer);
    // Has three states: unset leaves the key out, while true and false are both written, since
    // putOptional tests for presence and not for the value.
    json::putOptional(o, "onlyColored", onlyColored);
    o["onlyGeolocated"] = onlyGeolocated;
    o["onlyUntagged"] = onlyUntagged;
    putTimestamp(o, "startDate", startDate);
    putTimestamp(o, "endDate", endDate);
    json::putOptional(o, "minWidth", minWidth);
    json::putOptional(o, "minHeight", minHeight);
    json::putOptional(o, "minPixelCount", minPixelCount);
    // Written even for the default "Alle", because fromJson requires this key; the same holds for
    // query, sortOption and the plain bool fields.
    o["orientation"] = json::toUtf8(OrientationFilters::rawValue(orientation));
    json::putOptional(o, "albumId", albumId);
    json::putOptional(o, "collectionId", collectionId);
    o["onlyFavorites"] = onlyFavorites;
    json::putOptional(o, "minRating", minRating);
    o["isTrashView"] = isTrashView;
    json::putOptional(o, "personName", personName);
    json::putOptional(o, "colorLabel", colorLabel);
    json::putOptional(o, "pickFlag", pickFlag);
    o["sortOption"] = json::toUtf8(SortOptions::rawValue(sortOption));
    return o;
}

// dump without an indent gives one line, with the keys in sorted order rather than in the order
// toJson sets them.
std::string SearchFilter::toJsonText() const { return toJson().dump(); }

SearchFilter SearchFilter::fromJson(const nlohmann::json &o)
{
    // Without this check an array would be reported as lacking the key "query", which hides the
    // real cause.
    if (!o.is_object())
        throw DecodingError("expected a JSON object for a search filter");
    SearchFilter f;
    f.query = json::readString(json::require(o, "query"), "query");
    f.selectedTag = json::optionalString(o, "selectedTag");
    f.selectedLocation = json::optionalString(o, "selectedLocation");
    f.selectedPhotographer = json::optionalString(o, "selectedPhotographer");
    f.onlyColored = json::optionalBool(o, "onlyColored");
    f.onlyGeolocated = json::readBool(json::require(o, "onlyGeolocated"), "onlyGeolocated");
    f.onlyUntagged = json::readBool(json::require(o, "onlyUntagged"), "onlyUntagged");
    f.startDate = optionalTimestamp(o, "startDate");
    f.endDate = optionalTimestamp(o, "endDate");
    f.minWidth = optionalNarrow<int>(o, "minWidth");
    f.minHeight = optionalNarrow<int>(o, "minHeight");
    f.minPixelCount = optionalNarrow<int64_t>(o, "minPixelCount");
    // An unknown text throws rather than falling back to "Alle", which would silently widen the
    // filter. "querformat" is unknown too, as case counts.
    const QString orientation = json::readString(json::require(o, "orientation"), "orientation");
    const auto parsedOrientation = OrientationFilters::fromRawValue(orientation);
    if (!parsedOrientation)
        throw DecodingError("unknown orientation '" + orientation.toStdString() + "'");
    f.orientation = *parsedOrientation;
    f.albumId = optionalNarrow<int64_t>(o, "albumId");
    f.collectionId = optionalNarrow<int64_t>(o, "collectionId");
    f.onlyFavorites = json::readBool(json::require(o, "onlyFavorites"), "onlyFavorites");
    f.minRating = optionalNarrow<int>(o, "minRating");
    f.isTrashView = json::readBool(json::require(o, "isTrashView"), "isTrashView");
    f.personName = json::optionalString(o, "personName");
    // The label and the pick flag below are kept as stored, without a check against their
    // enumerations; just the type and, for the flag, the int range are tested.
    f.colorLabel = json::optionalString(o, "colorLabel");
    f.pickFlag = optionalNarrow<int>(o, "pickFlag");
    // Follows the same rule as the orientation: required, and matched exactly against the known
    // raw values.
    const QString sort = json::readString(json::require(o, "sortOption"), "sortOption");
    const auto parsedSort = SortOptions::fromRawValue(sort);
    if (!parsedSort)
        throw DecodingError("unknown sort option '" + sort.toStdString() + "'");
    f.sortOption = *parsedSort;
    return f;
}

SearchFilter SearchFilter::fromJsonText(const std::string &text) { return fromJson(json::parseObject(text)); }

}  // namespace orvalis
