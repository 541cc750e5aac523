#pragma once

// Draws one 256-pixel tile of the base map with QPainter (water, land, country and state outlines)
// and the city labels, each on its own image, which the map item lays over the tiles so that a
// label that would lie under a marker is left out whole. Labels are thinned per tile level once
// (by population, then by overlap, in world pixels of that level).
// Thread safety: MapLayerData is immutable apart from its label cache, which a mutex guards (the
// labels of a level, once there, stay where they are);
// renderMapTile and renderMapLabel may run on any thread with a QGuiApplication alive.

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

    // The box with the halo around dot and text, of whole pixels: what renderMapLabel draws.
    QRectF drawnBox() const;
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

    // The labels shown at a tile level; thinned on first use, which takes a while at the finer
    // levels (all cities).
    const std::vector<MapLabel> &labelsForLevel(int level) const;
    // The labels of the level if they are thinned already, else null; never waits for a thinning.
    const std::vector<MapLabel> *labelsIfThinned(int level) const;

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

// The label's dot and name on a transparent image covering its drawnBox().
QImage renderMapLabel(const MapLayerData &data, const MapLabel &label, qreal devicePixelRatio = 1);

struct MapLabelInView {
    size_t label = 0;  // index into the level's labels
    QRectF box;        // the drawn box in view pixels, its corner on a whole pixel
};

// The labels that show in a view where the level's world pixel p lies at p * scale + offset:
// those whose drawn box reaches the view and meets no box of keepClear (view pixels), so that
// none shows only in part under something drawn over it.
std::vector<MapLabelInView> mapLabelsInView(const std::vector<MapLabel> &labels, double scale, QPointF offset,
                                            const QRectF &view, const std::vector<QRectF> &keepClear);

}  // namespace orvalis
