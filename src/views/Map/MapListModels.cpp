/*
 * Feeds the map screen's lists and tells the views as little as needed, so that delegates survive.
 * In the marker model a change of clusters, region or camera goes through refill, which updates
 * the rows and then calls layOut; a change of selection or pin keeps the rows and goes straight to
 * layOut. The shown clusters, placements and stack orders are parallel, indexed by row, and must
 * change size together. The list of places resets on each update, while the list of records
 * updates in place when its ids are unchanged.
 */
#include "views/Map/MapListModels.hpp"

#include "views/Common/ThumbnailCellData.hpp"

#include <QHash>

#include <algorithm>

namespace orvalis {

namespace {

// Decides in refill whether a row may stay. A cluster that differs in one of these fields loses
// its row and gets a new one instead of a dataChanged. The primary image is compared by id alone,
// the others only by their number.
bool sameContent(const MapCluster &a, const MapCluster &b)
{
    return a.id == b.id && a.coordinate == b.coordinate && a.title == b.title && a.count() == b.count() &&
           a.primaryImage().id == b.primaryImage().id;
}

}  // namespace

// Markers

int MapMarkerModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant MapMarkerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown_.size()))
        return {};
    const MapCluster &cluster = shown_[size_t(index.row())];
    switch (role) {
    case ClusterIdRole:
        return cluster.id;
    case LatitudeRole:
        return cluster.coordinate.latitude;
    case LongitudeRole:
        return cluster.coordinate.longitude;
    case TitleRole:
        return cluster.title;
    case LabelRole:
        return labelOf(cluster.title);
    case CountRole:
        return cluster.count();
    case ThumbnailSourceRole:
        return thumbnailSource(cluster.primaryImage());
    case IsSelectedRole:
        return cluster.id == selectedId_;
    // Sent as the enum's number, below being 0 and hidden 4, so the order of MapLabelPlacement is
    // part of what this role hands out.
    case LabelPlacementRole:
        return int(placements_[size_t(index.row())]);
    case StackOrderRole:
        return stackOrders_[size_t(index.row())];
    }
    return {};
}

QHash<int, QByteArray> MapMarkerModel::roleNames() const
{
    return {{ClusterIdRole, "clusterId"},
            {LatitudeRole, "latitude"},
            {LongitudeRole, "longitude"},
            {TitleRole, "title"},
            {LabelRole, "label"},
            {CountRole, "count"},
            {ThumbnailSourceRole, "thumbnailSource"},
            {IsSelectedRole, "isSelected"},
            {LabelPlacementRole, "labelPlacement"},
            {StackOrderRole, "stackOrder"}};
}

QString MapMarkerModel::labelOf(const QString &title)
{
    // The text is cut but not trimmed: "Lyon, France" gives "Lyon", and a title that begins with a
    // comma gives an empty label.
    const qsizetype comma = title.indexOf(QLatin1Char(','));
    return comma < 0 ? title : title.left(comma);
}

void MapMarkerModel::setClusters(const std::vector<MapCluster> &clusters)
{
    all_ = clusters;
    // The place in the given list becomes the rank that layOut stacks by. Nothing here sorts, so
    // the caller must pass the clusters in order, and the ranks must be ready before refill, which
    // ends in layOut.
    rankInAll_.clear();
    for (size_t i = 0; i < all_.size(); ++i)
        rankInAll_.insert(all_[i].id, int(i));
    refill();
}

void MapMarkerModel::setRegion(Region region)
{
    region_ = region;
    refill();
}

void MapMarkerModel::setSelectedId(const QString &id)
{
    if (selectedId_ == id)
        return;
    // Both the row that loses the selection and the one that gains it are announced; either
    // cluster may be out of view and then has no row.
    const QString before = selectedId_;
    selectedId_ = id;
    for (size_t row = 0; row < shown_.size(); ++row) {
        if (shown_[row].id == before || shown_[row].id == id)
            emit dataChanged(index(int(row)), index(int(row)), {IsSelectedRole});
    }
    // A selected marker is larger and laid out first, so its neighbours' labels can move or vanish
    // too. The set of rows doesn't depend on the selection, hence no refill.
    layOut();
}

void MapMarkerModel::setView(const MapCamera &camera, Region region)
{
    view_ = camera;
    region_ = region;
    refill();
}

