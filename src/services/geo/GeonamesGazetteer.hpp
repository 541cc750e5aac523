#pragma once

// The gazetteer built from libgeonames: German display names where its German catalogue has
// them (English otherwise), and the English, French and Dutch names as further names the
// forward search accepts.

#include "platform/GeonamesEntries.hpp"
#include "platform/GettextCatalog.hpp"
#include "services/geo/Gazetteer.hpp"

#include <memory>
#include <vector>

namespace orvalis {

// Places of the entries, named from the display catalogue and, as aliases, from the others.
std::vector<GazetteerPlace> placesFromGeonames(const std::vector<GeonamesEntry> &entries,
                                               const GettextCatalog &displayNames,
                                               const std::vector<GettextCatalog> &aliasNames);

// Reads the library's places and catalogues and builds the gazetteer. A missing or broken
// catalogue only loses its names (a line on standard output says so); no places at all throws
// GeocodingError.
std::shared_ptr<const Gazetteer> loadGeonamesGazetteer();

}  // namespace orvalis
