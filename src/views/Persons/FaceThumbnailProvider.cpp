#include "views/Persons/FaceThumbnailProvider.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/import/ThumbnailService.hpp"
#include "views/Common/FutureImageResponse.hpp"

#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace orvalis {

FaceThumbnailProvider::FaceThumbnailProvider(FaceLookup lookup, DataRoot dataRoot)
    : lookup_(std::move(lookup)), dataRoot_(std::move(dataRoot))
{
    pool_.setMaxThreadCount(2);
}

FaceThumbnailProvider::~FaceThumbnailProvider() { pool_.waitForDone(); }

std::optional<int64_t> FaceThumbnailProvider::faceId(const QString &id) { return leadingRowId(id); }

double FaceThumbnailProvider::cornerFraction(const QString &id)
{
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
    QImage out(square.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(square.size())), fraction * square.width(),
                        fraction * square.height());
    painter.setClipPath(path);
    painter.drawImage(0, 0, square);
    painter.end();
    return out;
}

std::optional<QRect> FaceThumbnailProvider::cropRect(const FaceRecord &face, QSize picture)
{
    const double w = picture.width();
    const double h = picture.height();
    const double padX = face.boxW * kPadding * w;
    const double padY = face.boxH * kPadding * h;
    double x = face.boxX * w - padX;
    double y = face.boxY * h - padY;
    if (!(x >= 0))
        x = 0;
    if (!(y >= 0))
        y = 0;
    const double paddedW = face.boxW * w + 2 * padX;
    const double paddedH = face.boxH * h + 2 * padY;
    const double roomX = w - x;
    const double roomY = h - y;
    const double width = roomX > paddedW ? paddedW : roomX;
    const double height = roomY > paddedH ? paddedH : roomY;
    // A box past the right or bottom edge, or one without extent, leaves nothing to cut.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    // Whole pixels that cover the window, inside the picture; the tolerance keeps rounding
    // noise of the products from adding a pixel.
    constexpr double tolerance = 1e-6;
    const int left = int(std::floor(x + tolerance));
    const int top = int(std::floor(y + tolerance));
    const int right = int(std::ceil(std::min(x + width, w) - tolerance));
    const int bottom = int(std::ceil(std::min(y + height, h) - tolerance));
    if (right <= left || bottom <= top)
        return std::nullopt;
    return QRect(left, top, right - left, bottom - top);
}

QImage FaceThumbnailProvider::loadAndCropFace(const FaceRecord &face, const ImageRecord &image,
                                              const QString &dataRoot)
{
    QString mediaPath;
    QString thumbnailPath;
    if (!ThumbnailService::paths(image, dataRoot, &mediaPath, &thumbnailPath))
        return {};
    // A thumbnail that exists is the source, readable or not.
    const QString source = QFileInfo::exists(thumbnailPath) ? thumbnailPath : mediaPath;
    const std::optional<QImage> picture = loadOriented(source, kMaxPixelSize);
    if (!picture || picture->isNull())
        return {};
    const std::optional<QRect> rect = cropRect(face, picture->size());
    if (!rect)
        return {};
    return picture->copy(*rect);
}

QQuickImageResponse *FaceThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    auto *response = new FutureImageResponse(cancelled);
    const auto face = faceId(id);
    const double corner = cornerFraction(id);
    response->start(QtConcurrent::run(&pool_, [face, corner, cancelled, requestedSize, lookup = lookup_,
                                              dataRoot = dataRoot_]() -> QImage {
        if (!face || *cancelled)
            return {};
        const std::optional<FaceOnImage> found = lookup(*face);
        if (!found || *cancelled)
            return {};
        QImage crop = loadAndCropFace(found->face, found->image, dataRoot());
        // Drawn into the square it is asked for, whatever its proportions.
        if (!crop.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
            crop = crop.scaled(requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
    QObject::connect(&state, &AppState::settingsChanged, &engine, readRoot);

    auto lookup = [db = state.database()](int64_t id) -> std::optional<FaceOnImage> {
        try {
            const std::optional<FaceRecord> face = db->fetchFace(id);
            if (!face)
                return std::nullopt;
            std::optional<ImageRecord> image = db->fetchImage(face->imageId);
            if (!image)
                return std::nullopt;
            return FaceOnImage{*face, std::move(*image)};
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    auto dataRoot = [shared] {
        QMutexLocker lock(&shared->mutex);
        return shared->root;
    };
    engine.addImageProvider(QStringLiteral("face"), new FaceThumbnailProvider(lookup, dataRoot));
}

}  // namespace orvalis
