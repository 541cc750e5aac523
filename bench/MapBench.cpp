// The map item at 1600 × 1000 with every base layer: the base layer's start-up (conversion of
// the outlines, then the cached load), memory, the frame time while panning and zooming across
// Europe against the same number of bare image nodes moved the same way, and how long a zoom
// step shows scaled stand-ins before its own tiles arrive.
// The renderer is the software one unless ORVALIS_BENCH_OPENGL=1 (run that under Xvfb).

#include "BenchSupport.hpp"
#include "FrameTiming.hpp"
#include "testing/ProcessMemory.hpp"

#include "platform/BaseMapData.hpp"
#include "views/Map/MapBaseLayer.hpp"
#include "views/Map/OfflineMap.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QSGImageNode>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)

using namespace orvalis;

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The baseline: as many image nodes of one texture as the map showed, laid out as tiles.
class BareTiles : public QQuickItem {
public:
    int count = 0;
    QPointF offset;
    double scale = 1;

    BareTiles() { setFlag(ItemHasContents); }

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        if (!old) {
            old = new QSGNode;
            QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(0xaa, 0xd3, 0xdf));
            texture_ = window()->createTextureFromImage(image);
            for (int i = 0; i < count; ++i) {
                QSGImageNode *node = window()->createImageNode();
                node->setTexture(texture_);
                node->setOwnsTexture(i == 0);
                old->appendChildNode(node);
            }
        }
        const int columns = int(std::ceil(std::sqrt(count * 1.6)));
        int i = 0;
        for (QSGNode *child = old->firstChild(); child; child = child->nextSibling(), ++i) {
            auto *node = static_cast<QSGImageNode *>(child);
            const double side = 256 * scale;
            node->setRect(QRectF(offset.x() + (i % columns) * side, offset.y() + (i / columns) * side, side, side));
            node->setSourceRect(QRectF(0, 0, 256, 256));
        }
        return old;
    }

private:
    QSGTexture *texture_ = nullptr;
};

struct FrameTimes {
    double median = 0;
    double slowTenth = 0;  // the 90th percentile
};

// Time from a change to the frame that shows it; a frame showing stand-in tiles counts too.
template <typename Move> FrameTimes frameSeconds(QQuickView &view, int frames, Move move)
{
    const std::vector<double> times = bench::sortedFrameSeconds(view, frames, move);
    return {bench::percentile(times, 0.5), bench::percentile(times, 0.9)};
}

double peakMegabytes() { return double(std::max<int64_t>(0, test::statusKilobytes("VmHWM:"))) / 1024.0; }

}  // namespace