void MapMarkerModel::setPin(std::optional<Coordinate> coordinate, QSizeF size)
{
    if (pin_ == coordinate && pinSize_ == size)
        return;
    pin_ = coordinate;
    pinSize_ = size;
    layOut();
}

void MapMarkerModel::layOut()
{
    const size_t count = shown_.size();
    // Topmost first: the selected marker, then the larger clusters (all_ is largest first).
    std::vector<size_t> order(count);
    for (size_t row = 0; row < count; ++row)
        order[row] = row;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool aSelected = shown_[a].id == selectedId_, bSelected = shown_[b].id == selectedId_;
        if (aSelected != bSelected)
            return aSelected;
        // The row number can't stand in for the size, since refill appends new rows at the end
        // however large their clusters are.
        return rankInAll_.value(shown_[a].id) < rankInAll_.value(shown_[b].id);
    });
    // Without a view yet every label stands below its picture.
    std::vector<MapLabelPlacement> laid(count, MapLabelPlacement::below);
    if (view_) {
        // Filled in stacking order, so index i here and in laid means row order[i], not row i.
        std::vector<MapMarkerGeometry> markers;
        markers.reserve(count);
        for (size_t row : order) {
            const MapCluster &cluster = shown_[row];
            MapMarkerGeometry marker;
            marker.centre = view_->pointFor(cluster.coordinate.latitude, cluster.coordinate.longitude);
            marker.isSelected = cluster.id == selectedId_;
            marker.hasBadge = cluster.count() >= 2;
            marker.text = labelOf(cluster.title);
            // Sizes are kept by text from one layout to the next, because each setView lays out
            // again and measuring needs font metrics.
            auto size = labelSizes_.constFind(marker.text);
            if (size == labelSizes_.constEnd())
                size = labelSizes_.insert(marker.text, mapLabelSize(marker.text));
            marker.label = *size;
            markers.push_back(marker);
        }
        std::vector<QRectF> keepClear;
        if (pin_) {
            const QPointF at = view_->pointFor(pin_->latitude, pin_->longitude);
            // Centred on the pin's point: a pin of 60 by 50 at (100, 100) keeps (70, 75) to (130,
            // 125) clear.
            keepClear.emplace_back(at - QPointF(pinSize_.width() / 2, pinSize_.height() / 2), pinSize_);
        }
        laid = layOutMapLabels(markers, keepClear);
    }
    std::vector<MapLabelPlacement> placements(count);
    std::vector<int> stackOrders(count);
    for (size_t i = 0; i < count; ++i) {
        // Back from stacking order to rows. With order {2, 0, 1}, row 2 gets stack order 3, row 0
        // gets 2 and row 1 gets 1.
        placements[order[i]] = laid[i];
        stackOrders[order[i]] = int(count - i);
    }
    // The members are replaced before any signal, as a view may call data() as soon as dataChanged
    // arrives. After the swap the locals hold the old values to compare with.
    placements_.swap(placements);
    stackOrders_.swap(stackOrders);
    for (size_t row = 0; row < count; ++row) {
        if (placements_[row] != placements[row] || stackOrders_[row] != stackOrders[row])
            emit dataChanged(index(int(row)), index(int(row)), {LabelPlacementRole, StackOrderRole});
    }
}

// Each row that stays takes its cluster out of wanted, so what is left after the first loop needs
// a new row. A changed cluster loses its row but stays in wanted, and so returns at the end of the
// list.
void MapMarkerModel::refill()
{
    // Points into all_, which therefore must not change before this call is done.
    QHash<QString, const MapCluster *> wanted;
    for (const MapCluster &cluster : all_) {
        if (region_.contains(cluster.coordinate))
            wanted.insert(cluster.id, &cluster);
    }
    const int before = int(shown_.size());
    // Drops the rows that left the view or changed, from the end so that rows keep their places.
    for (int row = int(shown_.size()) - 1; row >= 0; --row) {
        const auto found = wanted.constFind(shown_[size_t(row)].id);
        if (found != wanted.constEnd() && sameContent(**found, shown_[size_t(row)])) {
            // Takes over whatever sameContent doesn't compare, without a signal, as the row counts
            // as unchanged.
            shown_[size_t(row)] = **found;
            wanted.erase(found);
            continue;
        }
        // All three parallel vectors shrink between the begin and end calls; with one left out,
        // later rows would show a neighbour's placement or order.
        beginRemoveRows({}, row, row);
        shown_.erase(shown_.begin() + row);
        placements_.erase(placements_.begin() + row);
        stackOrders_.erase(stackOrders_.begin() + row);
        endRemoveRows();
    }
    if (!wanted.isEmpty()) {
        std::vector<MapCluster> added;
        // Walks all_ rather than the hash, whose order is arbitrary, so that new rows follow the
        // order of all_.
        for (const MapCluster &cluster : all_) {
            if (wanted.contains(cluster.id))
                added.push_back(cluster);
        }
        // The last row is inclusive: two clusters added to five rows give 5 to 6.
        beginInsertRows({}, int(shown_.size()), int(shown_.size() + added.size()) - 1);
        shown_.insert(shown_.end(), added.begin(), added.end());
        // Placed for real by layOut below.
        placements_.resize(shown_.size(), MapLabelPlacement::below);
        stackOrders_.resize(shown_.size(), 0);
        endInsertRows();
    }
    // Needed even when no row changed, since the camera or the ranks may have.
    layOut();
    if (int(shown_.size()) != before)
        emit countChanged();
}

