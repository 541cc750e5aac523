// The map camera's conversions, fits and moves, and the scale bar.

#include "views/Map/MapCamera.hpp"
#include "support/WebMercator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvalis::test {

namespace {

// The order matters: the lowest zoom depends on the view size, and how far the centre may go
// depends on the zoom. Setting them the other way round could clamp against old values.
MapCamera cameraOver(QSizeF size, double latitude, double longitude, double zoom)
{
    MapCamera camera;
    camera.setViewSize(size);
    camera.setZoom(zoom);
    camera.setCentre(latitude, longitude);
    return camera;
}

}  // namespace

TEST(MapCamera, ProjectionRoundTrips)
{
    struct Case {
        double latitude, longitude;
    };
    // Besides ordinary places the cases come close to the square's edges, at latitudes of ±85 and
    // longitudes of ±179.9.
    const Case cases[] = {{0, 0},         {52.52, 13.405},    {-33.87, 151.21},   {85.0, -179.9},
                          {-85.0, 179.9}, {40.4168, -3.7038}, {64.1466, -21.9426}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude);
        EXPECT_NEAR(latitudeFromMercator(mercatorY(c.latitude)), c.latitude, 1e-9);
        EXPECT_NEAR(longitudeFromMercator(mercatorX(c.longitude)), c.longitude, 1e-9);
        // Zoom 2 gives a world of 256 × 4 = 1024 pixels, just above the lowest zoom for a view
        // 1000 high and narrower than the view's 1600. The higher zooms give a world larger than
        // the view.
        for (double zoom : {2.0, 7.3, 16.0}) {
            const MapCamera camera = cameraOver({1600, 1000}, c.latitude, c.longitude, zoom);
            const QPointF point = camera.pointFor(c.latitude, c.longitude);
            const auto back = camera.coordinateAt(point);
            ASSERT_TRUE(back);
            EXPECT_NEAR(back->latitude, c.latitude, 1e-7);
            EXPECT_NEAR(back->longitude, c.longitude, 1e-7);
        }
    }
    // Beyond the square's edge latitudes are clamped onto it.
    EXPECT_NEAR(mercatorY(89.9), 0.0, 1e-12);
    // The vertical coordinate runs from 0 at the northern edge to 1 at the southern one.
    EXPECT_NEAR(mercatorY(-90), 1.0, 1e-12);
    EXPECT_NEAR(latitudeFromMercator(0), kMercatorMaxLatitude, 1e-9);
}

TEST(MapCamera, ClickConversionInsideAndOutsideTheWorld)
{
    // At the smallest zoom of a 1600 × 1000 view the world is 1000 pixels wide, centred: the
    // 300 pixels on either side are outside it.
    MapCamera camera;
    camera.setViewSize({1600, 1000});
    // Zoom 0 would be a world of 256 pixels. The camera raises it to the lowest zoom that fills
    // the view's height, hence the 1000 below.
    camera.setZoom(0);
    EXPECT_NEAR(camera.worldPixels(), 1000, 1e-9);
    struct Case {
        QPointF point;
        bool inside;
        double latitude, longitude;
    };
    // The world covers x from 300 to 1300, both edges included. For the point (1050, 250), x is
    // 750 / 1000 = 0.75 of the width, so the longitude is 0.75 × 360 - 180 = 90, and y is 0.25 of
    // the height.
    const Case cases[] = {
        {{800, 500}, true, 0, 0},
        {{300, 500}, true, 0, -180},
        {{1300, 500}, true, 0, 180},
        {{299, 500}, false, 0, 0},
        {{1301, 500}, false, 0, 0},
        {{800, -1}, false, 0, 0},
        {{800, 0}, true, kMercatorMaxLatitude, 0},
        {{1050, 250}, true, latitudeFromMercator(0.25), 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << ", " << c.point.y());
        const auto coordinate = camera.coordinateAt(c.point);
        // Stops at a wrong result, since the lines below read the optional. The coordinates given
        // for outside points are not used.
        ASSERT_EQ(coordinate.has_value(), c.inside);
        if (c.inside) {
            EXPECT_NEAR(coordinate->latitude, c.latitude, 1e-9);
            EXPECT_NEAR(coordinate->longitude, c.longitude, 1e-9);
        }
    }
}

