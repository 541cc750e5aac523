/*
 * Copies the gazetteer's places into a flat list, projecting each coordinate once while loading.
 */
#include "app/map/MapCities.hpp"

#include "services/geo/GeonamesGazetteer.hpp"
#include "support/WebMercator.hpp"

namespace orvalis {

std::vector<MapCity> loadMapCities()
{
    const std::shared_ptr<const Gazetteer> gazetteer = loadGeonamesGazetteer();
    std::vector<MapCity> cities;
    cities.reserve(gazetteer->size());
    for (size_t i = 0; i < gazetteer->size(); ++i) {
        const GazetteerPlace &place = gazetteer->place(i);
        const MercatorPoint point = toMercator(place.coordinate.latitude, place.coordinate.longitude);
        // The values follow MapCity's field order; x and y are both doubles, so swapping them
        // would still compile.
        cities.push_back({place.name, point.x, point.y, place.population});
    }
    return cities;
}

}  // namespace orvalis
