#pragma once

// The lists the map screen shows: the markers of the clusters in view, the top places, and
// records (the detail panel's cards, the picker of items without coordinates).

#include "models/ImageRecord.hpp"
#include "views/Map/MapCamera.hpp"
#include "views/Map/MapCluster.hpp"
#include "views/Map/MapLabelLayout.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace orvalis {

// The clusters whose centre lies in the shown region; rows come and go as the region moves,
// and the others keep their delegates. Markers are stacked the selected one on top, then by
// size, and their labels are laid out in that order so that none lies on another.
class MapMarkerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the map screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        ClusterIdRole = Qt::UserRole + 1,
        LatitudeRole,
        LongitudeRole,
        TitleRole,
        LabelRole,
        CountRole,
        ThumbnailSourceRole,
        IsSelectedRole,
        LabelPlacementRole,  // a MapLabelPlacement
        StackOrderRole,      // higher stands above lower
    };
    struct Region {
        double south = -90, west = -180, north = 90, east = 180;
        bool contains(Coordinate c) const
        {
            return c.latitude >= south && c.latitude <= north && c.longitude >= west && c.longitude <= east;
        }
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the clusters; rows of clusters that stay in view and keep their content stay.
    void setClusters(const std::vector<MapCluster> &clusters);
    void setRegion(Region region);
    void setSelectedId(const QString &id);
    // The camera the map shows, which places the labels, and the region that gets markers.
    void setView(const MapCamera &camera, Region region);
    // The pin placed by hand, centred on its coordinate, which labels keep clear of.
    void setPin(std::optional<Coordinate> coordinate, QSizeF size);
    const std::vector<MapCluster> &shown() const { return shown_; }
    // Parallel to shown(): each row's label placement and stacking.
    const std::vector<MapLabelPlacement> &labelPlacements() const { return placements_; }
    const std::vector<int> &stackOrders() const { return stackOrders_; }

    // The part of a title before its first comma.
    static QString labelOf(const QString &title);

signals:
    void countChanged();

private:
    void refill();
    void layOut();

    std::vector<MapCluster> all_;
    std::vector<MapCluster> shown_;
    std::vector<MapLabelPlacement> placements_;
    std::vector<int> stackOrders_;
    Region region_;
    QString selectedId_;
    QHash<QString, int> rankInAll_;
    std::optional<MapCamera> view_;
    std::optional<Coordinate> pin_;
    QSizeF pinSize_;
    QHash<QString, QSizeF> labelSizes_;
};

class TopLocationModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the map screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles { NameRole = Qt::UserRole + 1, CountRole, TextRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setLocations(const QList<TopLocation> &locations);
    const QList<TopLocation> &locations() const { return locations_; }

signals:
    void countChanged();

private:
    QList<TopLocation> locations_;
};

// Records with one mark each: the highlighted card, or a picker row that is chosen.
class MapRecordModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the map screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        ImageIdRole = Qt::UserRole + 1,
        TitleRole,
        DateRole,
        IsFavoriteRole,
        RatingRole,
        ThumbnailSourceRole,
        IsMarkedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows of the same ids in the same order are updated in place.
    void setRecords(const QList<ImageRecord> &records);
    void setMarked(const QSet<int64_t> &ids);
    const QList<ImageRecord> &records() const { return records_; }

signals:
    void countChanged();

private:
    QList<ImageRecord> records_;
    QSet<int64_t> marked_;
};

}  // namespace orvalis