TEST(MapCamera, RegionFitsIntoTheView)
{
    struct Case {
        QSizeF size;
        double latitude, longitude, latitudeSpan, longitudeSpan;
    };
    const Case cases[] = {
        {{1600, 1000}, 50.6, 6.0, 2.5, 2.5},      // the map screen's first camera
        {{1600, 1000}, 48.85, 2.35, 0.06, 0.06},  // a place found among the clusters
        {{300, 120}, 60.0, 10.0, 0.1, 0.1},
        {{400, 1200}, -20, 140, 30, 10},  // a tall view: the width limits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << " span " << c.latitudeSpan);
        MapCamera camera;
        camera.setViewSize(c.size);
        // The latitude is needed as well as the spans, because a degree of latitude takes up more
        // pixels the further it lies from the equator.
        camera.setZoom(camera.zoomForSpan(c.latitude, c.latitudeSpan, c.longitudeSpan));
        camera.setCentre(c.latitude, c.longitude);
        // The region's corners lie half a span from its centre. In pixels its northern and
        // southern halves differ in height, so both corners are checked.
        const QPointF northWest = camera.pointFor(c.latitude + c.latitudeSpan / 2, c.longitude - c.longitudeSpan / 2);
        const QPointF southEast = camera.pointFor(c.latitude - c.latitudeSpan / 2, c.longitude + c.longitudeSpan / 2);
        EXPECT_GE(northWest.x(), -1e-6);
        EXPECT_GE(northWest.y(), -1e-6);
        EXPECT_LE(southEast.x(), c.size.width() + 1e-6);
        EXPECT_LE(southEast.y(), c.size.height() + 1e-6);
        // The region touches the view's edge on at least one side.
        const double slack =
            std::min({northWest.x(), northWest.y(), c.size.width() - southEast.x(), c.size.height() - southEast.y()});
        EXPECT_NEAR(slack, 0, 1e-6);
        EXPECT_NEAR(camera.centreLatitude(), c.latitude, 1e-9);
    }

    // The inspector's camera: 3000 m across the height of a 120-pixel map.
    MapCamera inspector;
    inspector.setViewSize({300, 120});
    inspector.setZoom(inspector.zoomForDistance(50.0, 3000));
    inspector.setCentre(50.0, 6.0);
    // 3000 m over 120 pixels is 25 m per pixel. The scale depends on the latitude of the centre,
    // so the centre is set to the latitude the zoom was worked out for.
    EXPECT_NEAR(inspector.metresPerPixel() * 120, 3000, 1.0);
}

TEST(MapCamera, MovesKeepTheWorldInView)
{
    // A drag moves the coordinate under the finger with it.
    MapCamera camera = cameraOver({1600, 1000}, 50, 10, 6);
    const QPointF before = camera.pointFor(48.85, 2.35);
    // Positive x moves the map to the right and negative y moves it up, so a place on it shifts by
    // exactly these amounts.
    camera.panBy({120, -40});
    const QPointF after = camera.pointFor(48.85, 2.35);
    EXPECT_NEAR(after.x() - before.x(), 120, 1e-6);
    EXPECT_NEAR(after.y() - before.y(), -40, 1e-6);

    // Zooming around a point keeps the coordinate under it.
    const QPointF cursor(1200, 300);
    const auto under = camera.coordinateAt(cursor);
    ASSERT_TRUE(under);
    // The steps are applied one after another to the same camera and compared with the coordinate
    // read before the first, so drift would add up and show.
    for (double delta : {1.0, -2.5, 0.25}) {
        camera.zoomAround(cursor, delta);
        const QPointF point = camera.pointFor(under->latitude, under->longitude);
        EXPECT_NEAR(point.x(), cursor.x(), 1e-6) << delta;
        EXPECT_NEAR(point.y(), cursor.y(), 1e-6) << delta;
    }

    // Neither the zoom nor the centre runs past the world's edges.
    camera.setZoom(-5);
    // The lower limit is where the world is as tall as the view: 256 × 2^zoom = 1000, a zoom of
    // about 1.97.
    EXPECT_NEAR(camera.zoom(), std::log2(1000.0 / 256), 1e-9);
    camera.setZoom(99);
    EXPECT_EQ(camera.zoom(), MapCamera::kMaximumZoom);
    camera.setZoom(3);
    // At zoom 3 the world is 2048 pixels wide and larger than the view both ways. A centre this
    // near the north-west corner would show space beyond the world, so it is pushed back until
    // that corner sits at (0, 0).
    camera.setCentre(89, -179);
    EXPECT_TRUE(camera.coordinateAt({0, 0}).has_value());
    EXPECT_NEAR(camera.pointFor(kMercatorMaxLatitude, -180).x(), 0, 1e-6);
    EXPECT_NEAR(camera.pointFor(kMercatorMaxLatitude, -180).y(), 0, 1e-6);
}

TEST(MapCamera, ScaleBarPicksRoundLengths)
{
    struct Case {
        double metresPerPixel;
        double metres;
        const char *text;
    };
    // The bar takes the longest round length that fits into 100 pixels. At 25 m per pixel there is
    // room for 2500 m, so it shows 2000 m and is 80 pixels long. At 99 m per pixel 9900 m would
    // fit, and the next round length below that is 5000 m.
    const Case cases[] = {
        {25, 2000, "2 km"},           {3, 200, "200 m"}, {0.5, 50, "50 m"}, {99, 5000, "5 km"},
        {50000, 5000000, "5.000 km"}, {1, 100, "100 m"},
    };
    for (const Case &c : cases) {
        const MapScaleBar bar = scaleBarFor(c.metresPerPixel, 100);
        EXPECT_DOUBLE_EQ(bar.metres, c.metres) << c.metresPerPixel;
        // The small allowance is for lengths that fill the bar exactly, such as 100 m at 1 m per
        // pixel.
        EXPECT_LE(bar.pixels, 100 + 1e-9);
        EXPECT_NEAR(bar.pixels, c.metres / c.metresPerPixel, 1e-9);
        EXPECT_EQ(bar.text().toStdString(), c.text);
    }
    // A scale of 0 would mean dividing by zero; the result is a bar without length.
    EXPECT_EQ(scaleBarFor(0, 100).pixels, 0);
}

}  // namespace orvalis::test
