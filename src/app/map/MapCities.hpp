#pragma once

// The places the map labels: every city of the gazetteer with its position in Web Mercator
// units and its number of inhabitants.

#include <QString>

#include <cstdint>
#include <vector>

namespace orvalis {

struct MapCity {
    QString name;
    double x = 0;  // Mercator units
    double y = 0;
    uint32_t population = 0;
};

// Reads the gazetteer now, on the calling thread. Throws what the gazetteer's loading throws.
std::vector<MapCity> loadMapCities();

}  // namespace orvalis
