/*
 * Checks FaceDetector against two references: fixture faces drawn at known widths and places, and
 * dlib's frontal face detector run directly. facesOfWidths paints the scaled fixtures into one
 * picture and records where each one landed, and the first test matches those places with the
 * boxes found. dlibsOwn supplies the expected list for the second test. Boxes are fractions of the
 * picture's sides, so the tests multiply them back to pixels before they compare. The last test
 * covers pictures that must give no face.
 */
#include "platform/FaceDetector.hpp"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvalis;

namespace {

const QString kFaces = QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/");

// What dlib's own detector finds on the picture enlarged twice, at the same minimum score.
std::vector<DetectedFace> dlibsOwn(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    dlib::array2d<unsigned char> image(grey.height(), grey.width()), up;
    // Rows are copied one at a time because QImage pads its scan lines to a multiple of four
    // bytes.
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), &image[r][0]);
    // Doubling lets dlib's detector, whose window is about 80 pixels wide, reach faces of about
    // 40.
    dlib::pyramid_up(image, up, dlib::pyramid_down<2>());
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::vector<dlib::rect_detection> found;
    // The 0.0 already drops detections that score below zero, so this list would be too short if
    // minimumScore were ever negative.
    detector(up, found, 0.0);
    std::vector<DetectedFace> faces;
    const double w = picture.width(), h = picture.height();
    for (const dlib::rect_detection &d : found) {
        if (d.detection_confidence < FaceDetector::minimumScore)
            continue;
        // Halving undoes the enlargement, and the clamp cuts off boxes that reach over the
        // picture's edge.
        const double left = std::clamp(d.rect.left() / 2.0, 0.0, w), top = std::clamp(d.rect.top() / 2.0, 0.0, h);
        // dlib's rectangles include their last column and row, hence the + 1: left 20 and right 99
        // become 10 and 50, a width of 40.
        const double right = std::clamp((d.rect.right() + 1) / 2.0, 0.0, w);
        const double bottom = std::clamp((d.rect.bottom() + 1) / 2.0, 0.0, h);
        faces.push_back({QRectF(left / w, top / h, (right - left) / w, (bottom - top) / h), d.detection_confidence});
    }
    return faces;
}

// faceWidth is the width expected of the detector's box, while area is the whole fixture picture
// drawn around that face.
struct Placed {
    const char *file;
    double faceWidth;
    QRectF area;  // pixels
};

// The fixture faces scaled to the given face widths, side by side in one row per fixture.
QImage facesOfWidths(const std::vector<double> &widths, std::vector<Placed> &placed)
{
    const struct {
        const char *file;
        double nativeFaceWidth;  // what the detector finds on the fixture as it is
    } sources[] = {{"astronaut.jpg", 75}, {"grace_hopper.jpg", 108}};
    // The canvas has a fixed size and QPainter clips what runs past it, so callers must choose
    // widths that fit.
    QImage picture(1500, 620, QImage::Format_RGB32);
    picture.fill(QColor(96, 104, 112));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    double y = 10;
    for (const auto &source : sources) {
        const QImage face(kFaces + QString::fromLatin1(source.file));
        double x = 10, rowHeight = 0;
        for (const double width : widths) {
            // For a 40-pixel face the astronaut is drawn at 40 / 75 = 0.53 of its size and
            // grace_hopper at 40 / 108 = 0.37.
            const double scale = width / source.nativeFaceWidth;
            const QRectF area(x, y, face.width() * scale, face.height() * scale);
            painter.drawImage(area, face);
            placed.push_back({source.file, width, area});
            x += area.width() + 12;
            rowHeight = std::max(rowHeight, area.height());
        }
        y += rowHeight + 12;
    }
    return picture;
}

}  // namespace

