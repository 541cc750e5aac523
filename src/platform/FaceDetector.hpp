#pragma once

// dlib's frontal face detector (HOG features and a linear SVM; the model is built into dlib)
// and its 68-point shape predictor with face-chip extraction for aligned face cut-outs.
//
// Thread safety: a FaceDetector serves one thread at a time (give each thread its own); a
// loaded FaceAligner may be used from several threads at once.

#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

struct DetectedFace {
    QRectF box;    // fractions of the picture, origin top-left
    double score;  // the detector's SVM margin; real faces score about 1 to 2.5
};

class FaceDetector {
public:
    // Boxes scoring below this are left out: the detector's own threshold 0 lets non-faces
    // through at small margins.
    static constexpr double minimumScore = 0.3;

    FaceDetector();
    ~FaceDetector();
    FaceDetector(const FaceDetector &) = delete;
    FaceDetector &operator=(const FaceDetector &) = delete;

    // Faces of an upright picture, the picture upsampled once first so that faces down to
    // about 40 pixels are found; in the detector's order (best first). Boxes are clipped to
    // the picture. Empty for a null image.
    std::vector<DetectedFace> detect(const QImage &picture);

    // The detector's score mapped monotonically into 0…1 (a logistic of the margin).
    static double quality(double score);

    // The vector kernels the detector runs here, as in "filters AVX2, HOG AVX2, resizing AVX2":
    // the fastest this processor has, within ORVALIS_MAX_CPU_ISA.
    static std::string kernels();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class FaceAligner {
public:
    static constexpr const char *defaultPredictorPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

    // Loads the predictor file; nothing when it is missing or unreadable. Throws std::bad_alloc
    // when memory runs out.
    static std::shared_ptr<const FaceAligner> load(const QString &predictorPath);
    ~FaceAligner();

    // The face in `faceRect` (pixels of `picture`) aligned by its 68 landmarks and cut out as
    // a size × size RGB chip with `padding` of the face's size around it (dlib's face chip).
    // Nothing for a null picture or an empty rectangle.
    std::optional<QImage> chip(const QImage &picture, const QRect &faceRect, int size, double padding) const;

private:
    FaceAligner();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis
