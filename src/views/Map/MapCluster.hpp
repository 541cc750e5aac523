#pragma once

// The map's grouping of geotagged items: one cluster per cell of a fixed 0.035° grid, the most
// frequent place names, and the lookups the map screen makes among the clusters (nearest to a
// place, matching a search text). Pure functions over loaded records; nothing is cached.

#include "models/ImageRecord.hpp"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace orvalis {

struct MapCluster {
    QString id;             // the grid cell's key
    Coordinate coordinate;  // mean of the members' latitudes and of their longitudes
    QString title;          // placeName, else the first member's displayTitle
    std::optional<QString> placeName;
    QList<ImageRecord> images;  // never empty, in load order

    int count() const { return int(images.size()); }
    const ImageRecord &primaryImage() const { return images.front(); }
};

struct TopLocation {
    QString name;
    int count = 0;
    Coordinate coord;
};

namespace MapClusters {

inline constexpr double kGridStep = 0.035;
inline constexpr int kTopLocationLimit = 8;

// "%.3f_%.3f" of the cell's corner (C locale); a negative coordinate that comes to zero keeps
// its sign ("-0.000").
QString cellKey(double latitude, double longitude);

// Clusters of the records that have a map coordinate, largest first (stable among equals, which
// keep the order in which their cells first occur).
std::vector<MapCluster> clusters(const QList<ImageRecord> &records);

// The cluster with the id, or none.
std::optional<MapCluster> clusterWithId(const std::vector<MapCluster> &clusters, const std::optional<QString> &id);

// At most eight place names (the text before the first comma) by frequency, each at the
// coordinate of its first item.
QList<TopLocation> topLocations(const QList<ImageRecord> &records);

// The first cluster whose centre lies strictly closer than tolerance degrees in latitude and in
// longitude.
std::optional<MapCluster> firstClusterNear(const std::vector<MapCluster> &clusters, Coordinate place, double tolerance);

// The clusters, in order, whose title or a member's place text contains the query, ignoring
// case but not accents.
std::vector<MapCluster> clustersMatching(const std::vector<MapCluster> &clusters, const QString &query);

}  // namespace MapClusters

}  // namespace orvalis
