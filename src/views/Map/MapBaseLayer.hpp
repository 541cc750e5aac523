#pragma once

// The one base layer every map item draws from: the DCW outlines (converted once and cached, see
// BaseMapData) and the gazetteer's cities, loaded on a worker thread at the first request.
// Main thread only; the data it hands out is immutable and may be read from any thread.

#include "MapTileRenderer.hpp"

#include <QObject>
#include <QString>

#include <memory>

namespace orvalis {

class MapBaseLayer : public QObject {
    Q_OBJECT
public:
    static MapBaseLayer &shared();

    // Starts the load unless it ran or runs.
    void load();
    bool isLoaded() const { return loaded_; }
    // Null until loaded.
    std::shared_ptr<const MapLayerData> data() const { return data_; }

    // Sources of the next load; an empty cache path converts without caching.
    static void setSourcesForTesting(const QString &dcwPath, const QString &cachePath);

signals:
    void loaded();

private:
    MapBaseLayer() = default;

    bool started_ = false;
    bool loaded_ = false;
    std::shared_ptr<const MapLayerData> data_;
};

// Loads the layer now, on the calling thread (benchmarks, tools).
std::shared_ptr<const MapLayerData> loadMapLayerData(const QString &dcwPath, const QString &cachePath);

}  // namespace orvalis