TEST(FaceDetector, FindsEachFaceOf40To80PixelsOnceWhereItIs)
{
    std::vector<Placed> placed;
    const QImage picture = facesOfWidths({40, 46, 52, 58, 64, 72, 80}, placed);
    ASSERT_LE(placed.back().area.right(), picture.width());
    ASSERT_LE(placed.back().area.bottom(), picture.height());
    FaceDetector detector;
    const std::vector<DetectedFace> found = detector.detect(picture);
    // Together with the check for each face below, the equal count leaves no room for extra boxes
    // elsewhere in the picture.
    EXPECT_EQ(found.size(), placed.size());
    for (const Placed &p : placed) {
        // A box belongs to a face if its centre lies in the drawn fixture and its width is close:
        // for 40 pixels, between 30 and 53.2. A count of 0 is a missed face, 2 the same face
        // reported twice.
        const auto at = std::count_if(found.begin(), found.end(), [&](const DetectedFace &f) {
            const QRectF box(f.box.x() * picture.width(), f.box.y() * picture.height(), f.box.width() * picture.width(),
                             f.box.height() * picture.height());
            return p.area.contains(box.center()) && box.width() > 0.75 * p.faceWidth &&
                   box.width() < 1.33 * p.faceWidth;
        });
        EXPECT_EQ(at, 1) << p.file << ", face of " << p.faceWidth << " px";
    }
}

TEST(FaceDetector, GivesTheBoxesAndScoresOfDlibsOwnDetector)
{
    std::vector<Placed> placed;
    const QImage row = facesOfWidths({40, 56, 80, 120}, placed);
    const QImage astronaut(kFaces + QStringLiteral("astronaut.jpg"));
    const QImage hopper(kFaces + QStringLiteral("grace_hopper.jpg"));
    ASSERT_FALSE(astronaut.isNull());
    ASSERT_FALSE(hopper.isNull());
    const struct {
        const char *name;
        QImage picture;
    } cases[] = {
        {"astronaut", astronaut},
        {"grace_hopper", hopper},
        {"odd sides", hopper.copy(3, 5, 241, 277)},
        {"portrait crop", row.copy(0, 0, 333, 620)},
        {"faces of 40 to 120 px", row},
        {"face in a corner", astronaut.copy(60, 40, 180, 180)},
    };
    FaceDetector detector;  // one detector for all, as the scan uses it
    for (const auto &c : cases) {
        const std::vector<DetectedFace> expected = dlibsOwn(c.picture);
        const std::vector<DetectedFace> found = detector.detect(c.picture);
        // The loop below pairs both lists by index, so the detector must return as many faces as
        // dlib and in the same order.
        ASSERT_EQ(found.size(), expected.size()) << c.name;
        // Two empty lists would agree without having compared a single box.
        EXPECT_FALSE(found.empty()) << c.name;
        const double w = c.picture.width(), h = c.picture.height();
        for (size_t i = 0; i < found.size(); ++i) {
            const QRectF a = found[i].box, b = expected[i].box;
            // Half a pixel here is one pixel on the doubled picture.
            EXPECT_NEAR(a.x() * w, b.x() * w, 0.5) << c.name << " face " << i;
            EXPECT_NEAR(a.y() * h, b.y() * h, 0.5) << c.name << " face " << i;
            EXPECT_NEAR(a.width() * w, b.width() * w, 0.5) << c.name << " face " << i;
            EXPECT_NEAR(a.height() * h, b.height() * h, 0.5) << c.name << " face " << i;
            EXPECT_NEAR(found[i].score, expected[i].score, 1e-4) << c.name << " face " << i;
        }
    }
}

TEST(FaceDetector, FindsNothingOnPicturesTooSmallOrPlain)
{
    FaceDetector detector;
    // The small sizes lie under the 40-pixel faces of the first test in at least one direction;
    // 640 × 480 has room for a face but shows one plain colour.
    for (const QSize size : {QSize(1, 1), QSize(2, 3), QSize(7, 300), QSize(300, 7), QSize(39, 39), QSize(640, 480)}) {
        QImage plain(size, QImage::Format_RGB32);
        plain.fill(QColor(120, 130, 140));
        EXPECT_TRUE(detector.detect(plain).empty()) << size.width() << " × " << size.height();
    }
    EXPECT_TRUE(detector.detect(QImage()).empty());
}
