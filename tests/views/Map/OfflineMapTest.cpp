// The map item offscreen over the real base layer (gmt-dcw and the gazetteer): colours at known
// places, markers and the city labels they cover, and the moves of mouse and wheel.

#include "platform/BaseMapData.hpp"
#include "views/Map/MapBaseLayer.hpp"
#include "views/Map/MapTileRenderer.hpp"
#include "views/Map/OfflineMap.hpp"

#include "testing/QuickItems.hpp"
#include "testing/SharedBaseMap.hpp"
#include "testing/WaitUntil.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvalis::test {

namespace {

QString folderFor(const QString &name)
{
    const QString folder = QDir::currentPath() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

const char *kPage = R"(
import QtQuick
import Orvalis

Rectangle {
    width: 1600
    height: 1000
    color: "#202020"
    OfflineMap {
        id: map
        objectName: "map"
        anchors.fill: parent
        Component.onCompleted: setRegion(50, 10, 26, 38)
        MapAnnotation {
            objectName: "marker"
            latitude: 41.9028
            longitude: 12.4964
            width: 16
            height: 16
            Rectangle { anchors.fill: parent; radius: 8; color: "#ff2020"; border.color: "white"; border.width: 2 }
        }
        MapScaleBarView {
            map: map
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 12
        }
    }
}
)";

struct MapPage {
    std::unique_ptr<QQuickView> view;
    OfflineMap *map = nullptr;
    QQuickItem *marker = nullptr;
};

MapPage showPage()
{
    useSharedBaseMap();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    MapPage page;
    page.view = std::make_unique<QQuickView>();
    page.view->engine()->addImportPath(QStringLiteral("qrc:/"));
    page.view->setResizeMode(QQuickView::SizeRootObjectToView);
    static QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("MapPage.qml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(kPage) < 0) {
        ADD_FAILURE() << "page not written";
        return page;
    }
    file.close();
    page.view->setSource(QUrl::fromLocalFile(file.fileName()));
    QQuickItem *root = page.view->rootObject();
    if (!root) {
        ADD_FAILURE() << "page not loaded";
        return page;
    }
    page.view->resize(1600, 1000);
    page.view->show();
    page.map = qobject_cast<OfflineMap *>(findItem(root, QStringLiteral("map")));
    page.marker = findItem(root, QStringLiteral("marker"));
    return page;
}

bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QPoint pixelOf(const OfflineMap &map, double latitude, double longitude)
{
    return map.pointFor(latitude, longitude).toPoint();
}

}  // namespace

