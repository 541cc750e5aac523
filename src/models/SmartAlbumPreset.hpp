#pragma once

// The predefined rules of a smart album made in the album form, their translation into the
// stored filter and back, and which filter text a save of the form stores.

#include "models/AlbumRecord.hpp"
#include "models/SearchFilter.hpp"

#include <QString>

#include <array>
#include <optional>

namespace orvalis {

enum class SmartAlbumPreset { favorites, minRating4, minRating5, landscape, portrait, customQuery };

namespace SmartAlbumPresets {
inline constexpr std::array<SmartAlbumPreset, 6> allCases{SmartAlbumPreset::favorites,  SmartAlbumPreset::minRating4,
                                                          SmartAlbumPreset::minRating5, SmartAlbumPreset::landscape,
                                                          SmartAlbumPreset::portrait,   SmartAlbumPreset::customQuery};
// The label of the form's rule picker, an emoji, a blank and the words.
QString rawValue(SmartAlbumPreset preset);
inline QString id(SmartAlbumPreset preset) { return rawValue(preset); }
// Exactly one of the six labels; no trimming, no case folding.
std::optional<SmartAlbumPreset> fromRawValue(const QString &raw);
}  // namespace SmartAlbumPresets

// The rule of the album form: the preset, and the search text and minimum rating (0: any) that
// only customQuery reads.
struct SmartAlbumRule {
    SmartAlbumPreset preset = SmartAlbumPreset::favorites;
    QString customQuery;
    int minRating = 4;

    friend bool operator==(const SmartAlbumRule &, const SmartAlbumRule &) = default;
};

// The empty filter with the one field the rule sets.
SearchFilter buildSmartAlbumFilter(const SmartAlbumRule &rule);
// The rule shown for a stored filter: the first of query, favourites, rating 4 or 5, landscape
// or portrait that the filter sets; the default rule when none does.
SmartAlbumRule ruleForFilter(const SearchFilter &filter);

// What the album form shows for an album it edits.
struct SmartAlbumRuleOfAlbum {
    SmartAlbumRule rule;
    // The album is smart with a stored filter that no rule produces exactly (one saved from the
    // advanced search, the tag manager or the map, or text that does not decode): the form
    // shows it as its own read-only entry and a save keeps it.
    bool isCustomFilter = false;
};
SmartAlbumRuleOfAlbum ruleForAlbum(const AlbumRecord &album);

// A smart album's stored filter as read back: the filter, or why it cannot be read (the text is
// missing or does not decode). A manual album has neither.
struct StoredSmartFilter {
    std::optional<SearchFilter> filter;
    std::optional<QString> damage;
};
StoredSmartFilter readSmartAlbumFilter(const AlbumRecord &album);

// The compact JSON text of the filter; none when it cannot be encoded.
std::optional<QString> smartAlbumFilterText(const SearchFilter &filter);

// The filter text a save of the album form stores. A manual album stores none. An edited smart
// album keeps its stored text while the rule is the one the form opened with (or still its own
// filter); otherwise the rule's filter is stored.
struct AlbumFormFilter {
    bool isSmart = false;
    SmartAlbumRule rule;
    // Still showing the album's own filter entry.
    bool keepsCustomFilter = false;
    // The album as it was when editing began; none for a new album.
    std::optional<AlbumRecord> editedAlbum;
    // The rule the form showed when editing began; none when it opened on the album's own filter.
    std::optional<SmartAlbumRule> initialRule;
};
std::optional<QString> filterTextToSave(const AlbumFormFilter &form);

}  // namespace orvalis
