#include "app/persons/FacePicture.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/import/ThumbnailService.hpp"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvalis {

std::optional<QRect> FacePicture::cropRect(const FaceRecord &face, QSize picture)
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

QImage FacePicture::load(const FaceRecord &face, const ImageRecord &image, const QString &dataRoot)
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

FacePicture::Lookup FacePicture::lookupIn(const AppState &state)
{
    return [db = state.database()](int64_t id) -> std::optional<FaceOnImage> {
        try {
            const std::optional<FaceRecord> face = db->fetchFace(id);
            if (!face)
                return std::nullopt;
            std::optional<ImageRecord> image = db->fetchImage(face->imageId);
            if (!image)
                return std::nullopt;
            return FaceOnImage{*face, std::move(*image)};
        } catch (const std::exception &) {
            return std::nullopt;  // the face's place then shows its placeholder, as for a missing face
        }
    };
}

}  // namespace orvalis
