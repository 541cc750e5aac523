/*
 * Holds ImageRotationService to exact results on images built in memory. Tables fix the direction
 * and size of each turn and the list that contextFormats gives per source format, while random
 * pixels show that a turn moves values without changing them. The failing path is checked through
 * RotationError, by its kind and its German text.
 */
#include "testing/ImageFixtures.hpp"

#include "services/metadata/ImageRotationService.hpp"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

using Corners = std::vector<QString>;

TEST(ImageRotation, QuarterTurnsAreClockwiseModuloFour)
{
    // The sides differ, so a turn that forgets to swap them shows in the size. Read as top left,
    // top right, bottom left, bottom right, the colours fit a source of red, green, blue, white.
    // -3 and 5 both mean one turn, yet C++ gives -3 % 4 as -3, so negative counts need their own
    // cases.
    const QImage image = test::quadrantImage(64, 48);
    const struct {
        int quarters;
        QSize size;
        Corners corners;
    } cases[] = {
        {1, {48, 64}, {"blue", "red", "white", "green"}},  {-3, {48, 64}, {"blue", "red", "white", "green"}},
        {5, {48, 64}, {"blue", "red", "white", "green"}},  {2, {64, 48}, {"white", "blue", "green", "red"}},
        {-2, {64, 48}, {"white", "blue", "green", "red"}}, {3, {48, 64}, {"green", "white", "red", "blue"}},
        {-1, {48, 64}, {"green", "white", "red", "blue"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.quarters);
        const QImage turned = ImageRotationService::rotatedImage(image, c.quarters);
        EXPECT_EQ(turned.size(), c.size);
        EXPECT_EQ(test::corners(turned), c.corners);
    }
    // Whole turns must hand back the shared image: an equal cacheKey means that no pixels were
    // copied.
    for (int quarters : {0, 4, -4, 8}) {
        const QImage same = ImageRotationService::rotatedImage(image, quarters);
        EXPECT_EQ(same.cacheKey(), image.cacheKey()) << quarters;
    }
}

TEST(ImageRotation, PixelsMoveExactlyWithoutInterpolation)
{
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_Grayscale8,
          QImage::Format_Grayscale16, QImage::Format_RGBA64_Premultiplied}) {
        SCOPED_TRACE(int(format));
        QImage image(5, 3, format);
        auto *random = QRandomGenerator::global();
        for (int y = 0; y < image.height(); ++y) {
            uchar *line = image.scanLine(y);
            // Fills the padding too, as a Grayscale8 row of 5 pixels takes 8 bytes. QImage
            // compares only the pixels.
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
                line[i] = uchar(random->bounded(256));
        }
        // Random bytes can give a colour above its alpha, such as red 200 with alpha 10, which no
        // premultiplied pixel may hold. Going through ARGB32 and back leaves valid values.
        if (image.hasAlphaChannel())
            image = image.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);
        const QImage once = ImageRotationService::rotatedImage(image, 1);
        EXPECT_EQ(once.format(), format);
        EXPECT_EQ(once.pixel(2, 0), image.pixel(0, 0));  // the top left goes to the top right
        EXPECT_EQ(once.pixel(0, 4), image.pixel(4, 2));  // the bottom right to the bottom left
        EXPECT_EQ(ImageRotationService::rotatedImage(once, 3), image);
        QImage four = image;
        for (int i = 0; i < 4; ++i)
            four = ImageRotationService::rotatedImage(four, 1);
        EXPECT_EQ(four, image);
    }
}

TEST(ImageRotation, FormatsFollowTheImagesOwnLayout)
{
    using F = QImage::Format;
    // Order and repeats both count: ARGB32 gives its premultiplied form first and the same format
    // again as the last entry.
    const struct {
        QImage::Format source;
        std::vector<QImage::Format> tried;
    } cases[] = {
        {F::Format_Grayscale16,
         {F::Format_Grayscale16, F::Format_RGBX64, F::Format_RGB32, F::Format_ARGB32_Premultiplied}},
        {F::Format_Grayscale8, {F::Format_Grayscale8, F::Format_RGB32, F::Format_ARGB32_Premultiplied}},
        {F::Format_ARGB32, {F::Format_ARGB32_Premultiplied, F::Format_ARGB32_Premultiplied}},
        {F::Format_RGB888, {F::Format_RGB32, F::Format_ARGB32_Premultiplied}},
        {F::Format_RGBA64,
         {F::Format_RGBA64_Premultiplied, F::Format_ARGB32_Premultiplied, F::Format_ARGB32_Premultiplied}},
        {F::Format_Alpha8, {F::Format_ARGB32_Premultiplied, F::Format_ARGB32_Premultiplied}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageRotationService::contextFormats(QImage(4, 4, c.source)), c.tried) << int(c.source);
}

TEST(ImageRotation, NoBitmapFailsWithCannotWriteImage)
{
    try {
        ImageRotationService::rotatedImage(QImage(), 1);
        FAIL() << "no error";
    } catch (const RotationError &error) {
        EXPECT_EQ(error.kind(), RotationError::Kind::cannotWriteImage);
        // Without a path the message ends in a slash; with one, as below, only its last part
        // appears.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Bild nicht schreibbar: /"));
    }
    EXPECT_EQ(RotationError::cannotReadImage("/data/Bilder/IMG_1.JPG").errorDescription(),
              QStringLiteral("Bild nicht lesbar: IMG_1.JPG"));
}

}  // namespace
}  // namespace orvalis
