// The map screen offscreen over a library with photos across Europe: markers only for the
// clusters in view, a marker's click opening the panel with its cards, the geotagging banner,
// and marker labels and city names that never lie on a marker. Screenshots go to artifacts/Map.

#include "views/Gallery/ThumbnailImageProvider.hpp"
#include "views/Map/MapClusterViewModel.hpp"
#include "views/Map/OfflineMap.hpp"

#include "testing/GeotaggedCities.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/LayoutChecks.hpp"
#include "testing/ScreenHarness.hpp"
#include "testing/SharedBaseMap.hpp"

#include <QTest>

namespace orvalis::test {
namespace {

class MapScreen : public JobsLibrary {
protected:
    MapScreen() { useSharedBaseMap(); }
    ~MapScreen() override { drainPendingTasks(); }

    void photoAt(const QString &name, double latitude, double longitude, const QString &place, QColor colour)
    {
        ImageRecord r = addPhoto(name, 96, 72, colour);
        r.latitude = latitude;
        r.longitude = longitude;
        r.locationName = place;
        state.database()->updateImage(r);
    }
    void europe()
    {
        const std::vector<std::tuple<QString, double, double, int, QColor>> places{
            {"Aachen, Nordrhein-Westfalen, Deutschland", 50.7753, 6.0839, 5, Qt::darkCyan},
            {"Paris, Île-de-France, Frankreich", 48.8566, 2.3522, 3, Qt::darkRed},
            {"Berlin, Deutschland", 52.52, 13.405, 2, Qt::darkGreen},
            {"Madrid, Spanien", 40.4168, -3.7038, 1, Qt::darkYellow},
            {"Rom, Latium, Italien", 41.9028, 12.4964, 4, Qt::darkMagenta},
            {"Stockholm, Schweden", 59.3293, 18.0686, 1, Qt::darkBlue},
        };
        for (const auto &[place, latitude, longitude, count, colour] : places) {
            for (int i = 0; i < count; ++i)
                photoAt(place.section(',', 0, 0) + QString::number(i) + ".jpg", latitude + i * 0.001, longitude, place,
                        colour);
        }
    }
    std::unique_ptr<ScreenHarness> open(QSize size = {1350, 850})
    {
        auto screen = std::make_unique<ScreenHarness>(state, QStringLiteral("Map/MapClusterView.qml"), size);
        registerThumbnailProvider(*screen->view->engine(), state);
        return screen;
    }
    static MapClusterViewModel *viewModelOf(ScreenHarness &screen)
    {
        return screen.root->property("viewModel").value<MapClusterViewModel *>();
    }
    static QList<QQuickItem *> shown(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        if (!root)
            return found;
        if (root->objectName() == name && root->isVisible())
            found.append(root);
        for (QQuickItem *child : root->childItems())
            found.append(shown(child, name));
        return found;
    }
    template <size_t N> void photosAt(const CityPhoto (&places)[N])
    {
        int n = 0;
        for (const CityPhoto &city : places) {
            const QString place = QString::fromUtf8(city.place);
            photoAt(place.isEmpty() ? QStringLiteral("astronaut.jpg") : QStringLiteral("c%1.jpg").arg(n), city.latitude,
                    city.longitude, place, QColor::fromHsv(n * 15 % 360, 200, 200));
            ++n;
        }
    }
    // Once the map has drawn its tiles: no marker label shown lies on another marker's label,
    // picture or badge, and no city name on any of them.
    static ::testing::AssertionResult labelsLieFree(ScreenHarness &screen, int leastShown)
    {
        // A frame first, which asks for what the view needs.
        screen.view->grabWindow();
        auto *map = qobject_cast<OfflineMap *>(screen.item("clusterMap"));
        if (!map || !screen.waitFor([&] { return !map->isRendering(); }))
            return ::testing::AssertionFailure() << "the map was not drawn";
        screen.view->grabWindow();
        const QList<QQuickItem *> markers = shown(screen.root, "clusterAnnotation");
        std::vector<std::vector<QRectF>> parts;
        for (QQuickItem *marker : markers) {
            std::vector<QRectF> boxes;
            for (const char *part : {"markerBorder", "markerBadge", "markerLabel"}) {
                for (QQuickItem *item : shown(marker, QString::fromLatin1(part)))
                    boxes.push_back(sceneRect(item));
            }
            parts.push_back(boxes);
        }
        int labels = 0;
        for (qsizetype a = 0; a < markers.size(); ++a) {
            const QList<QQuickItem *> label = shown(markers[a], "markerLabel");
            if (label.isEmpty())
                continue;
            ++labels;
            const QRectF box = sceneRect(label.front());
            for (qsizetype b = 0; b < markers.size(); ++b) {
                for (const QRectF &part : parts[size_t(b)]) {
                    if (b != a && box.intersects(part))
                        return ::testing::AssertionFailure()
                               << "the label "
                               << label.front()->childItems().value(0)->property("text").toString().toStdString()
                               << " lies on another marker at " << box.x() << "," << box.y();
                }
            }
        }
        if (labels < leastShown)
            return ::testing::AssertionFailure() << "only " << labels << " labels shown";
        if (map->shownCityLabelsForTesting().empty())
            return ::testing::AssertionFailure() << "no city names shown";
        for (const OfflineMap::ShownCityLabel &city : map->shownCityLabelsForTesting()) {
            const QRectF box = map->mapRectToScene(city.box);
            for (const std::vector<QRectF> &boxes : parts) {
                for (const QRectF &part : boxes) {
                    if (box.intersects(part))
                        return ::testing::AssertionFailure()
                               << city.name.toStdString() << " lies under a marker at " << box.x() << "," << box.y();
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(MapScreen, ShowsClustersOverEuropeAndOpensThePanelOfAClickedMarker)
{
    europe();
    auto screen = open();
    MapClusterViewModel *vm = viewModelOf(*screen);
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == 16; }));
    EXPECT_EQ(screen->item("countText")->property("text").toString(), "16 Bilder");
    ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "topPlaceButton").size() == 6; }));

