#pragma once

// A face's picture: its box with 35 % of its width and height added on each side, cut out of
// the item's thumbnail file when one exists and out of the original otherwise, decoded at
// most 1024 pixels on the longer side. Files are decoded by their content (a thumbnail holds
// JPEG data under the original's extension). A cut-out that lies outside the picture gives
// no image. Safe to call from any thread.

#include "models/FaceRecord.hpp"
#include "models/ImageRecord.hpp"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace orvalis {

class AppState;

struct FacePicture {
    static constexpr int kMaxPixelSize = 1024;
    static constexpr double kPadding = 0.35;

    // A face with its item; none when either cannot be read.
    using Lookup = std::function<std::optional<FaceOnImage>(int64_t faceId)>;

    // The pixels to cut out of a picture of that size: the padded box, its start held at 0 on
    // the left and top and its extent cut short at the right and bottom; none when nothing of
    // it lies inside the picture.
    static std::optional<QRect> cropRect(const FaceRecord &face, QSize picture);
    // The face cut out of the item's thumbnail or original; null when there is none.
    static QImage load(const FaceRecord &face, const ImageRecord &image, const QString &dataRoot);
    // Faces and their items from the state's library, callable from any thread.
    static Lookup lookupIn(const AppState &state);
};

}  // namespace orvalis
