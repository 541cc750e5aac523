#pragma once

// The map's camera: a centre in Mercator units (see WebMercator.hpp) and a zoom at which the whole
// world is 256 · 2^zoom pixels wide, over a view of a given size. Converts between view points and
// coordinates, fits regions and moves the way drags, wheels and pinches ask.
// Value type; no thread affinity.

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace orvalis {

struct MapCoordinateValue {
    double latitude = 0;
    double longitude = 0;
};

class MapCamera {
public:
    static constexpr double kTileSize = 256;
    static constexpr double kMaximumZoom = 20;

    void setViewSize(QSizeF size);
    QSizeF viewSize() const { return size_; }

    double centreX() const { return x_; }
    double centreY() const { return y_; }
    double zoom() const { return zoom_; }
    double centreLatitude() const;
    double centreLongitude() const;

    // The smallest zoom: the world fills the view's height (and its width where that is smaller).
    double minimumZoom() const;
    double worldPixels() const;

    void setCentre(double latitude, double longitude);
    void setCentreMercator(double x, double y);
    void setZoom(double zoom);

    // The zoom at which the span of latitude and longitude around the centre fits the view.
    double zoomForSpan(double latitude, double latitudeSpan, double longitudeSpan) const;
    // The zoom at which the view's height shows the given ground distance at the latitude.
    double zoomForDistance(double latitude, double metres) const;

    // View point of a coordinate (anywhere, also outside the view).
    QPointF pointFor(double latitude, double longitude) const;
    // Coordinate under a view point; none outside the world's square.
    std::optional<MapCoordinateValue> coordinateAt(QPointF point) const;

    void panBy(QPointF delta);
    // Changes the zoom so that the coordinate under the point stays under it.
    void zoomAround(QPointF point, double zoomDelta);

    // Ground metres per view pixel at the centre.
    double metresPerPixel() const;

private:
    void clamp();

    QSizeF size_;
    double x_ = 0.5;
    double y_ = 0.5;
    double zoom_ = 0;
};

// A scale bar no wider than maxPixels: a round length (1, 2 or 5 times a power of ten metres),
// its width in pixels and its text ("500 m", "20 km", "1.000 km").
struct MapScaleBar {
    double pixels = 0;
    double metres = 0;
    QString text() const;
};
MapScaleBar scaleBarFor(double metresPerPixel, double maxPixels);

}  // namespace orvalis
