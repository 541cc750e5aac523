#pragma once

// Face pictures for QML under "image://face/<faceId>", as FacePicture cuts them out; loads run
// on a pool of their own. Once the program's workers are stopped, every request answers with no
// image and reads nothing.
// "image://face/<faceId>/corner/<fraction>" rounds the corners of the square it is drawn into
// by that fraction of its edge (0.5: a circle), so that no shader is needed to clip it.

#include "app/persons/FacePicture.hpp"
#include "support/WorkerShutdown.hpp"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QRect>

#include <functional>
#include <optional>

class QQmlEngine;

namespace orvalis {

class AppState;

class FaceThumbnailProvider : public QQuickAsyncImageProvider {
public:
    // Both are called on the provider's threads.
    using FaceLookup = FacePicture::Lookup;
    using DataRoot = std::function<QString()>;

    FaceThumbnailProvider(FaceLookup lookup, DataRoot dataRoot, WorkerShutdown &shutdown = WorkerShutdown::shared());
    ~FaceThumbnailProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The face id of a face URL; none when it is no face id.
    static std::optional<int64_t> faceId(const QString &id);
    // The corner radius of a face URL as a fraction of the edge, between 0 and 0.5; 0 without one.
    static double cornerFraction(const QString &id);
    // The square picture with its corners rounded by that fraction, transparent outside.
    static QImage roundCorners(const QImage &square, double fraction);

private:
    FaceLookup lookup_;
    DataRoot dataRoot_;
    WorkerPool pool_;
};

// Registers "image://face" on the engine: faces and their items from the state's library, the
// data directory from its settings.
void registerFaceThumbnailProvider(QQmlEngine &engine, AppState &state);

}  // namespace orvalis
