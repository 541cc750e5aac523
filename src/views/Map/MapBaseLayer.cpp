/*
 * Loads the outlines and the cities once per process and publishes them as one immutable object.
 * load() takes a copy of the configured sources, lets a worker build the data through
 * loadMapLayerData(), and hands the result back to the object's own thread, where the members are
 * set and loaded() is emitted. A source that fails leaves its part empty instead of stopping the
 * load.
 */
#include "MapBaseLayer.hpp"

#include "app/map/MapCities.hpp"
#include "support/Async.hpp"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>

#include <malloc.h>

namespace orvalis {

namespace {

struct Sources {
    QString dcwPath = defaultDcwPath();
    QString cachePath;
    // Tells an empty cachePath that was set on purpose, which means no caching, from one that was
    // never set, for which load() picks the default cache file.
    bool custom = false;
};

Sources &sources()
{
    static Sources value;
    return value;
}

}  // namespace

MapBaseLayer &MapBaseLayer::shared()
{
    // Lives as long as the process: tiles may still be drawn from it while items go away.
    static MapBaseLayer *layer = new MapBaseLayer;
    return *layer;
}

void MapBaseLayer::setSourcesForTesting(const QString &dcwPath, const QString &cachePath)
{
    // Takes effect only before the first load(), which copies the sources and does not start a
    // second time.
    sources() = {dcwPath, cachePath, true};
}

std::shared_ptr<const MapLayerData> loadMapLayerData(const QString &dcwPath, const QString &cachePath)
{
    BaseMapGeometry geometry;
    try {
        geometry = cachePath.isEmpty() ? convertDcw(dcwPath) : loadBaseMap(dcwPath, cachePath);
    } catch (const MapDataError &error) {
        std::printf("Karte: %s\n", error.errorDescription().toUtf8().constData());
    }
    std::vector<MapCity> cities;
    try {
        cities = loadMapCities();
    } catch (const std::exception &error) {
        std::printf("Karte: keine Ortsnamen (%s)\n", error.what());
    }
    auto data = std::make_shared<const MapLayerData>(std::move(geometry), std::move(cities));
    malloc_trim(0);  // the load's transient memory (the whole gazetteer among it) goes back
    return data;
}

void MapBaseLayer::load()
{
    if (started_)
        return;
    // Set before the worker starts, so that a second request during the load does not start
    // another one.
    started_ = true;
    const Sources chosen = sources();
    const QString cachePath = chosen.custom ? chosen.cachePath
                                            : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                                  QStringLiteral("/basemap.bin");
    (void)startOnWorker([this, chosen, cachePath] {
        std::shared_ptr<const MapLayerData> data = loadMapLayerData(chosen.dcwPath, cachePath);
        // The queued call runs on this object's thread, so data_ and loaded_ are never written by
        // the worker. Both are set before the signal, so a slot can read data() at once.
        QMetaObject::invokeMethod(
            this,
            [this, data] {
                data_ = data;
                loaded_ = true;
                emit loaded();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace orvalis
