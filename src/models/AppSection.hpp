#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace orvalis {

namespace AppSections {
Q_NAMESPACE

// The thirteen areas of the main window; the German title is the raw value. QML reaches the
// values as AppSection.gallery, AppSection.map, ….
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
Q_ENUM_NS(AppSection)

inline constexpr std::array<AppSection, 13> allCases{
    AppSection::gallery,     AppSection::favorites,      AppSection::persons, AppSection::semanticSearch,
    AppSection::imageSearch, AppSection::advancedSearch, AppSection::map,     AppSection::tagging,
    AppSection::collections, AppSection::duplicates,     AppSection::trash,   AppSection::importer,
    AppSection::settings,
};

QString rawValue(AppSection section);
inline QString id(AppSection section) { return rawValue(section); }
inline QString title(AppSection section) { return rawValue(section); }
// Exact match of the title: no case folding, no trimming.
std::optional<AppSection> fromRawValue(const QString &raw);
QString systemImage(AppSection section);

}  // namespace AppSections

using AppSections::AppSection;

}  // namespace orvalis
