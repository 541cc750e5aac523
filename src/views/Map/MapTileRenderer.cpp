/*
 * Draws the base map as tiles of water, land and borders, and the city labels as separate images.
 * MapLayerData sorts its cities once, then works out on first request which labels fit at a zoom
 * level and caches the result under a mutex. Those labels are drawn by renderMapLabel and placed
 * by mapLabelsInView, which agree through drawnBox. Positions are fractions of the world's width
 * until multiplied by its size in pixels, 256 times 2 to the power of the level.
 */
#include "MapTileRenderer.hpp"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvalis {

const QColor MapStyle::water{0xaa, 0xd3, 0xdf};
const QColor MapStyle::land{0xf2, 0xef, 0xe9};
const QColor MapStyle::countryBorder{0x8a, 0x7a, 0x96};
const QColor MapStyle::stateBorder{0xc2, 0xb6, 0xc8};
const QColor MapStyle::label{0x33, 0x33, 0x38};
const QColor MapStyle::labelHalo{0xff, 0xff, 0xff, 0xd0};

// The thinning measures with this font and renderMapLabel draws with it; if the two differed, text
// could run out of its box.
QFont MapStyle::labelFont(bool major)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(major ? 12 : 11);
    font.setWeight(major ? QFont::DemiBold : QFont::Normal);
    return font;
}

namespace {

constexpr double kTile = 256;
constexpr double kDotRadius = 2.5;
constexpr double kLabelGap = 4;      // between dot and text
constexpr double kLabelPadding = 6;  // kept free around a label when thinning
constexpr double kLabelHalo = 2;     // the halo's reach beyond dot and text
constexpr double kHaloWidth = 3;
constexpr uint32_t kMajorPopulation = 1000000;

// With the kLabelGap - 1 added in renderMapLabel, text starts 3.5 + 3 = 6.5 pixels right of the
// dot's centre, which is the kDotRadius + kLabelGap that the measured box assumes.
QPointF dotOffset() { return {kDotRadius + 1, 0}; }

}  // namespace

MapLayerData::MapLayerData(BaseMapGeometry geometry, std::vector<MapCity> cities)
    : geometry_(std::move(geometry)),
      cities_(std::move(cities))
{
    // labelsForLevel counts on this order to stop early and to give larger cities room first.
    // MapLabel::city is an index into the sorted list, so it must not be reordered later.
    std::stable_sort(cities_.begin(), cities_.end(),
                     [](const MapCity &a, const MapCity &b) { return a.population > b.population; });
}

uint32_t MapLayerData::minimumPopulation(int level)
{
    static constexpr uint32_t byLevel[] = {5000000, 5000000, 5000000, 2000000, 1000000,
                                           500000,  200000,  100000,  50000,   20000};
    // Level 4 asks for 1000000 people and level 9 for 20000; from level 10 on every city
    // qualifies.
    return level < 0 ? byLevel[0] : level < 10 ? byLevel[level] : 0;
}

const std::vector<MapLabel> *MapLayerData::labelsIfThinned(int level) const
{
    // Null means not thinned yet; a level where no label fits gives an empty list. The pointer is
    // used after the lock is released, so an entry must neither move nor change once added.
    const std::lock_guard lock(labelMutex_);
    const auto found = labels_.find(level);
    return found == labels_.end() ? nullptr : &found->second;
}