    // The whole of Europe: every cluster has its marker.
    QMetaObject::invokeMethod(screen->item("clusterMap"), "setRegion", Q_ARG(double, 50.0), Q_ARG(double, 8.0),
                              Q_ARG(double, 24.0), Q_ARG(double, 34.0), Q_ARG(int, 0));
    ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 6; }));
    ASSERT_TRUE(screen->waitFor([&] { return !screen->item("clusterMap")->property("rendering").toBool(); }));
    screen->screenshot("Map", "europe.png");

    // Close to Aachen: the far clusters have no markers.
    QMetaObject::invokeMethod(screen->item("clusterMap"), "setRegion", Q_ARG(double, 50.7753), Q_ARG(double, 6.0839),
                              Q_ARG(double, 1.0), Q_ARG(double, 1.0), Q_ARG(int, 0));
    ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 1; }));
    QQuickItem *marker = shown(screen->root, "clusterAnnotation").front();
    QTest::mouseClick(screen->view.get(), Qt::LeftButton, {},
                      marker->mapToScene(QPointF(marker->width() / 2, 10)).toPoint());
    ASSERT_TRUE(screen->waitFor([&] { return vm->hasSelectedCluster(); }));
    EXPECT_EQ(vm->selectedClusterTitle(), "Aachen, Nordrhein-Westfalen, Deutschland");
    ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "mapImageCard").size() == 5; }));
    EXPECT_EQ(screen->item("panelCount")->property("text").toString(), "5 Bilder an diesem Standort");

    vm->toggleManualGeotaggingMode();
    vm->mapClicked(50.5, 6.4);
    ASSERT_TRUE(screen->waitFor([&] { return !vm->isReverseGeocodingDrop(); }));
    screen->screenshot("Map", "aachen-panel-and-pin.png");
}

