/*
 * Follows a smart album rule to the filter text stored with the album and back again.
 * buildSmartAlbumFilter makes a SearchFilter from a rule and smartAlbumFilterText makes JSON from
 * that; ruleForFilter and ruleForAlbum go the other way, and the latter also flags a filter that
 * says something other than the rule shown for it. filterTextToSave then settles whether a save
 * keeps the stored text or replaces it. The preset labels are pinned to the byte, since they are
 * also the values presets are read from.
 */
#include "models/SmartAlbumPreset.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace orvalis;
using Preset = SmartAlbumPreset;
using OrientationFilter = SearchFilter::OrientationFilter;

namespace {

// Collects the top-level keys as a set, so the order in which they were written does not matter.
// Text that is not JSON throws and fails the calling test.
std::set<std::string> membersOf(const std::string &text)
{
    std::set<std::string> names;
    const nlohmann::json object = nlohmann::json::parse(text);
    for (const auto &[key, value] : object.items())
        names.insert(key);
    return names;
}

// Keys present whatever the filter holds; the rule test adds to them the ones a rule writes on
// top.
const std::set<std::string> kAlwaysWritten{"query",         "onlyGeolocated", "onlyUntagged", "orientation",
                                           "onlyFavorites", "isTrashView",    "sortOption"};

// Id, collection and name are fixed, so albums differ only in filter text and smart flag.
// std::nullopt means no text at all, which is read differently from an empty text.
AlbumRecord smartAlbum(const std::optional<QString> &filterJSON, bool isSmart = true)
{
    AlbumRecord album;
    album.id = 7;
    album.collectionId = 1;
    album.name = QStringLiteral("Album");
    album.isSmart = isSmart;
    album.filterJSON = filterJSON;
    return album;
}

}  // namespace

TEST(SmartAlbumPreset, LabelsAreExactAndConstructOnlyFromThemselves)
{
    // UTF-8 lengths in the order of allCases. Counting bytes makes an invisible code point that
    // was added or lost show up.
    const std::vector<std::pair<Preset, int>> bytes{{Preset::favorites, 21},  {Preset::minRating4, 23},
                                                    {Preset::minRating5, 26}, {Preset::landscape, 19},
                                                    {Preset::portrait, 19},   {Preset::customQuery, 29}};
    ASSERT_EQ(SmartAlbumPresets::allCases.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto [preset, length] = bytes[i];
        EXPECT_EQ(SmartAlbumPresets::allCases[i], preset);
        const QString label = SmartAlbumPresets::rawValue(preset);
        EXPECT_EQ(label.toUtf8().size(), length) << label.toStdString();
        EXPECT_EQ(SmartAlbumPresets::fromRawValue(label), preset);
        EXPECT_EQ(SmartAlbumPresets::id(preset), label);
        // Without the emoji and its blank, or with other spacing, it is no label.
        EXPECT_FALSE(SmartAlbumPresets::fromRawValue(label.mid(label.indexOf(' ') + 1)));
        EXPECT_FALSE(SmartAlbumPresets::fromRawValue(label + ' '));
    }
    // The heart takes 3 bytes and the variation selector U+FE0F after it another 3; with 15 for
    // the blank and the words that makes the 21 above.
    EXPECT_EQ(SmartAlbumPresets::rawValue(Preset::favorites).toUtf8(),
              QByteArray("\xE2\x9D\xA4\xEF\xB8\x8F Alle Favoriten"));
    // Without the selector the text can look the same on screen, yet it is not the label.
    EXPECT_FALSE(SmartAlbumPresets::fromRawValue(QString::fromUtf8("\xE2\x9D\xA4 Alle Favoriten")));
    EXPECT_FALSE(SmartAlbumPresets::fromRawValue(SmartAlbumPresets::rawValue(Preset::landscape).toLower()));
}

