#include "views/Map/MapLabelLayout.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>

#include <cmath>

namespace orvalis {

namespace {

// Room left between a label and what it keeps clear of.
constexpr double kGap = 1;
// The side of a cell of the index of placed boxes, in view pixels.
constexpr double kCell = 64;

// The placed boxes by the cells of the view they reach, so that a test looks only nearby.
class BoxIndex {
public:
    bool meets(const QRectF &box) const
    {
        const QRectF padded = box.adjusted(-kGap, -kGap, kGap, kGap);
        bool met = false;
        forCells(padded, [&](quint64 cell) {
            const auto found = cells_.constFind(cell);
            if (found == cells_.constEnd())
                return;
            for (int index : *found)
                met = met || boxes_[size_t(index)].intersects(padded);
        });
        return met;
    }
    void add(const QRectF &box)
    {
        const int index = int(boxes_.size());
        boxes_.push_back(box);
        forCells(box, [&](quint64 cell) { cells_[cell].append(index); });
    }

private:
    template <typename F> static void forCells(const QRectF &box, F &&visit)
    {
        const qint64 left = qint64(std::floor(box.left() / kCell)), right = qint64(std::floor(box.right() / kCell));
        const qint64 top = qint64(std::floor(box.top() / kCell)), bottom = qint64(std::floor(box.bottom() / kCell));
        for (qint64 y = top; y <= bottom; ++y)
            for (qint64 x = left; x <= right; ++x)
                visit((quint64(quint32(y)) << 32) | quint32(x));
    }

    std::vector<QRectF> boxes_;
    QHash<quint64, QList<int>> cells_;
};

}  // namespace

// In the marker's own units around its centre (the item is as wide as the wider of picture and
// label below it, and as high as both), then scaled about the centre as a selected marker is.
QRectF MapMarkerGeometry::picture() const
{
    const double s = side(), halfHeight = (s + kSpacing + label.height()) / 2;
    const QRectF local(-s / 2, -halfHeight - kBadgeReach, s + kBadgeReach, s + kBadgeReach);
    const double k = scale();
    return {centre.x() + local.x() * k, centre.y() + local.y() * k, local.width() * k, local.height() * k};
}

QRectF MapMarkerGeometry::labelAt(MapLabelPlacement placement) const
{
    const double s = side(), w = label.width(), h = label.height();
    const double halfHeight = (s + kSpacing + h) / 2;
    const double pictureMiddle = -halfHeight + s / 2;
    QRectF local;
    switch (placement) {
    case MapLabelPlacement::below:
        local = {-w / 2, -halfHeight + s + kSpacing, w, h};
        break;
    case MapLabelPlacement::right:
        local = {s / 2 + kBadgeReach, pictureMiddle - h / 2, w, h};
        break;
    case MapLabelPlacement::left:
        local = {-s / 2 - kBadgeReach - w, pictureMiddle - h / 2, w, h};
        break;
    case MapLabelPlacement::above:
        local = {-w / 2, -halfHeight - kBadgeReach - h, w, h};
        break;
    case MapLabelPlacement::hidden:
        return {};
    }
    const double k = scale();
    return {centre.x() + local.x() * k, centre.y() + local.y() * k, w * k, h * k};
}

QSizeF mapLabelSize(const QString &text)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(MapMarkerGeometry::kLabelPixelSize);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double textWidth = std::min(std::ceil(metrics.horizontalAdvance(text)), MapMarkerGeometry::kLabelTextWidthMax);
    return {textWidth + 2 * MapMarkerGeometry::kLabelPaddingX,
            std::ceil(metrics.height()) + 2 * MapMarkerGeometry::kLabelPaddingY};
}

std::vector<MapLabelPlacement> layOutMapLabels(const std::vector<MapMarkerGeometry> &markers)
{
    constexpr MapLabelPlacement kOrder[] = {MapLabelPlacement::below, MapLabelPlacement::right,
                                            MapLabelPlacement::left, MapLabelPlacement::above};
    std::vector<MapLabelPlacement> placements(markers.size(), MapLabelPlacement::hidden);
    BoxIndex labels, pictures;
    for (size_t i = 0; i < markers.size(); ++i) {
        for (MapLabelPlacement placement : kOrder) {
            const QRectF box = markers[i].labelAt(placement);
            if (!labels.meets(box) && !pictures.meets(box)) {
                placements[i] = placement;
                labels.add(box);
                break;
            }
        }
        pictures.add(markers[i].picture());
    }
    return placements;
}

}  // namespace orvalis