// Photos in twelve cells, Tokyo first: at world zoom most of them lie on one pile over Europe
// (where no label finds room off the pictures), at 100 km around Berlin two markers lie almost
// on each other (and share a label).
TEST_F(MapScreen, NoLabelLiesOnAnotherAtWorldZoomOrAroundBerlin)
{
    photosAt(kTokyoAndElevenInEurope);
    for (const QSize size : {QSize(900, 550), QSize(1350, 850), QSize(1600, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        auto screen = open(size);
        MapClusterViewModel *vm = viewModelOf(*screen);
        ASSERT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == 12; }));
        QQuickItem *map = screen->item("clusterMap");
        QMetaObject::invokeMethod(map, "setRegion", Q_ARG(double, 30.0), Q_ARG(double, 40.0), Q_ARG(double, 170.0),
                                  Q_ARG(double, 360.0), Q_ARG(int, 0));
        ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 12; }));
        EXPECT_TRUE(labelsLieFree(*screen, 1)) << "Tokyo's at least";
        screen->screenshot("Map", QStringLiteral("labels-world-%1.png").arg(size.width()));

        QMetaObject::invokeMethod(map, "setCamera", Q_ARG(double, 52.52), Q_ARG(double, 13.4), Q_ARG(double, 100000.0),
                                  Q_ARG(int, 0));
        ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 2; }));
        EXPECT_TRUE(labelsLieFree(*screen, 1)) << "the two share one";
        screen->screenshot("Map", QStringLiteral("labels-berlin-%1.png").arg(size.width()));
    }
}

// Many places close together over Germany, at 1,000 km (where the cities' names and the markers
// crowd each other) and closer in, with a marker selected too.
TEST_F(MapScreen, CrowdedMarkersLeaveTheirLabelsAndTheCityNamesWhole)
{
    photosAt(kCloseTogetherInGermany);
    const struct {
        const char *name;
        double latitude, longitude, distance;
    } views[] = {
        {"Germany, 1,000 km", 51.2, 10.4, 1000000},
        {"the Ruhr and the Rhine, 100 km", 51.2, 7.0, 100000},
        {"Rhine and Main, 100 km", 50.05, 8.5, 100000},
    };
    for (const QSize size : {QSize(900, 550), QSize(1350, 850), QSize(1600, 1000)}) {
        auto screen = open(size);
        MapClusterViewModel *vm = viewModelOf(*screen);
        ASSERT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == int(std::size(kCloseTogetherInGermany)); }));
        QQuickItem *map = screen->item("clusterMap");
        for (const auto &view : views) {
            SCOPED_TRACE(std::string(view.name) + " at " + std::to_string(size.width()));
            QMetaObject::invokeMethod(map, "setCamera", Q_ARG(double, view.latitude), Q_ARG(double, view.longitude),
                                      Q_ARG(double, view.distance), Q_ARG(int, 0));
            ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() >= 2; }));
            EXPECT_TRUE(labelsLieFree(*screen, 1));
            screen->screenshot("Map", QStringLiteral("crowded-%1-%2.png").arg(view.distance).arg(size.width()));
        }
        // The astronaut's marker selected at 1,000 km: larger, on top, and the others make way.
        QMetaObject::invokeMethod(map, "setCamera", Q_ARG(double, 51.2), Q_ARG(double, 10.4), Q_ARG(double, 1000000.0),
                                  Q_ARG(int, 0));
        const std::vector<MapCluster> clusters = vm->clusters();
        const auto astronaut =
            std::find_if(clusters.begin(), clusters.end(), [](const MapCluster &c) { return c.title == "astronaut"; });
        ASSERT_NE(astronaut, clusters.end());
        vm->selectCluster(astronaut->id);
        ASSERT_TRUE(screen->waitFor([&] { return vm->hasSelectedCluster(); }));
        QTest::qWait(400);  // the marker's growth
        EXPECT_TRUE(labelsLieFree(*screen, 1)) << "with the astronaut selected";
    }
}