TEST(SmartAlbumPreset, EveryRuleStoresItsOneFieldAndMapsBack)
{
    struct Case {
        SmartAlbumRule rule;
        // Empty for favorites and the orientations, whose keys are among those written anyway.
        std::set<std::string> extraMembers;
        SearchFilter expected;
    };
    // Starts from a default filter, so the comparison also covers the fields a rule must leave
    // alone.
    const auto filter = [](auto set) {
        SearchFilter f;
        set(f);
        return f;
    };
    const std::vector<Case> cases{
        {{Preset::favorites, {}, 4}, {}, filter([](SearchFilter &f) { f.onlyFavorites = true; })},
        {{Preset::minRating4, {}, 4}, {"minRating"}, filter([](SearchFilter &f) { f.minRating = 4; })},
        {{Preset::minRating5, {}, 4}, {"minRating"}, filter([](SearchFilter &f) { f.minRating = 5; })},
        {{Preset::landscape, {}, 4}, {}, filter([](SearchFilter &f) { f.orientation = OrientationFilter::landscape; })},
        {{Preset::portrait, {}, 4}, {}, filter([](SearchFilter &f) { f.orientation = OrientationFilter::portrait; })},
        {{Preset::customQuery, "Strand", 0}, {}, filter([](SearchFilter &f) { f.query = "Strand"; })},
        {{Preset::customQuery, "Strand", 3}, {"minRating"}, filter([](SearchFilter &f) {
             f.query = "Strand";
             f.minRating = 3;
         })},
        // Not trimmed: blanks are a query, and come back as one.
        {{Preset::customQuery, "  ", 0}, {}, filter([](SearchFilter &f) { f.query = "  "; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(SmartAlbumPresets::rawValue(c.rule.preset).toStdString() + " '" +
                     c.rule.customQuery.toStdString() + "'");
        const SearchFilter built = buildSmartAlbumFilter(c.rule);
        EXPECT_EQ(built, c.expected);
        const std::optional<QString> text = smartAlbumFilterText(built);
        ASSERT_TRUE(text);
        std::set<std::string> members = kAlwaysWritten;
        members.insert(c.extraMembers.begin(), c.extraMembers.end());
        EXPECT_EQ(membersOf(text->toStdString()), members);
        EXPECT_EQ(SearchFilter::fromJsonText(text->toStdString()), built);

        // Stored rules, other than the settings customQuery ignores, map back to themselves.
        SmartAlbumRule expectedBack = c.rule;
        // For these presets the rating in the rule is not what gets stored (minRating5 carries 4
        // and stores 5), so the way back fills in 4.
        if (c.rule.preset != Preset::customQuery)
            expectedBack.minRating = 4;
        const SmartAlbumRuleOfAlbum shown = ruleForAlbum(smartAlbum(text));
        EXPECT_EQ(shown.rule, expectedBack);
        EXPECT_FALSE(shown.isCustomFilter);
    }
}

TEST(SmartAlbumPreset, ReverseMappingTakesTheFirstMatchingRule)
{
    struct Case {
        const char *what;
        SearchFilter filter;
        SmartAlbumRule shown;
        bool isCustom;
    };
    std::vector<Case> cases;
    // set changes a default filter, so a case states only what differs from it.
    const auto add = [&](const char *what, auto set, SmartAlbumRule shown, bool isCustom) {
        SearchFilter f;
        set(f);
        cases.push_back({what, f, shown, isCustom});
    };
    // A customQuery rule with an empty search text comes back by its rating.
    add(
        "empty query, rating 4", [](SearchFilter &f) { f.minRating = 4; }, {Preset::minRating4, {}, 4}, false);
    add(
        "empty query, rating 5", [](SearchFilter &f) { f.minRating = 5; }, {Preset::minRating5, {}, 4}, false);
    // With nothing to go by, the mapping falls back to favorites. That rule would build
    // onlyFavorites = true, which this filter lacks, so it counts as custom.
    add(
        "empty query, any rating", [](SearchFilter &) {}, {Preset::favorites, {}, 4}, true);
    add(
        "empty query, rating 2", [](SearchFilter &f) { f.minRating = 2; }, {Preset::favorites, {}, 4}, true);
    // Favorites is matched before the rating and wins; the rating it cannot express makes the
    // filter custom.
    add(
        "favourites before rating",
        [](SearchFilter &f) {
            f.onlyFavorites = true;
            f.minRating = 5;
        },
        {Preset::favorites, {}, 4}, true);
    // Rating 3 has no preset of its own, so the mapping goes on to the orientation.
    add(
        "orientation after rating 3",
        [](SearchFilter &f) {
            f.minRating = 3;
            f.orientation = OrientationFilter::portrait;
        },
        {Preset::portrait, {}, 4}, true);
    add(
        "square", [](SearchFilter &f) { f.orientation = OrientationFilter::square; }, {Preset::favorites, {}, 4}, true);
    add(
        "tag album", [](SearchFilter &f) { f.selectedTag = "Strand"; }, {Preset::favorites, {}, 4}, true);
    add(
        "date range",
        [](SearchFilter &f) {
            f.startDate = Timestamp{0};
            f.endDate = Timestamp{86400};
        },
        {Preset::favorites, {}, 4}, true);
    // The query decides the rule and the unset rating becomes 0; the tag has no place in a rule,
    // hence custom.
    add(
        "advanced search with query and tag",
        [](SearchFilter &f) {
            f.query = "Meer";
            f.selectedTag = "Urlaub";
        },
        {Preset::customQuery, "Meer", 0}, true);
    // Rules leave the sort order at its default, so a different order alone makes a filter custom.
    add(
        "query with another sort order",
        [](SearchFilter &f) {
            f.query = "Meer";
            f.sortOption = SearchFilter::SortOption::dateAsc;
        },
        {Preset::customQuery, "Meer", 0}, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ruleForFilter(c.filter), c.shown);
        // The same filter once more, now through its stored text, which brings in the custom flag.
        const SmartAlbumRuleOfAlbum shown = ruleForAlbum(smartAlbum(smartAlbumFilterText(c.filter)));
        EXPECT_EQ(shown.rule, c.shown);
        EXPECT_EQ(shown.isCustomFilter, c.isCustom);
    }
}

TEST(SmartAlbumPreset, AlbumsWithoutAReadableFilterShowTheDefaultRule)
{
    const SmartAlbumRule reset{Preset::favorites, {}, 4};
    // The text holds the landscape rule, so a favorites result below can come only from the reset
    // and not from reading it.
    const QString favourites = *smartAlbumFilterText(buildSmartAlbumFilter({Preset::landscape, {}, 4}));
    // A manual album shows the reset rule whatever its text holds.
    EXPECT_EQ(ruleForAlbum(smartAlbum(favourites, false)).rule, reset);
    EXPECT_FALSE(ruleForAlbum(smartAlbum(favourites, false)).isCustomFilter);
    EXPECT_EQ(ruleForAlbum(smartAlbum(std::nullopt)).rule, reset);
    EXPECT_FALSE(ruleForAlbum(smartAlbum(std::nullopt)).isCustomFilter);
    // Unreadable text is kept as the album's own filter.
    for (const char *text : {"", "{", "{\"query\":\"x\"}", "[1]", "{\"query\":1,\"onlyGeolocated\":false}"}) {
        // Being valid JSON is not enough: an object lacking required keys and an array fail as
        // well. The custom flag sets these albums apart from one with no text, which shows the
        // same rule.
        SCOPED_TRACE(text);
        const SmartAlbumRuleOfAlbum shown = ruleForAlbum(smartAlbum(QString::fromUtf8(text)));
        EXPECT_EQ(shown.rule, reset);
        EXPECT_TRUE(shown.isCustomFilter);
    }
}

TEST(SmartAlbumPreset, ASaveKeepsTheStoredFilterUntilTheRuleChanges)
{
    SearchFilter advanced;
    advanced.query = "Meer";
    advanced.selectedTag = "Urlaub";
    advanced.startDate = Timestamp{100};
    const QString advancedText = *smartAlbumFilterText(advanced);
    const AlbumRecord custom = smartAlbum(advancedText);
    const QString landscapeText = *smartAlbumFilterText(buildSmartAlbumFilter({Preset::landscape, {}, 4}));
    const AlbumRecord preset = smartAlbum(landscapeText);
    const SmartAlbumRule landscape{Preset::landscape, {}, 4};
    const SmartAlbumRule minRating5{Preset::minRating5, {}, 4};
    // This is customQuery with "Meer" and rating 0; the tag and the start date are lost in it.
    // Saving the rule in place of the text would drop them.
    const SmartAlbumRule shownForCustom = ruleForAlbum(custom).rule;

    struct Case {
        const char *what;
        AlbumFormFilter form;
        // Empty when the album is to be saved without filter text, as a manual one is.
        std::optional<QString> stored;
    };
    // The forms are filled by position: smart or manual, the rule now chosen, whether the own
    // filter is kept, and the album being edited, none for a new one. The first two cases differ
    // only in the third value, which alone decides between the old text and one built from the
    // same rule.
    const std::vector<Case> cases{
        {"own filter, untouched", {true, shownForCustom, true, custom, std::nullopt}, advancedText},
        {"own filter replaced by the rule it showed",
         {true, shownForCustom, false, custom, std::nullopt},
         smartAlbumFilterText(buildSmartAlbumFilter(shownForCustom))},
        {"own filter replaced by a preset",
         {true, minRating5, false, custom, std::nullopt},
         smartAlbumFilterText(buildSmartAlbumFilter(minRating5))},
        {"preset, untouched", {true, landscape, false, preset, landscape}, landscapeText},
        {"preset changed",
         {true, minRating5, false, preset, landscape},
         smartAlbumFilterText(buildSmartAlbumFilter(minRating5))},
        {"made manual", {false, landscape, false, preset, landscape}, std::nullopt},
        {"manual made smart",
         {true, landscape, false, smartAlbum(std::nullopt, false), SmartAlbumRule{}},
         smartAlbumFilterText(buildSmartAlbumFilter(landscape))},
        {"new album",
         {true, minRating5, false, std::nullopt, SmartAlbumRule{}},
         smartAlbumFilterText(buildSmartAlbumFilter(minRating5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filterTextToSave(c.form), c.stored);
    }
}
