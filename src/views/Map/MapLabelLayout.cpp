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

// Boxes by the cells of the view they reach, so that a test looks only nearby; each box has
// the index of the marker it belongs to.
class BoxIndex {
public:
    // Whether the box meets one of another marker than owner.
    bool meets(const QRectF &box, size_t owner) const
    {
        const QRectF padded = box.adjusted(-kGap, -kGap, kGap, kGap);
        const Cells c = cellsOf(padded);
        for (qint64 y = c.top; y <= c.bottom; ++y) {
            for (qint64 x = c.left; x <= c.right; ++x) {
                const auto found = cells_.constFind(key(x, y));
                if (found == cells_.constEnd())
                    continue;
                for (int index : *found) {
                    const auto &[other, owned] = boxes_[size_t(index)];
                    if (owned != owner && other.intersects(padded))
                        return true;
                }
            }
        }
        return false;
    }
    void add(const QRectF &box, size_t owner)
    {
        const int index = int(boxes_.size());
        boxes_.emplace_back(box, owner);
        const Cells c = cellsOf(box);
        for (qint64 y = c.top; y <= c.bottom; ++y)
            for (qint64 x = c.left; x <= c.right; ++x)
                cells_[key(x, y)].append(index);
    }

private:
    struct Cells {
        qint64 left, top, right, bottom;
    };
    static Cells cellsOf(const QRectF &box)
    {
        return {qint64(std::floor(box.left() / kCell)), qint64(std::floor(box.top() / kCell)),
                qint64(std::floor(box.right() / kCell)), qint64(std::floor(box.bottom() / kCell))};
    }
    static quint64 key(qint64 x, qint64 y) { return (quint64(quint32(y)) << 32) | quint32(x); }

    std::vector<std::pair<QRectF, size_t>> boxes_;
    QHash<quint64, QList<int>> cells_;
};

}  // namespace

// In the marker's own units around its centre (the item is as wide as the wider of picture and
// label below it, and as high as both), then scaled about the centre as a selected marker is.
QRectF MapMarkerGeometry::picture() const
{
    const double s = side(), halfHeight = (s + kSpacing + label.height()) / 2;
    const double badge = hasBadge ? kBadgeReach : 0;
    const QRectF local(-s / 2, -halfHeight - badge, s + badge, s + badge);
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

namespace {

QSizeF textSize(const QString &text, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(MapMarkerGeometry::kLabelPixelSize);
    font.setWeight(weight);
    const QFontMetricsF metrics(font);
    return {std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
}

}  // namespace

QSizeF mapLabelSize(const QString &text)
{
    const QSizeF size = textSize(text, QFont::DemiBold);
    return {std::min(size.width(), MapMarkerGeometry::kLabelTextWidthMax) + 2 * MapMarkerGeometry::kLabelPaddingX,
            size.height() + 2 * MapMarkerGeometry::kLabelPaddingY};
}

QSizeF mapPinSize(const QString &caption)
{
    constexpr double kSymbol = 30;
    const QSizeF size = textSize(caption, QFont::Bold);
    return {std::max(kSymbol, size.width() + 2 * MapMarkerGeometry::kLabelPaddingX),
            kSymbol + MapMarkerGeometry::kSpacing + size.height() + 2 * MapMarkerGeometry::kLabelPaddingY};
}

QPointF MapMarkerGeometry::pictureCentre() const
{
    return {centre.x(), centre.y() - (kSpacing + label.height()) / 2 * scale()};
}

std::vector<MapLabelPlacement> layOutMapLabels(const std::vector<MapMarkerGeometry> &markers,
                                               const std::vector<QRectF> &keepClear)
{
    constexpr MapLabelPlacement kOrder[] = {MapLabelPlacement::below, MapLabelPlacement::right, MapLabelPlacement::left,
                                            MapLabelPlacement::above};
    const size_t count = markers.size();
    std::vector<MapLabelPlacement> placements(count, MapLabelPlacement::hidden);
    // A marker whose picture has its middle under the picture of one above it is mostly covered:
    // a label would name a picture one hardly sees.
    std::vector<bool> covered(count);
    BoxIndex pictures;
    for (size_t i = 0; i < count; ++i) {
        covered[i] = pictures.meets(QRectF(markers[i].pictureCentre(), QSizeF(0, 0)), i);
        pictures.add(markers[i].picture(), i);
    }
    // The labels placed so far and the boxes kept clear.
    BoxIndex labels;
    for (const QRectF &box : keepClear)
        labels.add(box, count);
    // The markers showing each text so far.
    QHash<QString, std::vector<size_t>> showing;
    const auto sharesALabel = [&](size_t i) {
        for (size_t j : showing.value(markers[i].text)) {
            const QPointF apart = markers[i].centre - markers[j].centre;
            if (std::abs(apart.x()) < markers[j].side() && std::abs(apart.y()) < markers[j].side())
                return true;
        }
        return false;
    };
    for (size_t i = 0; i < count; ++i) {
        if (covered[i] || sharesALabel(i))
            continue;
        for (MapLabelPlacement placement : kOrder) {
            const QRectF box = markers[i].labelAt(placement);
            if (labels.meets(box, i) || pictures.meets(box, i))
                continue;
            placements[i] = placement;
            labels.add(box, i);
            showing[markers[i].text].push_back(i);
            break;
        }
    }
    return placements;
}

}  // namespace orvalis
