// The face picture: the crop rules on bitmaps of several sizes and the choice of thumbnail or
// original.

#include "app/persons/FacePicture.hpp"

#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

FaceRecord box(double x, double y, double w, double h)
{
    return FaceRecord{1, 1, x, y, w, h, 0.9, std::nullopt, std::nullopt};
}

}  // namespace

TEST(FacePicture, CropRules)
{
    struct Case {
        FaceRecord face;
        QSize bitmap;
        std::optional<QRect> crop;
    };
    const Case cases[] = {
        {box(0.4, 0.4, 0.2, 0.2), {1000, 1000}, QRect(330, 330, 340, 340)},    // centred
        {box(0, 0, 0.2, 0.2), {1000, 800}, QRect(0, 0, 340, 272)},             // start held at 0
        {box(0.8, 0.4, 0.2, 0.2), {1000, 1000}, QRect(730, 330, 270, 340)},    // cut at the right edge
        {box(0.4, 0.85, 0.2, 0.15), {1000, 1000}, QRect(330, 797, 340, 203)},  // cut at the bottom edge
        {box(1.0, 0.4, 0.2, 0.2), {1000, 1000}, QRect(930, 330, 70, 340)},     // box starting at the edge
        {box(1.2, 0.4, 0.1, 0.1), {1000, 1000}, std::nullopt},                 // past the right edge
        {box(0.4, 1.5, 0.2, 0.2), {1000, 1000}, std::nullopt},                 // past the bottom edge
        {box(0.4, 0.4, 0, 0.2), {1000, 1000}, std::nullopt},                   // no width
        {box(0.4, 0.4, 0.2, -0.1), {1000, 1000}, std::nullopt},                // negative height
        {box(-0.5, -0.5, 0.2, 0.2), {1000, 1000}, QRect(0, 0, 340, 340)},      // left of and above the picture
        {box(0.4, 0.4, 0.2, 0.2), {0, 0}, std::nullopt},                       // no picture
    };
    for (const Case &c : cases)
        EXPECT_EQ(FacePicture::cropRect(c.face, c.bitmap), c.crop)
            << c.face.boxX << "," << c.face.boxY << " " << c.face.boxW << "x" << c.face.boxH << " on "
            << c.bitmap.width() << "x" << c.bitmap.height();
}

TEST(FacePicture, ReadsTheThumbnailByItsContentElseTheOriginal)
{
    test::TempLibrary lib;
    ASSERT_TRUE(QDir(lib.path()).mkpath("data/imported"));
    ImageRecord image;
    image.id = 3;
    image.filename = QStringLiteral("data/imported/foto.png");
    // The original: 2000 x 1000 pixels, decoded at 1024 x 512.
    QImage original(2000, 1000, QImage::Format_RGB32);
    original.fill(Qt::darkGreen);
    ASSERT_TRUE(original.save(lib.file(image.filename), "PNG"));
    const FaceRecord face = box(0.4, 0.4, 0.2, 0.2);
    const QImage fromOriginal = FacePicture::load(face, image, lib.path());
    EXPECT_EQ(fromOriginal.size(), QSize(350, 176));  // 348.16 x 174.08 from (337.92, 168.96), whole pixels

    // A thumbnail of JPEG data under the original's extension wins.
    QImage small(600, 300, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(lib.file("data/imported/thumbnail_foto.png"), "JPEG"));
    const QImage fromThumbnail = FacePicture::load(face, image, lib.path());
    EXPECT_EQ(fromThumbnail.size(), QSize(204, 102));
    EXPECT_GT(qRed(fromThumbnail.pixel(100, 50)), 200);

    // A damaged thumbnail is still the source; a name outside the library reads nothing.
    QFile damaged(lib.file("data/imported/thumbnail_foto.png"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("kein Bild");
    damaged.close();
    EXPECT_TRUE(FacePicture::load(face, image, lib.path()).isNull());
    image.filename = QStringLiteral("../foto.png");
    EXPECT_TRUE(FacePicture::load(face, image, lib.path()).isNull());
}