const std::vector<MapLabel> &MapLayerData::labelsForLevel(int level) const
{
    if (const std::vector<MapLabel> *thinned = labelsIfThinned(level))
        return *thinned;
    // Thinned without the lock, so that a look-up never waits for it; of two threads thinning the
    // same level at once, the first to end keeps its labels.
    const double world = kTile * std::exp2(level);
    const QFontMetricsF majorMetrics(MapStyle::labelFont(true)), minorMetrics(MapStyle::labelFont(false));
    const uint32_t least = minimumPopulation(level);
    constexpr double cell = 128;
    // Each box is filed under every cell it touches, so two that overlap share a cell, and a test
    // needs only the cells of the new box.
    QHash<quint64, std::vector<QRectF>> grid;
    auto cellKey = [](qint64 cx, qint64 cy) { return (quint64(quint32(cx)) << 32) | quint32(cy); };
    std::vector<MapLabel> placed;
    for (size_t i = 0; i < cities_.size(); ++i) {
        const MapCity &city = cities_[i];
        if (city.population < least)
            break;  // sorted by population
        const bool major = city.population >= kMajorPopulation;
        const QFontMetricsF &metrics = major ? majorMetrics : minorMetrics;
        // In pixels of the whole world: at level 3 world is 2048, so x 0.5 gives 1024.
        const QPointF dot(city.x * world, city.y * world);
        const double height = metrics.height();
        // Runs from the dot's left edge to the end of the text: for a name 50 pixels wide, from
        // 2.5 left of the dot's centre to 56.5 right of it.
        const QRectF box(dot.x() - kDotRadius, dot.y() - height / 2,
                         2 * kDotRadius + kLabelGap + metrics.horizontalAdvance(city.name), height);
        // The grid holds padded boxes too, so the paddings add up: two labels stand at least 12
        // pixels apart sideways or 6 in height.
        const QRectF padded = box.adjusted(-kLabelPadding, -kLabelPadding / 2, kLabelPadding, kLabelPadding / 2);
        const qint64 x0 = qint64(std::floor(padded.left() / cell)), x1 = qint64(std::floor(padded.right() / cell));
        const qint64 y0 = qint64(std::floor(padded.top() / cell)), y1 = qint64(std::floor(padded.bottom() / cell));
        bool free = true;
        for (qint64 cx = x0; cx <= x1 && free; ++cx)
            for (qint64 cy = y0; cy <= y1 && free; ++cy) {
                auto hit = grid.constFind(cellKey(cx, cy));
                if (hit == grid.constEnd())
                    continue;
                for (const QRectF &other : *hit)
                    if (other.intersects(padded)) {
                        free = false;
                        break;
                    }
            }
        if (!free)
            continue;
        for (qint64 cx = x0; cx <= x1; ++cx)
            for (qint64 cy = y0; cy <= y1; ++cy)
                grid[cellKey(cx, cy)].push_back(padded);
        placed.push_back({i, box, major});
    }
    const std::lock_guard lock(labelMutex_);
    // emplace leaves an existing entry alone, so a list already handed to another thread isn't
    // replaced under it.
    return labels_.emplace(level, std::move(placed)).first->second;
}

namespace {

// The rings of a feature that reach the tile, in pixels from the tile's corner, once per turn of
// the world the outline reaches over (an outline crossing the antimeridian shows at both edges).
QPainterPath pathFor(const BaseMapFeature &feature, const QRectF &tile, double world)
{
    QPainterPath path;
    // A ring inside another cuts a hole, whichever way either runs.
    path.setFillRule(Qt::OddEvenFill);
    for (int turn = -1; turn <= 1; ++turn) {
        if (!feature.bounds.translated(turn, 0).intersects(tile))
            continue;
        for (const BaseMapRing &ring : feature.rings) {
            if (!ring.bounds.translated(turn, 0).intersects(tile))
                continue;
            // Moving the origin by the turn moves the outline the other way: for a tile at left 0
            // and turn -1, ox is 1, and a point at x 1.02 lands at 0.02 of the world.
            const double ox = tile.left() - turn, oy = tile.top();
            path.moveTo((ring.xy[0] - ox) * world, (ring.xy[1] - oy) * world);
            for (size_t i = 2; i + 1 < ring.xy.size(); i += 2)
                path.lineTo((ring.xy[i] - ox) * world, (ring.xy[i + 1] - oy) * world);
            path.closeSubpath();
        }
    }
    return path;
}

}  // namespace

