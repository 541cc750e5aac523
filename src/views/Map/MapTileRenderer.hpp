#pragma once

// Draws one 256-pixel tile of the base map with QPainter: water, land, country and state outlines
// and city labels. Labels are thinned per tile level once (by population, then by overlap, in
// world pixels of that level), so a label crossing tile edges is drawn the same in every tile.
// Thread safety: MapLayerData is immutable apart from its label cache, which a mutex guards;
// renderMapTile may run on any thread with a QGuiApplication alive.

#include "app/map/MapCities.hpp"
#include "platform/BaseMapData.hpp"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace orvalis {

struct MapLabel {
    size_t city = 0;
    QRectF box;  // world pixels of the level, dot included
    bool major = false;
};

struct MapStyle {
    static const QColor water;
    static const QColor land;
    static const QColor countryBorder;
    static const QColor stateBorder;
    static const QColor label;
    static const QColor labelHalo;
    static QFont labelFont(bool major);
};

class MapLayerData {
public:
    MapLayerData(BaseMapGeometry geometry, std::vector<MapCity> cities);

    const BaseMapGeometry &geometry() const { return geometry_; }
    const std::vector<MapCity> &cities() const { return cities_; }

    // The labels shown at a tile level; computed on first use.
    const std::vector<MapLabel> &labelsForLevel(int level) const;

    // Cities of fewer inhabitants are not labelled at the level.
    static uint32_t minimumPopulation(int level);

private:
    BaseMapGeometry geometry_;
    std::vector<MapCity> cities_;  // most populous first
    mutable std::mutex labelMutex_;
    mutable std::map<int, std::vector<MapLabel>> labels_;
};

// The tile (level, column, row) at devicePixelRatio; data may be null (water only).
QImage renderMapTile(const MapLayerData *data, int level, int column, int row, qreal devicePixelRatio = 1);

}  // namespace orvalis
