#include "platform/FaceDetector.hpp"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace orvalis {

namespace {

dlib::matrix<dlib::rgb_pixel> toDlib(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    dlib::matrix<dlib::rgb_pixel> out(rgb.height(), rgb.width());
    for (int r = 0; r < rgb.height(); ++r) {
        const uchar *line = rgb.constScanLine(r);
        for (int c = 0; c < rgb.width(); ++c)
            out(r, c) = dlib::rgb_pixel(line[3 * c], line[3 * c + 1], line[3 * c + 2]);
    }
    return out;
}

// The grey picture the detector reads: its HOG features take one gradient per pixel instead of
// the strongest of three, and the upsampled copy is a third of the size.
dlib::array2d<unsigned char> toDlibGrey(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    dlib::array2d<unsigned char> out(grey.height(), grey.width());
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), &out[r][0]);
    return out;
}

}  // namespace

// Decoding the built-in model is the slow part of making a detector: decode it once and copy.
const dlib::frontal_face_detector &prototypeDetector()
{
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    return prototype;
}

struct FaceDetector::Impl {
    dlib::frontal_face_detector detector = prototypeDetector();
};

FaceDetector::FaceDetector() : impl_(std::make_unique<Impl>()) {}
FaceDetector::~FaceDetector() = default;

double FaceDetector::quality(double score) { return 1.0 / (1.0 + std::exp(-2.0 * score)); }

std::vector<DetectedFace> FaceDetector::detect(const QImage &picture)
{
    std::vector<DetectedFace> faces;
    if (picture.isNull())
        return faces;
    dlib::array2d<unsigned char> image = toDlibGrey(picture);
    dlib::pyramid_up(image);
    std::vector<dlib::rect_detection> detections;
    impl_->detector(image, detections, 0.0);
    const double w = picture.width(), h = picture.height();
    for (const dlib::rect_detection &d : detections) {
        if (!(d.detection_confidence >= minimumScore))
            continue;
        // pyramid_up doubles the sides; rectangles are inclusive pixel ranges.
        const double left = std::clamp(d.rect.left() / 2.0, 0.0, w);
        const double top = std::clamp(d.rect.top() / 2.0, 0.0, h);
        const double right = std::clamp((d.rect.right() + 1) / 2.0, 0.0, w);
        const double bottom = std::clamp((d.rect.bottom() + 1) / 2.0, 0.0, h);
        if (right <= left || bottom <= top)
            continue;
        faces.push_back({QRectF(left / w, top / h, (right - left) / w, (bottom - top) / h), d.detection_confidence});
    }
    return faces;
}

struct FaceAligner::Impl {
    dlib::shape_predictor predictor;
};

FaceAligner::FaceAligner() : impl_(std::make_unique<Impl>()) {}
FaceAligner::~FaceAligner() = default;

std::shared_ptr<const FaceAligner> FaceAligner::load(const QString &predictorPath)
{
    if (!QFileInfo(predictorPath).isFile())
        return nullptr;
    std::shared_ptr<FaceAligner> aligner(new FaceAligner());
    try {
        dlib::deserialize(QFile::encodeName(predictorPath).toStdString()) >> aligner->impl_->predictor;
    } catch (const std::exception &) {
        return nullptr;
    }
    if (aligner->impl_->predictor.num_parts() != 68)
        return nullptr;
    return aligner;
}

std::optional<QImage> FaceAligner::chip(const QImage &picture, const QRect &faceRect, int size, double padding) const
{
    if (picture.isNull() || faceRect.isEmpty() || size < 1)
        return std::nullopt;
    const dlib::matrix<dlib::rgb_pixel> image = toDlib(picture);
    const dlib::rectangle rect(faceRect.left(), faceRect.top(), faceRect.right(), faceRect.bottom());
    const dlib::full_object_detection shape = impl_->predictor(image, rect);
    if (shape.num_parts() != 68)
        return std::nullopt;
    dlib::matrix<dlib::rgb_pixel> chip;
    dlib::extract_image_chip(image, dlib::get_face_chip_details(shape, unsigned(size), padding), chip);
    if (chip.nr() != size || chip.nc() != size)
        return std::nullopt;
    QImage out(size, size, QImage::Format_RGB888);
    for (int r = 0; r < size; ++r) {
        uchar *line = out.scanLine(r);
        for (int c = 0; c < size; ++c) {
            line[3 * c] = chip(r, c).red;
            line[3 * c + 1] = chip(r, c).green;
            line[3 * c + 2] = chip(r, c).blue;
        }
    }
    return out;
}

}  // namespace orvalis