QImage renderMapTile(const MapLayerData *data, int level, int column, int row, qreal devicePixelRatio)
{
    // Rounded up for fractional ratios: 1.3 gives 332.8, hence 333. The image carries the ratio,
    // so painting still works in units of 256 to a tile.
    const int side = int(std::ceil(kTile * devicePixelRatio));
    QImage image(side, side, QImage::Format_RGB32);  // opaque: drawn without blending
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(MapStyle::water);
    if (!data)
        return image;

    const double world = kTile * std::exp2(level);
    const double tileUnits = kTile / world;
    // A little wider than the tile, so strokes along its edge are drawn on both sides.
    const double margin = 2 / world;
    // At level 2 a tile is 0.25 wide, so column 3 spans 0.75 to 1.
    const QRectF tile(column * tileUnits, row * tileUnits, tileUnits, tileUnits);
    const QRectF reach = tile.adjusted(-margin, -margin, margin, margin);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const BaseMapBand *band = data->geometry().bandForZoom(level)) {
        std::vector<QPainterPath> countries;
        std::vector<QPainterPath> states;
        for (const BaseMapFeature &feature : band->features) {
            if (!feature.bounds.intersects(reach) && !feature.bounds.translated(-1, 0).intersects(reach) &&
                !feature.bounds.translated(1, 0).intersects(reach))
                continue;
            QPainterPath path = pathFor(feature, QRectF(reach.topLeft(), reach.size()), world);
            // pathFor measures from the corner of reach, 2 pixels up and left of the tile's, so
            // the path is moved back by as much.
            path.translate(-margin * world, -margin * world);
            // The feature's bounds can reach the tile while none of its rings does, as between two
            // islands.
            if (path.isEmpty())
                continue;
            (feature.isState ? states : countries).push_back(std::move(path));
        }
        // All land is filled before any border is drawn; otherwise a neighbour's fill would cover
        // half of a shared border. Country borders come last, over those of states.
        painter.setPen(Qt::NoPen);
        painter.setBrush(MapStyle::land);
        for (const QPainterPath &path : countries)
            painter.drawPath(path);
        painter.setBrush(Qt::NoBrush);
        if (level >= 4) {
            painter.setPen(QPen(MapStyle::stateBorder, 0.8));
            for (const QPainterPath &path : states)
                painter.drawPath(path);
        }
        painter.setPen(QPen(MapStyle::countryBorder, level < 3 ? 0.6 : 1.0));
        for (const QPainterPath &path : countries)
            painter.drawPath(path);
    }

    return image;
}

QRectF MapLabel::drawnBox() const
{
    // Sizes are rounded up: a box 60.3 wide grows by the halo to 64.3, hence 65.
    return {box.left() - kLabelHalo, box.top() - kLabelHalo, std::ceil(box.width() + 2 * kLabelHalo),
            std::ceil(box.height() + 2 * kLabelHalo)};
}

QImage renderMapLabel(const MapLayerData &data, const MapLabel &label, qreal devicePixelRatio)
{
    const QRectF drawn = label.drawnBox();
    QImage image(int(std::ceil(drawn.width() * devicePixelRatio)), int(std::ceil(drawn.height() * devicePixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    const QFont font = MapStyle::labelFont(label.major);
    const QFontMetricsF metrics(font);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Measured from the corner of drawnBox: the dot's centre is 2 + 2.5 = 4.5 pixels from the
    // left.
    const QPointF dot(kLabelHalo + kDotRadius, kLabelHalo + label.box.height() / 2);
    painter.setPen(QPen(MapStyle::labelHalo, 1.5));
    painter.setBrush(MapStyle::label);
    painter.drawEllipse(dot, kDotRadius, kDotRadius);
    QPainterPath text;
    // addText wants the baseline. With ascent 12 and descent 4 it lies 4 below the dot's centre,
    // so the text reaches 8 above and 8 below.
    text.addText(dot + dotOffset() + QPointF(kLabelGap - 1, (metrics.ascent() - metrics.descent()) / 2), font,
                 data.cities()[label.city].name);
    // The pen is centred on the outline, so 1.5 of its 3 pixels show outside, within kLabelHalo;
    // the fill must come after to cover the inner half.
    painter.strokePath(text, QPen(MapStyle::labelHalo, kHaloWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(text, MapStyle::label);
    return image;
}

std::vector<MapLabelInView> mapLabelsInView(const std::vector<MapLabel> &labels, double scale, QPointF offset,
                                            const QRectF &view, const std::vector<QRectF> &keepClear)
{
    std::vector<MapLabelInView> shown;
    for (size_t i = 0; i < labels.size(); ++i) {
        const QRectF drawn = labels[i].drawnBox();
        // Takes the label from its level's pixels to the view's. The corner is then rounded to
        // whole pixels, (10.4, 20.7) to (10, 21), so that an unscaled image isn't smeared between
        // them.
        const QPointF corner = drawn.topLeft() * scale + offset;
        const QRectF box(QPointF(std::round(corner.x()), std::round(corner.y())), drawn.size() * scale);
        if (!box.intersects(view))
            continue;
        // A label that meets a box is dropped, not moved. Those kept stay in the order of labels,
        // each with its index there.
        if (std::none_of(keepClear.begin(), keepClear.end(),
                         [&](const QRectF &clear) { return clear.intersects(box); }))
            shown.push_back({i, box});
    }
    return shown;
}

}  // namespace orvalis
