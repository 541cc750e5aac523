/*
 * Answers image requests in two stages: the id is parsed on the calling thread, then a pool job
 * looks the face up, loads its picture, scales it and rounds the corners. A flag shared by job and
 * response is read before the lookup and again before the load. Registration supplies the data
 * directory through a mutex-guarded copy, so that pool threads don't read the settings themselves.
 */
#include "views/Persons/FaceThumbnailProvider.hpp"

#include "app/AppState.hpp"
#include "platform/ImageHelpers.hpp"
#include "views/Common/FutureImageResponse.hpp"

#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace orvalis {

FaceThumbnailProvider::FaceThumbnailProvider(FaceLookup lookup, DataRoot dataRoot, WorkerShutdown &shutdown)
    : lookup_(std::move(lookup)),
      dataRoot_(std::move(dataRoot)),
      pool_(2, shutdown)
{
}

FaceThumbnailProvider::~FaceThumbnailProvider() = default;

std::optional<int64_t> FaceThumbnailProvider::faceId(const QString &id) { return leadingRowId(id); }

double FaceThumbnailProvider::cornerFraction(const QString &id)
{
    // For "12/corner/0.25" section 1 is "corner" and section 2 is "0.25"; a plain "12" has no
    // section 1 and gets 0.
    if (id.section(QLatin1Char('/'), 1, 1) != QLatin1String("corner"))
        return 0;
    bool ok = false;
    const double fraction = id.section(QLatin1Char('/'), 2, 2).toDouble(&ok);
    if (!ok || !(fraction > 0))
        return 0;
    return std::min(fraction, 0.5);
}

QImage FaceThumbnailProvider::roundCorners(const QImage &square, double fraction)
{
    if (square.isNull() || !(fraction > 0))
        return square;
    // Needs an alpha channel whatever the source format, and the fill, because a new QImage starts
    // uninitialised.
    QImage out(square.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The radii are in pixels: 0.25 of a 200 pixel edge gives 50.
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(square.size())), fraction * square.width(),
                        fraction * square.height());
    painter.setClipPath(path);
    painter.drawImage(0, 0, square);
    painter.end();
    return out;
}

QQuickImageResponse *FaceThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    auto *response = new FutureImageResponse(cancelled);
    const auto face = faceId(id);
    const double corner = cornerFraction(id);
    // The job captures copies and not the provider, so it uses none of its members.
    response->start(
        pool_.run([face, corner, cancelled, requestedSize, lookup = lookup_, dataRoot = dataRoot_]() -> QImage {
            if (!face || *cancelled)
                return {};
            const std::optional<FaceOnImage> found = lookup(*face);
            if (!found || *cancelled)
                return {};
            // The directory is asked for at each load, so a changed setting applies from the next
            // one.
            QImage crop = FacePicture::load(found->face, found->image, dataRoot());
            // Drawn into the square it is asked for, whatever its proportions.
            if (!crop.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
                crop = crop.scaled(requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Rounded after scaling, so the radius is a fraction of the final size. A null crop
            // passes through unchanged.
            return roundCorners(crop, corner);
        }));
    return response;
}

void registerFaceThumbnailProvider(QQmlEngine &engine, AppState &state)
{
    struct Shared {
        QMutex mutex;
        QString root;
    };
    auto shared = std::make_shared<Shared>();
    auto readRoot = [shared, &state] {
        QMutexLocker lock(&shared->mutex);
        shared->root = state.settings().dataDirectoryPath;
    };
    readRoot();
    // The signal reports only later changes, hence the direct call before. With the engine as
    // context, the connection ends when the engine goes.
    QObject::connect(&state, &AppState::settingsChanged, &engine, readRoot);
    auto dataRoot = [shared] {
        QMutexLocker lock(&shared->mutex);
        return shared->root;
    };
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("face"), new FaceThumbnailProvider(FacePicture::lookupIn(state), dataRoot));
}

}  // namespace orvalis
