/*
 * Builds one gazetteer entry in a single expression from plain values. The three alias lists may
 * be left out and are then empty, while a place without a region or population needs an explicit
 * empty string or zero.
 */
#pragma once

// Gazetteer entries for the geocoding tests.

#include "services/geo/Gazetteer.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

namespace orvalis::test {

inline GazetteerPlace place(QString name, QString area, QString country, double latitude, double longitude,
                            uint32_t population, QStringList aliases = {}, QStringList areaAliases = {},
                            QStringList countryAliases = {})
{
    GazetteerPlace p;
    p.name = std::move(name);
    p.administrativeArea = std::move(area);
    p.country = std::move(country);
    p.nameAliases = std::move(aliases);
    p.areaAliases = std::move(areaAliases);
    p.countryAliases = std::move(countryAliases);
    // Latitude goes first, as in the parameter list.
    p.coordinate = {latitude, longitude};
    p.population = population;
    return p;
}

}  // namespace orvalis::test
