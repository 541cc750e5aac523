#pragma once

// A stand-in face detector for scan tests: a picture says its face count in its colour.

#include "platform/FaceDetector.hpp"

#include <QColor>
#include <QImage>
#include <QRectF>

#include <vector>

namespace orvalis::test {

// A picture of one colour whose red channel holds `faces` × 50 + 10.
inline QImage colourPicture(int faces, int width = 16, int height = 12)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(faces * 50 + 10, 20, 20));
    return image;
}

// Red channel / 50 faces, side by side in the top half, scoring 1.
inline std::vector<DetectedFace> colourFaces(const QImage &picture)
{
    std::vector<DetectedFace> faces;
    const int count = qRed(picture.pixel(0, 0)) / 50;
    for (int i = 0; i < count; ++i)
        faces.push_back({QRectF(0.05 + 0.3 * i, 0.1, 0.2, 0.2), 1.0});
    return faces;
}

}  // namespace orvalis::test
