// The object selection's geometry: the picture fitted into the sheet, a drag turned into a
// normalised selection, and the selection cut out of the pixels.

#include "views/Search/ImageSearchCrop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalis::test {
namespace {

using namespace ImageSearchCrop;

// A picture whose pixel (x, y) encodes its coordinates, so that a crop shows where it came from.
QImage coordinatePicture(int width, int height)
{
    // The low bytes of x and y go into red and green, and the multiples of 256 share blue: pixel
    // (400, 300) becomes (144, 44, 17). Colours stay unique up to 4096 × 4096; the largest picture
    // here, 4000 × 3000, reaches 15 · 16 + 11 = 251 in blue.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return image;
}

}  // namespace

TEST(ImageSearchCrop, ThePictureIsFittedAndCentredInTheArea)
{
    // 4000 × 3000 in the 672 × 420 area: 560 × 420 with 56 free on each side.
    EXPECT_EQ(displayedRect({4000, 3000}, {672, 420}), QRectF(56, 0, 560, 420));
    // A small picture is enlarged to fit.
    EXPECT_EQ(displayedRect({100, 200}, {672, 420}), QRectF(231, 0, 210, 420));
    // A zero side in the picture or in the area would mean dividing by zero or a scale of zero, so
    // an empty rectangle is expected.
    EXPECT_TRUE(displayedRect({0, 10}, {672, 420}).isEmpty());
    EXPECT_TRUE(displayedRect({10, 10}, {0, 420}).isEmpty());
}