// Top places

int TopLocationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(locations_.size());
}

QVariant TopLocationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= locations_.size())
        return {};
    const TopLocation &location = locations_[index.row()];
    switch (role) {
    case NameRole:
        return location.name;
    case CountRole:
        return location.count;
    case TextRole:
        return location.name + QStringLiteral(" (") + QString::number(location.count) + QLatin1Char(')');
    }
    return {};
}

QHash<int, QByteArray> TopLocationModel::roleNames() const
{
    return {{NameRole, "name"}, {CountRole, "count"}, {TextRole, "label"}};
}

void TopLocationModel::setLocations(const QList<TopLocation> &locations)
{
    // Compared before the assignment, but signalled after the reset, so that a reader of count
    // sees the new number.
    const bool counted = locations.size() != locations_.size();
    beginResetModel();
    locations_ = locations;
    endResetModel();
    if (counted)
        emit countChanged();
}

// Records

int MapRecordModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(records_.size()); }

QVariant MapRecordModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= records_.size())
        return {};
    const ImageRecord &record = records_[index.row()];
    switch (role) {
    case ImageIdRole:
        return QVariant::fromValue<qint64>(record.id);
    case TitleRole:
        return record.displayTitle();
    case DateRole:
        return record.date.value_or(QString());
    case IsFavoriteRole:
        return record.isFavorite;
    case RatingRole:
        return record.rating;
    case ThumbnailSourceRole:
        return thumbnailSource(record);
    case IsMarkedRole:
        return marked_.contains(record.id);
    }
    return {};
}

QHash<int, QByteArray> MapRecordModel::roleNames() const
{
    return {{ImageIdRole, "imageId"},       {TitleRole, "title"},   {DateRole, "date"},
            {IsFavoriteRole, "isFavorite"}, {RatingRole, "rating"}, {ThumbnailSourceRole, "thumbnailSource"},
            {IsMarkedRole, "isMarked"}};
}

void MapRecordModel::setRecords(const QList<ImageRecord> &records)
{
    // A reset makes views rebuild their delegates, so it is kept for a change of ids or order: {1,
    // 2, 3} to {1, 3, 2} resets, while a new rating on record 2 announces only row 1. Marks are
    // left alone either way and carry over by id.
    bool sameIds = records.size() == records_.size();
    for (qsizetype i = 0; sameIds && i < records.size(); ++i)
        sameIds = records[i].id == records_[i].id;
    if (sameIds) {
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (records[i] != records_[i]) {
                records_[i] = records[i];
                emit dataChanged(index(int(i)), index(int(i)));
            }
        }
        return;
    }
    const bool counted = records.size() != records_.size();
    beginResetModel();
    records_ = records;
    endResetModel();
    if (counted)
        emit countChanged();
}

void MapRecordModel::setMarked(const QSet<int64_t> &ids)
{
    if (marked_ == ids)
        return;
    const QSet<int64_t> before = marked_;
    marked_ = ids;
    for (qsizetype i = 0; i < records_.size(); ++i) {
        // Only rows whose mark flips are announced: from {1, 2} to {2, 3}, those of 1 and 3. Ids
        // without a row are kept and show once such a record arrives.
        if (before.contains(records_[i].id) != marked_.contains(records_[i].id))
            emit dataChanged(index(int(i)), index(int(i)), {IsMarkedRole});
    }
}

}  // namespace orvalis
