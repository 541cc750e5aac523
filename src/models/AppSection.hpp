#pragma once

#include <QString>

#include <array>
#include <optional>

namespace orvalis {

// The thirteen areas of the main window; the German title is the raw value and the identity.
enum class AppSection {
    gallery,
    favorites,
    persons,
    semanticSearch,
    imageSearch,
    advancedSearch,
    map,
    tagging,
    collections,
    duplicates,
    trash,
    importer,
    settings,
};

namespace AppSections {
inline constexpr std::array<AppSection, 13> allCases{
    AppSection::gallery,     AppSection::favorites, AppSection::persons,    AppSection::semanticSearch,
    AppSection::imageSearch, AppSection::advancedSearch, AppSection::map,   AppSection::tagging,
    AppSection::collections, AppSection::duplicates, AppSection::trash,     AppSection::importer,
    AppSection::settings,
};

QString rawValue(AppSection section);
inline QString id(AppSection section) { return rawValue(section); }
inline QString title(AppSection section) { return rawValue(section); }
// Exact match of the title: no case folding, no trimming.
std::optional<AppSection> fromRawValue(const QString &raw);
QString systemImage(AppSection section);
}  // namespace AppSections

}  // namespace orvalis
