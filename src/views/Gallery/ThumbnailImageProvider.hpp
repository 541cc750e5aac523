#pragma once

// Thumbnails for QML under "image://thumbnail/<id>/<updatedAt>". The update time only makes a
// new URL for an edited record; the record itself is read by id. Loads run on a pool of their
// own, and a load whose image is no longer wanted (the tile went away or asks for a newer
// URL) is skipped when it has not started yet. An image that asks for a source size gets a
// thumbnail of at most that size's longer side, others one of at most kMaxDimension. Once the
// program's workers are stopped, every request answers with no image and reads nothing.

#include "models/ImageRecord.hpp"
#include "support/WorkerShutdown.hpp"

#include <QImage>
#include <QQuickAsyncImageProvider>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace orvalis {

class AppState;

class ThumbnailImageProvider : public QQuickAsyncImageProvider {
public:
    // All three are called on the provider's threads.
    using RecordLookup = std::function<std::optional<ImageRecord>(int64_t id)>;
    using DataRoot = std::function<QString()>;
    using Loader = std::function<QImage(const ImageRecord &record, const QString &dataRoot, int maxDimension)>;

    static constexpr int kMaxDimension = 800;

    ThumbnailImageProvider(RecordLookup lookup, DataRoot dataRoot, Loader loader,
                           WorkerShutdown &shutdown = WorkerShutdown::shared());
    ~ThumbnailImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The longer side of the requested size when one is asked for, else kMaxDimension.
    static int maxDimensionFor(const QSize &requestedSize);
    // The id part of a thumbnail URL; none when it is no record id.
    static std::optional<int64_t> recordId(const QString &id);

private:
    RecordLookup lookup_;
    DataRoot dataRoot_;
    Loader loader_;
    WorkerPool pool_;
};

// Registers "image://thumbnail" on the engine: the file names of the state's loaded page (the
// database only for a record not on it), the data directory from its settings, images from
// the thumbnail service.
void registerThumbnailProvider(QQmlEngine &engine, AppState &state);

}  // namespace orvalis