TEST(ImageSearchCrop, ADragBecomesANormalisedSelectionClippedToThePicture)
{
    // Points are relative to the displayed picture, not to the sheet, and the result is a fraction
    // of this size: 56 / 560 = 0.1 and 42 / 420 = 0.1 for the first case.
    const QSizeF shown(560, 420);
    struct Case {
        const char *what;
        QPointF start, end;
        QSizeF size;
        std::optional<QRectF> expected;
    };
    // Clipping comes before the minimum of 4 points is tested: a drag from x = 557 to 700 is 143
    // wide, but only 3 points of it lie on the picture. A drag to (900, -50) ends at the corner
    // (560, 0) and gives half of each side.
    const Case cases[] = {
        {"the sheet's example", {56, 42}, {280, 210}, shown, QRectF(0.1, 0.1, 0.4, 0.4)},
        {"up and to the left gives the same rectangle", {280, 210}, {56, 42}, shown, QRectF(0.1, 0.1, 0.4, 0.4)},
        {"a plain click selects nothing", {100, 100}, {100, 100}, shown, std::nullopt},
        {"3 points wide is too narrow", {100, 100}, {103, 150}, shown, std::nullopt},
        {"3 points high is too low", {100, 100}, {150, 103}, shown, std::nullopt},
        {"4 × 4 points is enough", {0, 0}, {4, 4}, QSizeF(400, 400), QRectF(0, 0, 0.01, 0.01)},
        {"beyond the edge is clipped", {280, 210}, {900, -50}, shown, QRectF(0.5, 0, 0.5, 0.5)},
        {"wholly outside selects nothing", {600, 10}, {700, 100}, shown, std::nullopt},
        {"clipped below 4 points selects nothing", {557, 10}, {700, 100}, shown, std::nullopt},
        {"no displayed size", {0, 0}, {50, 50}, QSizeF(0, 420), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = selection(c.start, c.end, c.size);
        // The presence has been compared just above, so an empty result is an expected one and has
        // no rectangle to look at.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got)
            continue;
        EXPECT_NEAR(got->x(), c.expected->x(), 1e-12) << c.what;
        EXPECT_NEAR(got->y(), c.expected->y(), 1e-12) << c.what;
        EXPECT_NEAR(got->width(), c.expected->width(), 1e-12) << c.what;
        EXPECT_NEAR(got->height(), c.expected->height(), 1e-12) << c.what;
    }
}

TEST(ImageSearchCrop, TheSelectionIsCutToWholePixelsWithinTheImage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        QSize image;
        QRectF selection;
        std::optional<QRect> expected;
    };
    // The near edge is rounded down and the far edge up: 0.15 of 10 pixels is 1.5 and becomes 1,
    // 0.45 is 4.5 and becomes 5, so 4 pixels remain. Values such as 1e300 do not fit an int, so
    // they have to be limited before they are converted.
    const Case cases[] = {
        {"the sheet's example", {4000, 3000}, {0.1, 0.1, 0.4, 0.4}, QRect(400, 300, 1600, 1200)},
        {"fractions widen to whole pixels", {10, 10}, {0.15, 0.15, 0.3, 0.3}, QRect(1, 1, 4, 4)},
        {"past the edge is cut back", {100, 80}, {0.9, 0.5, 0.5, 0.9}, QRect(90, 40, 10, 40)},
        {"the whole picture", {30, 20}, {0, 0, 1, 1}, QRect(0, 0, 30, 20)},
        {"below 2 pixels wide gives none", {100, 100}, {0.5, 0.1, 0.01, 0.5}, std::nullopt},
        {"2 × 2 pixels is enough", {100, 100}, {0.5, 0.5, 0.02, 0.02}, QRect(50, 50, 2, 2)},
        {"outside the image gives none", {100, 100}, {1.5, 0.1, 0.2, 0.2}, std::nullopt},
        {"zero width gives none", {100, 100}, {0.1, 0.1, 0, 0.5}, std::nullopt},
        {"negative height gives none", {100, 100}, {0.1, 0.6, 0.5, -0.5}, std::nullopt},
        {"not a number gives none", {100, 100}, {nan, 0.1, 0.5, 0.5}, std::nullopt},
        {"an infinite width gives none", {100, 100}, {0.1, 0.1, inf, 0.5}, std::nullopt},
        {"huge fractions are cut back", {100, 100}, {-1e300, 0.1, 2e300, 0.5}, QRect(0, 10, 100, 50)},
    };
    for (const Case &c : cases) {
        const QImage picture = coordinatePicture(c.image.width(), c.image.height());
        const auto got = crop(picture, c.selection);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got)
            continue;
        EXPECT_EQ(got->size(), c.expected->size()) << c.what;
        // The two opposite corners together with the size pin down the position of the crop.
        // QRect::bottomRight names the last pixel inside the rectangle, which matches width - 1
        // and height - 1.
        EXPECT_EQ(got->pixel(0, 0), picture.pixel(c.expected->topLeft())) << c.what;
        EXPECT_EQ(got->pixel(got->width() - 1, got->height() - 1), picture.pixel(c.expected->bottomRight())) << c.what;
    }
    // A null image has no pixels to cut, even for a selection that covers everything.
    EXPECT_FALSE(crop(QImage(), {0, 0, 1, 1}));
}

// A drag over the displayed picture and the cut of its pixels agree, also when the picture is
// shown enlarged: a 4-point selection over a 10-pixel picture shown 400 points wide is too
// small to cut.
TEST(ImageSearchCrop, ASelectionOverAnEnlargedSmallPictureMayBeTooSmallToCut)
{
    const QRectF shown = displayedRect({10, 10}, {400, 400});
    // 4 of 400 points are the fraction 0.01, which is 0.1 of a pixel here; widened to whole pixels
    // that is 1 × 1, below the minimum of 2.
    const auto chosen = selection({0, 0}, {4, 4}, shown.size());
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(crop(coordinatePicture(10, 10), *chosen));
    // 80 and 120 of 400 points are 0.2 and 0.3, which makes 2 × 3 of the 10 pixels.
    const auto larger = selection({0, 0}, {80, 120}, shown.size());
    ASSERT_TRUE(larger);
    EXPECT_EQ(crop(coordinatePicture(10, 10), *larger)->size(), QSize(2, 3));
}

}  // namespace orvalis::test