// The map area between the side panes: every control of a cluster's panel lies inside it and
// the close button answers a click. Sizes: the least width the window leaves the map (as with
// the sidebar dragged wide beside the inspector), then the 900 × 550, 1350 × 850 and
// 1600 × 1000 windows, each with the inspector and without it. Last, an open panel whose map
// area narrows from the widest to the least (a side pane dragged wider), then a screen lower
// than the panel.
TEST_F(MapScreen, EveryControlOfTheClusterPanelLiesInsideTheMapArea)
{
    europe();
    const auto panelFits = [](ScreenHarness &screen) {
        QTest::qWait(50);
        QQuickItem *panel = screen.item("clusterPanel");
        EXPECT_TRUE(liesInside(panel, screen.root));
        for (const char *name :
             {"panelTitle", "panelCount", "smartAlbumButton", "showInGalleryButton", "closePanelButton", "cardStrip"})
            EXPECT_TRUE(liesInside(screen.item(name), panel)) << name;
    };
    const auto openPanel = [&](QSize size) {
        auto screen = open(size);
        MapClusterViewModel *vm = viewModelOf(*screen);
        EXPECT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == 16; }));
        vm->selectCluster(vm->clusters().front().id);
        EXPECT_TRUE(screen->waitFor([&] { return !shown(screen->root, "mapImageCard").empty(); }));
        return screen;
    };
    for (const QSize size : {QSize(300, 494), QSize(426, 494), QSize(698, 494), QSize(836, 794), QSize(1118, 794),
                             QSize(1086, 944), QSize(1368, 944)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        auto screen = openPanel(size);
        panelFits(*screen);
        screen->screenshot("Map", QStringLiteral("panel-%1x%2.png").arg(size.width()).arg(size.height()));

        QQuickItem *close = screen->item("closePanelButton");
        QTest::mouseClick(screen->view.get(), Qt::LeftButton, {},
                          close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
        EXPECT_TRUE(screen->waitFor([&] { return !viewModelOf(*screen)->hasSelectedCluster(); }));
    }

    auto screen = openPanel({1368, 944});
    for (const int width : {698, 426, 326, 300}) {
        SCOPED_TRACE("narrowed to " + std::to_string(width));
        screen->view->resize(width, 494);
        panelFits(*screen);
    }

    // Lower than the panel: it keeps within the screen, its header in view, and scrolls down
    // to the strip.
    screen->view->resize(426, 200);
    QTest::qWait(50);
    QQuickItem *panel = screen->item("clusterPanel");
    EXPECT_TRUE(liesInside(panel, screen->root));
    EXPECT_TRUE(liesInside(screen->item("closePanelButton"), panel));
    EXPECT_TRUE(liesInside(screen->item("showInGalleryButton"), panel));
    QQuickItem *scroller = screen->item("panelScroller");
    ASSERT_TRUE(scroller->property("interactive").toBool());
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    QTest::qWait(50);
    EXPECT_TRUE(liesInside(screen->item("cardStrip"), panel));
}

TEST_F(MapScreen, FitsTheSmallestWindow)
{
    europe();
    auto screen = open({900, 550});
    MapClusterViewModel *vm = viewModelOf(*screen);
    ASSERT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == 16; }));
    vm->selectCluster(vm->clusters().front().id);
    vm->toggleManualGeotaggingMode();
    QTest::qWait(100);
    QQuickItem *toolbar = screen->item("mapToolbar");
    EXPECT_LE(toolbar->mapToScene(QPointF(toolbar->width(), 0)).x(), 900.0);
    screen->screenshot("Map", "small-window.png");
}

}  // namespace
}  // namespace orvalis::test