TEST(OfflineMap, ShowsEuropeWithBordersNamesAndAMarker)
{
    MapPage page = showPage();
    ASSERT_TRUE(page.map);
    ASSERT_TRUE(waitUntil([&] { return !page.map->isRendering(); })) << "tiles never finished";
    QTest::qWait(50);
    const QImage shot = page.view->grabWindow();
    ASSERT_FALSE(shot.isNull());
    shot.save(folderFor(QStringLiteral("artifacts/map")) + "/europe.png");

    struct Place {
        const char *name;
        double latitude, longitude;
        QColor colour;
    };
    const Place places[] = {
        {"Madrid (land)", 40.0, -3.0, MapStyle::land},  // just beside the city's label
        {"North Sea", 56.0, 3.0, MapStyle::water},      {"Bay of Biscay", 45.5, -4.0, MapStyle::water},
        {"Bavaria (land)", 48.9, 11.0, MapStyle::land}, {"Baltic Sea", 55.5, 17.5, MapStyle::water},
    };
    for (const Place &place : places) {
        const QColor found = shot.pixelColor(pixelOf(*page.map, place.latitude, place.longitude));
        EXPECT_TRUE(near(found, place.colour)) << place.name << ": " << found.name().toStdString();
    }

    // The German-Polish border (the Oder at 52.3° N runs near 14.6° E): along the row a pixel
    // clearly darker than land lies between the two countries' land.
    const QPoint west = pixelOf(*page.map, 52.3, 14.3), east = pixelOf(*page.map, 52.3, 14.9);
    EXPECT_TRUE(near(shot.pixelColor(west), MapStyle::land));
    EXPECT_TRUE(near(shot.pixelColor(east), MapStyle::land));
    bool border = false;
    for (int x = west.x(); x <= east.x(); ++x)
        border = border || shot.pixelColor(x, west.y()).lightness() < MapStyle::land.lightness() - 40;
    EXPECT_TRUE(border);

    // A city name beside Paris's dot: dark label pixels right of the dot.
    const QPoint paris = pixelOf(*page.map, 48.8566, 2.3522);
    int dark = 0;
    for (int x = paris.x() + 6; x < paris.x() + 40; ++x)
        for (int y = paris.y() - 6; y <= paris.y() + 6; ++y)
            dark += shot.pixelColor(x, y).lightness() < 110 ? 1 : 0;
    EXPECT_GT(dark, 10) << "no label beside Paris";

    // The marker sits centred on Rome.
    ASSERT_TRUE(page.marker);
    const QPoint rome = pixelOf(*page.map, 41.9028, 12.4964);
    EXPECT_TRUE(near(shot.pixelColor(rome), QColor(0xff, 0x20, 0x20)));
    EXPECT_NEAR(page.marker->x() + 8, page.map->pointFor(41.9028, 12.4964).x(), 1e-6);

    // It covers Rome's dot, so the city's name is left out whole: no part of it shows beside the
    // marker. Every name shown lies clear of the marker.
    int romeDark = 0;
    for (int x = rome.x() + 9; x < rome.x() + 40; ++x)
        for (int y = rome.y() - 6; y <= rome.y() + 6; ++y)
            romeDark += shot.pixelColor(x, y).lightness() < 110 ? 1 : 0;
    EXPECT_EQ(romeDark, 0) << "a piece of Rome's name beside the marker";
    QStringList names;
    const QRectF marker(page.marker->position(), page.marker->size());
    for (const OfflineMap::ShownCityLabel &label : page.map->shownCityLabelsForTesting()) {
        names.append(label.name);
        EXPECT_FALSE(label.box.intersects(marker)) << label.name.toStdString();
    }
    EXPECT_TRUE(names.contains("Paris"));
    EXPECT_FALSE(names.contains("Rom"));
}

// A city label shows whole or not at all: one that something covers in part is left out, and
// only labels reaching the view are drawn.
TEST(MapCityLabels, ALabelShowsWholeOrNotAtAll)
{
    const std::vector<MapLabel> labels{
        {0, QRectF(100, 100, 60, 14)},  // drawn with its halo at 206, 206, 128 × 36 in the view
        {1, QRectF(300, 100, 60, 14)},
        {2, QRectF(-100, 100, 60, 14)},  // left of the view
    };
    const QPointF offset(10, 10);
    const QRectF view(0, 0, 800, 600);
    const struct {
        const char *name;
        std::vector<QRectF> keepClear;
        std::vector<size_t> shown;
    } cases[] = {
        {"nothing over them", {}, {0, 1}},
        {"a marker over the end of a name", {QRectF(320, 215, 40, 40)}, {1}},
        {"a marker over a dot", {QRectF(600, 200, 20, 20)}, {0}},
        {"a marker just clear of the halo", {QRectF(210, 243, 40, 40)}, {0, 1}},
        {"a marker over both", {QRectF(200, 200, 500, 10)}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> shown;
        for (const MapLabelInView &label : mapLabelsInView(labels, 2, offset, view, c.keepClear))
            shown.push_back(label.label);
        EXPECT_EQ(shown, c.shown);
    }
    // Each where it is drawn, its corner on a whole pixel.
    const std::vector<MapLabelInView> shown = mapLabelsInView(labels, 2.01, offset, view, {});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].box, QRectF(207, 207, 64 * 2.01, 18 * 2.01));
}

