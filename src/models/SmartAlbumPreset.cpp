/*
 * Converts between the rule edited in the album form and the filter stored with a smart album.
 * buildSmartAlbumFilter goes from rule to filter, and ruleForFilter goes back but can lose fields
 * that a rule cannot express. ruleForAlbum detects such a loss by rebuilding the filter and
 * comparing, and filterTextToSave uses the form's state to choose between the stored text and a
 * newly built one.
 */
#include "models/SmartAlbumPreset.hpp"

#include <exception>

namespace orvalis {

namespace SmartAlbumPresets {

QString rawValue(SmartAlbumPreset preset)
{
    switch (preset) {
    case SmartAlbumPreset::favorites:
        return QStringLiteral("\u2764\uFE0F Alle Favoriten");
    case SmartAlbumPreset::minRating4:
        return QStringLiteral("\u2B50 Mindestens 4 Sterne");
    case SmartAlbumPreset::minRating5:
        return QString::fromUtf8("\xF0\x9F\x8C\x9F 5 Sterne Meisterwerke");
    case SmartAlbumPreset::landscape:
        return QString::fromUtf8("\xF0\x9F\x93\xB8 Nur Querformat");
    case SmartAlbumPreset::portrait:
        return QString::fromUtf8("\xF0\x9F\x93\xB1 Nur Hochformat");
    case SmartAlbumPreset::customQuery:
        return QString::fromUtf8("\xF0\x9F\x94\x8E Nach Suchbegriff filtern");
    }
    // Reached just for a value outside the enumeration.
    return {};
}

std::optional<SmartAlbumPreset> fromRawValue(const QString &raw)
{
    for (SmartAlbumPreset preset : allCases) {
        if (raw == rawValue(preset))
            return preset;
    }
    return std::nullopt;
}

}  // namespace SmartAlbumPresets

SearchFilter buildSmartAlbumFilter(const SmartAlbumRule &rule)
{
    // Fields the preset does not touch keep their defaults, which the comparison in ruleForAlbum
    // relies on.
    SearchFilter filter;
    switch (rule.preset) {
    case SmartAlbumPreset::favorites:
        filter.onlyFavorites = true;
        break;
    case SmartAlbumPreset::minRating4:
        filter.minRating = 4;
        break;
    case SmartAlbumPreset::minRating5:
        filter.minRating = 5;
        break;
    case SmartAlbumPreset::landscape:
        filter.orientation = SearchFilter::OrientationFilter::landscape;
        break;
    case SmartAlbumPreset::portrait:
        filter.orientation = SearchFilter::OrientationFilter::portrait;
        break;
    case SmartAlbumPreset::customQuery:
        filter.query = rule.customQuery;
        // A rating of 0 leaves the field unset instead of storing 0, so the filter does not carry
        // a condition the rule does not have.
        if (rule.minRating >= 1)
            filter.minRating = rule.minRating;
        break;
    }
    return filter;
}

SmartAlbumRule ruleForFilter(const SearchFilter &filter)
{
    SmartAlbumRule rule;
    // The order decides when several fields are set. The query comes first because customQuery can
    // also carry a rating: "sea" with rating 4 must not become minRating4.
    if (!filter.query.isEmpty()) {
        rule.preset = SmartAlbumPreset::customQuery;
        rule.customQuery = filter.query;
        // Overwrites the rule's default of 4, so a filter without a rating is shown as 0.
        rule.minRating = filter.minRating.value_or(0);
    } else if (filter.onlyFavorites) {
        rule.preset = SmartAlbumPreset::favorites;
    } else if (filter.minRating == 4) {
        rule.preset = SmartAlbumPreset::minRating4;
    } else if (filter.minRating == 5) {
        rule.preset = SmartAlbumPreset::minRating5;
    } else if (filter.orientation == SearchFilter::OrientationFilter::landscape) {
        rule.preset = SmartAlbumPreset::landscape;
    } else if (filter.orientation == SearchFilter::OrientationFilter::portrait) {
        rule.preset = SmartAlbumPreset::portrait;
    }
    return rule;
}

StoredSmartFilter readSmartAlbumFilter(const AlbumRecord &album)
{
    StoredSmartFilter stored;
    if (!album.isSmart)
        return stored;
    if (!album.filterJSON) {
        stored.damage = QStringLiteral("no filter text");
        return stored;
    }
    // A decoding failure ends up as text in damage, with filter left empty, so one unreadable
    // album does not throw at the caller.
    try {
        stored.filter = SearchFilter::fromJsonText(album.filterJSON->toStdString());
    } catch (const std::exception &error) {
        stored.damage = QString::fromUtf8(error.what());
    }
    return stored;
}

SmartAlbumRuleOfAlbum ruleForAlbum(const AlbumRecord &album)
{
    SmartAlbumRuleOfAlbum shown;
    // A smart album with no filter text shows the default rule and is not marked custom, unlike
    // one whose text fails to decode.
    if (!album.isSmart || !album.filterJSON)
        return shown;
    const StoredSmartFilter stored = readSmartAlbumFilter(album);
    if (!stored.filter) {
        shown.isCustomFilter = true;
        return shown;
    }
    shown.rule = ruleForFilter(*stored.filter);
    // Favourites with rating 4 gives the favorites rule, whose rebuilt filter lacks the rating, so
    // the two differ and the filter counts as custom. A filter with nothing set does too, since
    // the default rule sets onlyFavorites.
    shown.isCustomFilter = buildSmartAlbumFilter(shown.rule) != *stored.filter;
    return shown;
}

std::optional<QString> smartAlbumFilterText(const SearchFilter &filter)
{
    try {
        return QString::fromStdString(filter.toJsonText());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QString> filterTextToSave(const AlbumFormFilter &form)
{
    if (!form.isSmart)
        return std::nullopt;
    const std::optional<AlbumRecord> &album = form.editedAlbum;
    // Returns the stored text itself, not a re-encoded copy, so conditions the form cannot show
    // and even undecodable text survive a save. An album that was manual before has no such text
    // to keep and gets the rule's filter.
    if (album && album->isSmart && album->filterJSON &&
        (form.keepsCustomFilter || (form.initialRule && form.rule == *form.initialRule)))
        return album->filterJSON;
    return smartAlbumFilterText(buildSmartAlbumFilter(form.rule));
}

}  // namespace orvalis
