/*
 * Turns the sections into their German titles and symbol names, and a title back into its section.
 * One constant table serves both directions: the enum value is the row index, so the rows must
 * keep the enum's order. The reverse lookup compares with the very titles the forward one returns.
 */
#include "models/AppSection.hpp"

namespace orvalis::AppSections {

namespace {
struct Entry {
    const char *title;
    const char *symbol;
};

const Entry &entry(AppSection section)
{
    static const std::array<Entry, 13> entries{{
        {"Galerie", "photo.on.rectangle.angled"},
        {"Favoriten", "heart.fill"},
        {"Personen & Gesichter", "person.2.fill"},
        {"KI-Vektorsuche", "sparkles.rectangle.stack"},
        {"Suche nach Bild", "photo.badge.magnifyingglass"},
        {"Erweiterte Suche", "magnifyingglass.circle"},
        {"Karte & Orte", "map"},
        {"Schlagwörter", "tag"},
        {"Sammlungen & Alben", "folder.badge.gearshape"},
        {"Duplikate", "square.split.2x1"},
        {"Papierkorb", "trash"},
        {"Importieren", "square.and.arrow.down"},
        {"Einstellungen", "gearshape"},
    }};
    return entries[static_cast<size_t>(section)];
}
}  // namespace

// Decoded as UTF-8 because titles such as "Schlagwörter" hold umlauts; the symbol names are plain
// ASCII.
QString rawValue(AppSection section) { return QString::fromUtf8(entry(section).title); }

std::optional<AppSection> fromRawValue(const QString &raw)
{
    for (AppSection section : allCases) {
        if (raw == rawValue(section))
            return section;
    }
    return std::nullopt;
}

QString systemImage(AppSection section) { return QString::fromLatin1(entry(section).symbol); }

}  // namespace orvalis::AppSections