TEST(OfflineMap, AnnotationsFollowPanAndZoom)
{
    MapPage page = showPage();
    ASSERT_TRUE(page.map && page.marker);
    struct Step {
        const char *name;
        std::function<void(OfflineMap &)> move;
    };
    const Step steps[] = {
        {"centre", [](OfflineMap &map) { map.setCentre(45, 5); }},
        {"zoom", [](OfflineMap &map) { map.setZoomLevel(9.5); }},
        {"region", [](OfflineMap &map) { map.setRegion(41.9, 12.5, 0.06, 0.06); }},
        {"distance", [](OfflineMap &map) { map.setCamera(41.9, 12.5, 3000); }},
    };
    for (const Step &step : steps) {
        step.move(*page.map);
        const QPointF expected = page.map->pointFor(41.9028, 12.4964) - QPointF(8, 8);
        EXPECT_NEAR(page.marker->x(), expected.x(), 1e-6) << step.name;
        EXPECT_NEAR(page.marker->y(), expected.y(), 1e-6) << step.name;
    }
    // The anchor point decides which point of the marker sits on the coordinate.
    page.marker->setProperty("anchorPoint", QPointF(0.5, 1.0));
    const QPointF tip = page.map->pointFor(41.9028, 12.4964);
    EXPECT_NEAR(page.marker->y() + 16, tip.y(), 1e-6);
}

TEST(OfflineMap, MouseAndWheelMoveTheCamera)
{
    MapPage page = showPage();
    ASSERT_TRUE(page.map);
    OfflineMap &map = *page.map;
    map.setRegion(50, 10, 10, 10);
    QQuickWindow *window = page.view.get();

    // A drag carries the coordinate under the mouse along.
    const QPoint start(800, 500);
    const QVariant grabbed = map.coordinateAt(start);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(window, start + QPoint(20 * i, 10 * i));
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(200, 100));
    const MapCoordinate at = grabbed.value<MapCoordinate>();
    const QPointF moved = map.pointFor(at.latitude, at.longitude);
    EXPECT_NEAR(moved.x(), 1000, 1.5);
    EXPECT_NEAR(moved.y(), 600, 1.5);

    // A click reports the coordinate under it.
    QSignalSpy clicks(&map, &OfflineMap::clicked);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(400, 300));
    ASSERT_EQ(clicks.size(), 1);
    const MapCoordinate clicked = clicks.at(0).at(1).value<MapCoordinate>();
    const QPointF back = map.pointFor(clicked.latitude, clicked.longitude);
    EXPECT_NEAR(back.x(), 400, 1e-6);
    EXPECT_NEAR(back.y(), 300, 1e-6);

    // The wheel zooms around the cursor.
    const double zoom = map.zoomLevel();
    const QPoint cursor(1200, 250);
    const MapCoordinate under = map.coordinateAt(cursor).value<MapCoordinate>();
    QWheelEvent wheel(cursor, window->mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    EXPECT_NEAR(map.zoomLevel(), zoom + 1, 1e-9);
    const QPointF kept = map.pointFor(under.latitude, under.longitude);
    EXPECT_NEAR(kept.x(), cursor.x(), 1e-6);
    EXPECT_NEAR(kept.y(), cursor.y(), 1e-6);

    // A double click zooms in by one level around the point, animated.
    const double before = map.zoomLevel();
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(800, 500));
    EXPECT_TRUE(waitUntil([&] { return std::abs(map.zoomLevel() - (before + 1)) < 1e-9; }));

    // Far out, a click beside the world has no coordinate.
    map.setZoomLevel(0);
    clicks.clear();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(100, 500));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_FALSE(clicks.at(0).at(1).isValid());
    EXPECT_FALSE(map.coordinateAt(QPointF(1590, 500)).isValid());
}

TEST(OfflineMap, AnimatedRegionEndsOnItsTarget)
{
    MapPage page = showPage();
    ASSERT_TRUE(page.map);
    OfflineMap &map = *page.map;
    map.setRegion(50, 10, 20, 20);
    map.setRegion(48.8566, 2.3522, 0.1, 0.1, 300);
    EXPECT_GT(std::abs(map.latitude() - 48.8566), 0.5) << "jumped instead of moving";
    ASSERT_TRUE(waitUntil([&] { return std::abs(map.latitude() - 48.8566) < 1e-9; }));
    EXPECT_NEAR(map.longitude(), 2.3522, 1e-9);
    const QPointF corner = map.pointFor(48.8566 + 0.05, 2.3522 - 0.05);
    EXPECT_GE(corner.y(), -1e-6);
    EXPECT_NEAR(corner.y(), 0, 1e-6);  // the height limits a square span in a wide view
}

}  // namespace orvalis::test
