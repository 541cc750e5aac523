#pragma once

// Where the map's markers put their place labels so that no label lies on another: under the
// picture where there is room, else beside or above it, else nowhere. Markers are laid out in
// the order they are stacked, the topmost first; a label also keeps clear of every other marker's
// picture. Pure functions over view geometry.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace orvalis {

enum class MapLabelPlacement { below, right, left, above, hidden };

// A marker's parts in view pixels, as ClusterMarker.qml draws them.
struct MapMarkerGeometry {
    static constexpr double kSide = 38;
    static constexpr double kSelectedSide = 48;
    static constexpr double kSelectedScale = 1.15;
    static constexpr double kSpacing = 2;        // between picture and label
    static constexpr double kLabelPaddingX = 6;  // each side
    static constexpr double kLabelPaddingY = 2;  // above and below
    static constexpr double kLabelTextWidthMax = 140;
    static constexpr double kBadgeReach = 6;  // the count badge beyond the top-right corner
    static constexpr int kLabelPixelSize = 10;

    // centre: the view point of the cluster's coordinate, where the marker item's centre sits.
    QPointF centre;
    bool isSelected = false;
    bool hasBadge = false;  // a cluster of two or more
    QString text;           // the label's text
    QSizeF label;           // the label capsule

    double scale() const { return isSelected ? kSelectedScale : 1; }
    double side() const { return isSelected ? kSelectedSide : kSide; }
    // The picture with its badge, if any.
    QRectF picture() const;
    QPointF pictureCentre() const;
    QRectF labelAt(MapLabelPlacement placement) const;
};

// The label capsule's size for a label text, in the marker label's font.
QSizeF mapLabelSize(const QString &text);
// The size of the pin placed by hand (its symbol over its caption), as MapClusterView.qml draws it.
QSizeF mapPinSize(const QString &caption);

// One placement per marker, markers given topmost first. A marker shows no label when the middle
// of its picture lies under the picture of an earlier one (it is mostly covered), or when it
// stands within a picture's side of an earlier one showing the same text. Otherwise its label
// takes the first of below, right, left and above that meets no label placed before it and no
// other marker's picture; failing that, none. No label meets a box of keepClear (the pin).
std::vector<MapLabelPlacement> layOutMapLabels(const std::vector<MapMarkerGeometry> &markers,
                                               const std::vector<QRectF> &keepClear = {});

}  // namespace orvalis
