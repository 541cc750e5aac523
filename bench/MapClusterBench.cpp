// Grouping 100,000 geotagged items into map clusters, as every read of the clusters does,
// against a bare pass over their coordinates; the top places of the same items; and the marker
// list following a pan across 2,000 clusters (only those in view get markers) against a bare
// filter of their centres, and the same pan with the markers' labels laid out at each step.

#include "BenchSupport.hpp"

#include "views/Map/MapCluster.hpp"
#include "views/Map/MapListModels.hpp"

#include <QGuiApplication>

#include <cmath>
#include <random>

using namespace orvalis;

int main(int argc, char **argv)
{
    // Label sizes need fonts, which need a platform; offscreen unless the caller chose one.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(36.0, 60.0);
    std::uniform_real_distribution<double> longitude(-9.0, 25.0);
    const QStringList towns{"Aachen", "Eupen", "Paris", "Berlin", "Köln", "Liège", "Gent", "Rom"};

    QList<ImageRecord> records;
    constexpr int itemCount = 100000;
    for (int i = 0; i < itemCount; ++i) {
        ImageRecord r;
        r.id = i + 1;
        r.filename = QStringLiteral("data/imported/IMG_%1.jpg").arg(i);
        r.latitude = latitude(random);
        r.longitude = longitude(random);
        if (i % 3 == 0)
            r.locationName = towns[i % towns.size()] + QStringLiteral(", Europa");
        records.append(r);
    }

    volatile double sink = 0;
    const double bare = bench::medianSeconds([&] {
        double sum = 0;
        for (const ImageRecord &r : records) {
            if (r.hasCoordinate())
                sum += *r.latitude + *r.longitude;
        }
        sink = sink + sum;
    });
    size_t clusterCount = 0;
    const double grouped = bench::medianSeconds([&] { clusterCount = MapClusters::clusters(records).size(); });
    bench::printRatio("clusters of 100,000 items (" + std::to_string(clusterCount) + " cells) vs bare pass", grouped,
                      bare);
    const double top = bench::medianSeconds([&] { sink = sink + MapClusters::topLocations(records).size(); });
    bench::printRatio("top places of 100,000 items vs bare pass", top, bare);

    // 2,000 clusters over Europe, a view of about a tenth of it panned across.
    QList<ImageRecord> spread;
    for (int i = 0; i < 2000; ++i) {
        ImageRecord r;
        r.id = i + 1;
        r.filename = QStringLiteral("data/x%1.jpg").arg(i);
        r.latitude = 36.0 + (i / 50) * 0.6;
        r.longitude = -9.0 + (i % 50) * 0.68;
        spread.append(r);
    }
    const std::vector<MapCluster> clusters = MapClusters::clusters(spread);
    MapMarkerModel markers;
    markers.setClusters(clusters);
    constexpr int steps = 200;
    const auto regionAt = [](int step) {
        const double west = -9.0 + 34.0 * step / steps * 0.7;
        return MapMarkerModel::Region{44.0, west, 52.0, west + 8.0};
    };
    int largestShown = 0;
    const double panned = bench::medianSeconds([&] {
        for (int step = 0; step < steps; ++step) {
            markers.setRegion(regionAt(step));
            largestShown = std::max(largestShown, markers.rowCount());
        }
    });
    const double filtered = bench::medianSeconds([&] {
        int inView = 0;
        for (int step = 0; step < steps; ++step) {
            const auto region = regionAt(step);
            for (const MapCluster &c : clusters)
                inView += region.contains(c.coordinate);
        }
        sink = sink + inView;
    });
    bench::printRatio("marker list over " + std::to_string(steps) + " pan steps, 2,000 clusters (at most " +
                          std::to_string(largestShown) + " markers) vs bare filter",
                      panned, filtered);

    // The same pan as the map reports it, with the labels laid out at each step.
    MapMarkerModel laidOut;
    laidOut.setClusters(clusters);
    const auto cameraAt = [](int step) {
        MapCamera camera;
        camera.setViewSize({1100, 760});
        camera.setZoom(camera.zoomForSpan(48.0, 8.0, 8.0));
        camera.setCentre(48.0, -5.0 + 34.0 * step / steps * 0.7);
        return camera;
    };
    const double withLabels = bench::medianSeconds([&] {
        for (int step = 0; step < steps; ++step)
            laidOut.setView(cameraAt(step), regionAt(step));
    });
    bench::printRatio("marker list with label layout over the same pan vs without", withLabels, panned);

    // Zooming in from the whole world, where every marker is in view, most of them on one pile.
    constexpr int zoomSteps = 50;
    const auto zoomedCamera = [](int step) {
        MapCamera camera;
        camera.setViewSize({1100, 760});
        camera.setZoom(camera.minimumZoom() + 3.0 * step / zoomSteps);
        camera.setCentre(48.0, 8.0);
        return camera;
    };
    const MapMarkerModel::Region world{-90, -180, 90, 180};
    MapMarkerModel zoomed;
    zoomed.setClusters(clusters);
    const double zoomingBare = bench::medianSeconds([&] {
        for (int step = 0; step < zoomSteps; ++step) {
            markers.setRegion(step % 2 ? world : MapMarkerModel::Region{-89, -179, 89, 179});
        }
    });
    const double zooming = bench::medianSeconds([&] {
        for (int step = 0; step < zoomSteps; ++step)
            zoomed.setView(zoomedCamera(step), world);
    });
    bench::printRatio("label layout over " + std::to_string(zoomSteps) + " zoom steps from the world, " +
                          std::to_string(zoomed.rowCount()) + " markers in view, vs marker list alone",
                      zooming, zoomingBare);
    return 0;
}
