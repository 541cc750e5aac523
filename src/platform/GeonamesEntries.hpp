#pragma once

// The list of cities that libgeonames ships compiled into the library (GeoNames data, CC BY 4.0),
// read field by field so that no name passes through the library's own locale-dependent
// translation. The names are the English ones; translations live in the gettext catalogues
// beside it (see geonamesCataloguePath), keyed by the city's id, "<country>.<admin1>" and the
// country code.
// Thread safety: may be called from any thread (calls into the library are serialised); each call
// reads the whole list and blocks for a fraction of a second.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvalis {

struct GeonamesEntry {
    QByteArray id;  // GeoNames id, the catalogue key of the name
    QString name;
    QByteArray admin1Code;  // with the country code the catalogue key of the state
    QString state;
    QByteArray countryCode;  // ISO 3166 alpha-2, the catalogue key of the country
    QString country;
    uint32_t population = 0;
    double latitude = 0;
    double longitude = 0;
};

// Every city the library holds; entries of an unexpected layout are skipped.
std::vector<GeonamesEntry> readGeonamesEntries();

// The library's message catalogue for a language ("de", "fr", …) under the installed locale folder.
QString geonamesCataloguePath(const QString &language);

}  // namespace orvalis
