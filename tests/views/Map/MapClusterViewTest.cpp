// The map screen offscreen over a library with photos across Europe: markers only for the
// clusters in view, a marker's click opening the panel with its cards, and the geotagging
// banner. Screenshots go to artifacts/Map.

#include "views/Gallery/ThumbnailImageProvider.hpp"
#include "views/Map/MapClusterViewModel.hpp"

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

// Photos in twelve cells, Tokyo first: at world zoom most of them lie on one pile over Europe,
// at 100 km around Berlin two markers lie almost on each other (and share a label). No label
// shown lies on another or under the picture of a marker stacked above its own.
TEST_F(MapScreen, NoLabelLiesOnAnotherAtWorldZoomOrAroundBerlin)
{
    int n = 0;
    for (const CityPhoto &city : kTokyoAndElevenInEurope) {
        photoAt(QStringLiteral("c%1.jpg").arg(n), city.latitude, city.longitude, QString::fromUtf8(city.place),
                QColor::fromHsv(n * 30, 200, 200));
        ++n;
    }
    const auto labelsLieFree = [&](ScreenHarness &screen, int leastShown) -> ::testing::AssertionResult {
        const QList<QQuickItem *> markers = shown(screen.root, "clusterAnnotation");
        int labels = 0;
        for (QQuickItem *a : markers) {
            const QList<QQuickItem *> label = shown(a, "markerLabel");
            if (label.isEmpty())
                continue;
            ++labels;
            const QRectF box = sceneRect(label.front());
            for (QQuickItem *b : markers) {
                if (b == a)
                    continue;
                const QList<QQuickItem *> other = shown(b, "markerLabel");
                if (!other.isEmpty() && box.intersects(sceneRect(other.front())))
                    return ::testing::AssertionFailure() << "two labels overlap at " << box.x() << "," << box.y();
                if (b->z() > a->z() && box.intersects(sceneRect(shown(b, "markerBorder").front())))
                    return ::testing::AssertionFailure() << "a label lies under a picture at " << box.x() << ","
                                                         << box.y();
            }
        }
        if (labels < leastShown)
            return ::testing::AssertionFailure() << "only " << labels << " labels shown";
        return ::testing::AssertionSuccess();
    };
    for (const QSize size : {QSize(900, 550), QSize(1350, 850), QSize(1600, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        auto screen = open(size);
        MapClusterViewModel *vm = viewModelOf(*screen);
        ASSERT_TRUE(screen->waitFor([&] { return vm->geolocatedCount() == 12; }));
        QQuickItem *map = screen->item("clusterMap");
        QMetaObject::invokeMethod(map, "setRegion", Q_ARG(double, 30.0), Q_ARG(double, 40.0), Q_ARG(double, 170.0),
                                  Q_ARG(double, 360.0), Q_ARG(int, 0));
        ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 12; }));
        QTest::qWait(100);
        EXPECT_TRUE(labelsLieFree(*screen, 2));
        screen->screenshot("Map", QStringLiteral("labels-world-%1.png").arg(size.width()));

        QMetaObject::invokeMethod(map, "setCamera", Q_ARG(double, 52.52), Q_ARG(double, 13.4), Q_ARG(double, 100000.0),
                                  Q_ARG(int, 0));
        ASSERT_TRUE(screen->waitFor([&] { return shown(screen->root, "clusterAnnotation").size() == 2; }));
        QTest::qWait(100);
        EXPECT_TRUE(labelsLieFree(*screen, 1)) << "the two share one";
        screen->screenshot("Map", QStringLiteral("labels-berlin-%1.png").arg(size.width()));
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