int main(int argc, char **argv)
{
    // The conversion runs in a process of its own, so the memory it leaves behind in the heap is
    // not counted against the cached start.
    if (argc == 3 && qstrcmp(argv[1], "--convert") == 0) {
        QCoreApplication app(argc, argv);
        QElapsedTimer timer;
        timer.start();
        std::shared_ptr<const MapLayerData> converted =
            loadMapLayerData(defaultDcwPath(), QString::fromLocal8Bit(argv[2]));
        std::printf("%.0f %.0f\n", timer.nsecsElapsed() / 1e6, peakMegabytes());
        return converted->geometry().bands.empty() ? 1 : 0;
    }

    const bool opengl = qgetenv("ORVALIS_BENCH_OPENGL") == "1";
    if (!opengl)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    // Start-up of the base layer.
    QTemporaryDir cacheFolder;
    const QString cache = cacheFolder.filePath(QStringLiteral("basemap.bin"));
    QProcess conversion;
    conversion.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--convert"), cache});
    conversion.waitForFinished(600000);
    const QList<QByteArray> converted = conversion.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (conversion.exitCode() != 0 || converted.size() != 2) {
        std::printf("conversion failed\n");
        return 1;
    }
    const double before = residentMegabytes();
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<const MapLayerData> cached = loadMapLayerData(defaultDcwPath(), cache);
    const double cachedMs = timer.nsecsElapsed() / 1e6;
    const double afterLoad = residentMegabytes();
    std::printf("base layer: first start (conversion) %.0f ms (peak resident %.0f MB), later starts (cache of %.1f MB) "
                "%.0f ms  %s\n",
                converted[0].toDouble(), converted[1].toDouble(), QFileInfo(cache).size() / 1048576.0, cachedMs,
                bench::loadNote().c_str());
    std::printf("base layer: %zu points in %zu bands, %zu cities; resident %.0f MB -> %.0f MB after the cached load\n",
                cached->geometry().pointCount(), cached->geometry().bands.size(), cached->cities().size(), before,
                afterLoad);
    cached.reset();
    MapBaseLayer::setSourcesForTesting(defaultDcwPath(), cache);

    QQuickView view;
    view.resize(1600, 1000);
    auto *map = new OfflineMap;
    map->setParentItem(view.contentItem());
    map->setSize(QSizeF(1600, 1000));
    view.show();
    map->setRegion(50, 10, 26, 38);
    while (map->isRendering())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("map: resident %.0f MB with Europe drawn\n", residentMegabytes());

    // Pan from Lisbon to Moscow and zoom in and out along the way.
    constexpr int frames = 240;
    auto mapMove = [&](int i) {
        const double t = double(i) / frames;
        map->setCentre(38.7 + (55.8 - 38.7) * t, -9.1 + (37.6 + 9.1) * t);
        map->setZoomLevel(4.5 + 2.0 * std::sin(t * 6.283));
    };
    const FrameTimes mapFrame = frameSeconds(view, frames, mapMove);
    const int nodes = map->shownTileCountForTesting();
    std::printf("map: resident %.0f MB after the run\n", residentMegabytes());

    // Zoom steps onto places the run did not show: how long the scaled stand-ins stay.
    struct Step {
        double latitude, longitude;
        int zoom;
    };
    const Step steps[] = {{59.9, 10.7, 6},   {59.9, 10.7, 7},   {37.98, 23.7, 6}, {37.98, 23.7, 7},
                          {53.35, -6.26, 7}, {53.35, -6.26, 8}, {41.0, 28.97, 7}, {41.0, 28.97, 8}};
    std::vector<double> sharp;
    for (const Step &step : steps) {
        // Done with the first frame drawn once every tile of the view is there.
        bool sharpFrame = false;
        const QMetaObject::Connection connection = QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
            sharpFrame = sharpFrame || !map->isRendering();
        });
        timer.restart();
        map->setCentre(step.latitude, step.longitude);
        map->setZoomLevel(step.zoom);
        while (!sharpFrame && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QObject::disconnect(connection);

        sharp.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(sharp.begin(), sharp.end());

    QQuickView bareView;
    bareView.resize(1600, 1000);
    auto *bare = new BareTiles;
    bare->count = std::max(nodes, 1);
    bare->setParentItem(bareView.contentItem());
    bare->setSize(QSizeF(1600, 1000));
    bareView.show();
    QCoreApplication::processEvents();
    const FrameTimes bareFrame = frameSeconds(bareView, frames, [&](int i) {
        bare->offset = QPointF(-(i % 256), -(i % 128));
        bare->scale = 1 + 0.4 * std::sin(i / 40.0);
        bare->update();
    });
    bench::printRatio(std::string("frame while panning and zooming (") + (opengl ? "OpenGL" : "software") + ", " +
                          std::to_string(nodes) + " tiles) vs bare nodes",
                      mapFrame.median, bareFrame.median);
    std::printf("    frame %.2f ms, 90th percentile %.2f ms (bare %.2f ms); limit 16 ms: %s  %s\n",
                mapFrame.median * 1e3, mapFrame.slowTenth * 1e3, bareFrame.slowTenth * 1e3,
                mapFrame.median <= 0.016 ? "ok" : "OVER", bench::loadNote().c_str());
    std::printf("    sharp tiles after a zoom step: median %.0f ms, slowest %.0f ms  %s\n", sharp[sharp.size() / 2],
                sharp.back(), bench::loadNote().c_str());
    return 0;
}
