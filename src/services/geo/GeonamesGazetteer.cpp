/*
 * Turns raw place entries and per-language translation catalogues into the list of places that the
 * offline search runs on. The loader reads the entries first, then the catalogues, and hands both
 * to placesFromGeonames, which makes one place per entry in the same order. A lost catalogue
 * therefore costs names but no places. Nothing is kept between calls.
 */
#include "services/geo/GeonamesGazetteer.hpp"

#include "services/geo/GeocodingService.hpp"

#include <cstdio>
#include <optional>

namespace orvalis {

namespace {

// A catalogue that cannot be read only costs its names.
std::optional<GettextCatalog> readCatalogue(const QString &language)
{
    try {
        return GettextCatalog::read(geonamesCataloguePath(language));
    } catch (const GettextCatalogError &error) {
        std::printf("Ortsverzeichnis: %s\n", error.errorDescription().toUtf8().constData());
        std::fflush(stdout);
        return std::nullopt;
    }
}

// Drops empty text, the display name itself and repeats, so callers can pass a failed translation
// straight in. The comparison is exact: spellings that differ only in case both stay.
void appendAlias(QStringList &aliases, const QString &display, const QString &alias)
{
    if (!alias.isEmpty() && alias != display && !aliases.contains(alias))
        aliases.append(alias);
}

}  // namespace

std::vector<GazetteerPlace> placesFromGeonames(const std::vector<GeonamesEntry> &entries,
                                               const GettextCatalog &displayNames,
                                               const std::vector<GettextCatalog> &aliasNames)
{
    std::vector<GazetteerPlace> places;
    places.reserve(entries.size());
    for (const GeonamesEntry &entry : entries) {
        // Areas are looked up by country and area code joined with a dot: "DE" and "07" give
        // "DE.07".
        const QByteArray areaKey = entry.countryCode + '.' + entry.admin1Code;
        const auto translated = [](const GettextCatalog &catalogue, const QByteArray &key, const QString &english) {
            const QString name = catalogue.translate(key);
            return name.isEmpty() ? english : name;
        };

        GazetteerPlace place;
        place.name = translated(displayNames, entry.id, entry.name);
        place.administrativeArea = translated(displayNames, areaKey, entry.state);
        place.country = translated(displayNames, entry.countryCode, entry.country);
        // The display names must be set before this point, because appendAlias compares against
        // them. Where no German name was found, the display name already is the English one and no
        // alias is added.
        appendAlias(place.nameAliases, place.name, entry.name);
        appendAlias(place.areaAliases, place.administrativeArea, entry.state);
        appendAlias(place.countryAliases, place.country, entry.country);
        appendAlias(place.countryAliases, place.country, QString::fromLatin1(entry.countryCode));
        for (const GettextCatalog &catalogue : aliasNames) {
            appendAlias(place.nameAliases, place.name, catalogue.translate(entry.id));
            appendAlias(place.areaAliases, place.administrativeArea, catalogue.translate(areaKey));
            appendAlias(place.countryAliases, place.country, catalogue.translate(entry.countryCode));
        }
        place.coordinate = Coordinate{entry.latitude, entry.longitude};
        place.population = entry.population;
        places.push_back(std::move(place));
    }
    return places;
}

std::shared_ptr<const Gazetteer> loadGeonamesGazetteer()
{
    const std::vector<GeonamesEntry> entries = readGeonamesEntries();
    if (entries.empty())
        throw GeocodingError(GeocodingError::Kind::gazetteerEmpty);

    const GettextCatalog german = readCatalogue(QStringLiteral("de")).value_or(GettextCatalog());
    // French and Dutch names: the neighbouring languages in which place keys are written too.
    std::vector<GettextCatalog> aliases;
    for (const QString &language : {QStringLiteral("fr"), QStringLiteral("nl")}) {
        // An unreadable catalogue is left out of the list, and the other language still adds its
        // names.
        if (auto catalogue = readCatalogue(language))
            aliases.push_back(std::move(*catalogue));
    }
    return std::make_shared<const Gazetteer>(placesFromGeonames(entries, german, aliases));
}

}  // namespace orvalis
