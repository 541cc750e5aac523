#pragma once

#include "models/Timestamp.hpp"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvalis {

// Which library items are wanted and in which order: the gallery query and the stored
// definition of a smart album (albums.filter_json).
struct SearchFilter {
    enum class SortOption { dateDesc, dateAsc, filenameAsc, filenameDesc, resolutionDesc, recentlyAdded };
    enum class OrientationFilter { all, landscape, portrait, square };

    QString query;
    std::optional<QString> selectedTag;
    std::optional<QString> selectedLocation;
    std::optional<QString> selectedPhotographer;
    std::optional<bool> onlyColored;
    bool onlyGeolocated = false;
    bool onlyUntagged = false;
    std::optional<Timestamp> startDate;
    std::optional<Timestamp> endDate;
    std::optional<int> minWidth;
    std::optional<int> minHeight;
    std::optional<int64_t> minPixelCount;
    OrientationFilter orientation = OrientationFilter::all;
    std::optional<int64_t> albumId;
    std::optional<int64_t> collectionId;
    bool onlyFavorites = false;
    std::optional<int> minRating;
    bool isTrashView = false;
    std::optional<QString> personName;
    std::optional<QString> colorLabel;
    std::optional<int> pickFlag;
    SortOption sortOption = SortOption::dateDesc;

    nlohmann::json toJson() const;
    // Compact UTF-8 JSON text, as stored in albums.filter_json.
    std::string toJsonText() const;
    // Throw DecodingError on a missing required key, a wrong type or an unknown raw value.
    static SearchFilter fromJson(const nlohmann::json &object);
    static SearchFilter fromJsonText(const std::string &text);

    friend bool operator==(const SearchFilter &, const SearchFilter &) = default;
};

namespace SortOptions {
inline constexpr std::array<SearchFilter::SortOption, 6> allCases{
    SearchFilter::SortOption::dateDesc,       SearchFilter::SortOption::dateAsc,
    SearchFilter::SortOption::filenameAsc,    SearchFilter::SortOption::filenameDesc,
    SearchFilter::SortOption::resolutionDesc, SearchFilter::SortOption::recentlyAdded,
};
QString rawValue(SearchFilter::SortOption option);
inline QString id(SearchFilter::SortOption option) { return rawValue(option); }
std::optional<SearchFilter::SortOption> fromRawValue(const QString &raw);
// The ORDER BY text without the words ORDER BY.
const char *sqlOrderBy(SearchFilter::SortOption option);
}  // namespace SortOptions

namespace OrientationFilters {
inline constexpr std::array<SearchFilter::OrientationFilter, 4> allCases{SearchFilter::OrientationFilter::all,
                                                                         SearchFilter::OrientationFilter::landscape,
                                                                         SearchFilter::OrientationFilter::portrait,
                                                                         SearchFilter::OrientationFilter::square};
QString rawValue(SearchFilter::OrientationFilter orientation);
inline QString id(SearchFilter::OrientationFilter orientation) { return rawValue(orientation); }
std::optional<SearchFilter::OrientationFilter> fromRawValue(const QString &raw);
}  // namespace OrientationFilters

}  // namespace orvalis
