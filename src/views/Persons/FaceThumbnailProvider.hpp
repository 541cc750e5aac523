#pragma once

// Face pictures for QML under "image://face/<faceId>": the face's box with 35 % of its width
// and height added on each side, cut out of the item's thumbnail file when one exists and out
// of the original otherwise, decoded at most 1024 pixels on the longer side. Files are decoded
// by their content (a thumbnail holds JPEG data under the original's extension). A cut-out
// that lies outside the picture gives no image. Loads run on a pool of their own.
// "image://face/<faceId>/corner/<fraction>" rounds the corners of the square it is drawn into
// by that fraction of its edge (0.5: a circle), so that no shader is needed to clip it.

#include "models/FaceRecord.hpp"
#include "models/ImageRecord.hpp"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QRect>
#include <QThreadPool>

#include <functional>
#include <optional>

class QQmlEngine;

namespace orvalis {

class AppState;

class FaceThumbnailProvider : public QQuickAsyncImageProvider {
public:
    // Both are called on the provider's threads.
    using FaceLookup = std::function<std::optional<FaceOnImage>(int64_t faceId)>;
    using DataRoot = std::function<QString()>;

    static constexpr int kMaxPixelSize = 1024;
    static constexpr double kPadding = 0.35;

    FaceThumbnailProvider(FaceLookup lookup, DataRoot dataRoot);
    ~FaceThumbnailProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The face id of a face URL; none when it is no face id.
    static std::optional<int64_t> faceId(const QString &id);
    // The corner radius of a face URL as a fraction of the edge, between 0 and 0.5; 0 without one.
    static double cornerFraction(const QString &id);
    // The square picture with its corners rounded by that fraction, transparent outside.
    static QImage roundCorners(const QImage &square, double fraction);
    // The pixels to cut out of a picture of that size: the padded box, its start held at 0 on
    // the left and top and its extent cut short at the right and bottom; none when nothing of
    // it lies inside the picture.
    static std::optional<QRect> cropRect(const FaceRecord &face, QSize picture);
    // The face cut out of the item's thumbnail or original; null when there is none.
    static QImage loadAndCropFace(const FaceRecord &face, const ImageRecord &image, const QString &dataRoot);

private:
    FaceLookup lookup_;
    DataRoot dataRoot_;
    QThreadPool pool_;
};

// Registers "image://face" on the engine: faces and their items from the state's library, the
// data directory from its settings.
void registerFaceThumbnailProvider(QQmlEngine &engine, AppState &state);

}  // namespace orvalis
