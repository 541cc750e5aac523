/*
 * Keeps a centre and a zoom valid for a view of a given size and converts between view points,
 * Mercator units and degrees. Both world axes run from 0 to 1 with y growing southwards, and
 * worldPixels() is the scale between them and the view. Every setter ends in clamp(), so panning
 * and zooming may ask for positions beyond the limits. The fitting methods only compute a zoom and
 * leave the camera as it is.
 */
#include "MapCamera.hpp"

#include "support/WebMercator.hpp"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>

namespace orvalis {

void MapCamera::setViewSize(QSizeF size)
{
    size_ = size;
    clamp();
}

double MapCamera::centreLatitude() const { return latitudeFromMercator(y_); }
double MapCamera::centreLongitude() const { return longitudeFromMercator(x_); }

// Uses the shorter side, so at this zoom the world may be narrower than the longer one. A view of
// 1024 by 768 gives log2(768 / 256), about 1.58; sides up to 256 give 0.
double MapCamera::minimumZoom() const
{
    const double side = std::min(size_.width(), size_.height());
    return side > kTileSize ? std::log2(side / kTileSize) : 0.0;
}

double MapCamera::worldPixels() const { return kTileSize * std::exp2(zoom_); }

void MapCamera::setCentre(double latitude, double longitude)
{
    setCentreMercator(mercatorX(std::clamp(longitude, -180.0, 180.0)), mercatorY(latitude));
}

void MapCamera::setCentreMercator(double x, double y)
{
    x_ = x;
    y_ = y;
    clamp();
}

void MapCamera::setZoom(double zoom)
{
    zoom_ = zoom;
    clamp();
}

double MapCamera::zoomForSpan(double latitude, double latitudeSpan, double longitudeSpan) const
{
    const double north = mercatorY(latitude + std::abs(latitudeSpan) / 2);
    const double south = mercatorY(latitude - std::abs(latitudeSpan) / 2);
    // Centred on the latitude, the view must reach the farther of the span's two edges.
    const double centre = mercatorY(latitude);
    // The floor of 1e-12 keeps a span of zero from dividing by zero; the result then ends at
    // kMaximumZoom. The height is twice the larger half because Mercator stretches towards the
    // poles, which makes the two halves unequal.
    const double height = std::max(2 * std::max(centre - north, south - centre), 1e-12);
    const double width = std::max(std::abs(longitudeSpan) / 360.0, 1e-12);
    const double pixels = std::min(size_.width() / width, size_.height() / height);
    return std::clamp(std::log2(pixels / kTileSize), minimumZoom(), kMaximumZoom);
}

double MapCamera::zoomForDistance(double latitude, double metres) const
{
    const double units = std::max(metres, 1.0) / metresPerMercatorUnit(latitude);
    return std::clamp(std::log2(size_.height() / units / kTileSize), minimumZoom(), kMaximumZoom);
}

QPointF MapCamera::pointFor(double latitude, double longitude) const
{
    const double world = worldPixels();
    return {(mercatorX(longitude) - x_) * world + size_.width() / 2,
            (mercatorY(latitude) - y_) * world + size_.height() / 2};
}

std::optional<MapCoordinateValue> MapCamera::coordinateAt(QPointF point) const
{
    const double world = worldPixels();
    const double x = x_ + (point.x() - size_.width() / 2) / world;
    const double y = y_ + (point.y() - size_.height() / 2) / world;
    // Written as a negated range test so that NaN, for which every comparison is false, also gives
    // no coordinate.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1))
        return std::nullopt;
    return MapCoordinateValue{latitudeFromMercator(y), longitudeFromMercator(x)};
}

void MapCamera::panBy(QPointF delta)
{
    const double world = worldPixels();
    setCentreMercator(x_ - delta.x() / world, y_ - delta.y() / world);
}

void MapCamera::zoomAround(QPointF point, double zoomDelta)
{
    const double before = worldPixels();
    // The Mercator position under the point is taken before the zoom changes, because setZoom()
    // may also move the centre. Afterwards the centre is placed so that this position falls under
    // the point again, as far as clamp() allows. At the zoom limit both scales are equal and
    // nothing moves.
    const double px = x_ + (point.x() - size_.width() / 2) / before;
    const double py = y_ + (point.y() - size_.height() / 2) / before;
    setZoom(zoom_ + zoomDelta);
    const double after = worldPixels();
    setCentreMercator(px - (point.x() - size_.width() / 2) / after, py - (point.y() - size_.height() / 2) / after);
}

double MapCamera::metresPerPixel() const { return metresPerMercatorUnit(centreLatitude()) / worldPixels(); }

void MapCamera::clamp()
{
    if (!std::isfinite(zoom_))
        zoom_ = 0;
    // The zoom is settled before the centre, because the centre's limits depend on worldPixels().
    zoom_ = std::clamp(zoom_, minimumZoom(), kMaximumZoom);
    if (!std::isfinite(x_))
        x_ = 0.5;
    if (!std::isfinite(y_))
        y_ = 0.5;
    // The centre stays where the view still shows world; where the world is narrower than the
    // view it stays in the middle.
    const double world = worldPixels();
    // Half the view in world units: 512 pixels at zoom 2, where the world is 1024 wide, give 0.25,
    // so the centre may lie between 0.25 and 0.75.
    const double halfWidth = size_.width() / 2 / world, halfHeight = size_.height() / 2 / world;
    x_ = halfWidth >= 0.5 ? 0.5 : std::clamp(x_, halfWidth, 1 - halfWidth);
    y_ = halfHeight >= 0.5 ? 0.5 : std::clamp(y_, halfHeight, 1 - halfHeight);
}

QString MapScaleBar::text() const
{
    if (metres >= 1000)
        return QLocale(QLocale::German).toString(qRound64(metres / 1000)) + QStringLiteral(" km");
    return QString::number(qRound64(metres)) + QStringLiteral(" m");
}

MapScaleBar scaleBarFor(double metresPerPixel, double maxPixels)
{
    if (!(metresPerPixel > 0) || !(maxPixels > 0))
        return {};
    const double most = metresPerPixel * maxPixels;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    double metres = power;
    // Tries the largest step first. With 3 metres per pixel and 100 pixels, most is 300 and power
    // 100: 500 is too long, 200 fits, and the bar is about 67 pixels wide.
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * power <= most) {
            metres = step * power;
            break;
        }
    }
    return {metres / metresPerPixel, metres};
}

}  // namespace orvalis
