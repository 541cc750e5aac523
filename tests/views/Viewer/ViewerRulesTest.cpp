/*
 * Pins the viewer's arithmetic to fixed numbers: zoom steps and limits, gesture thresholds, fitted
 * sizes, turned boxes and decode sizes. The rules are called directly, and an empty optional means
 * there is nothing to change or show. The tests share no state and can run in any order, but
 * within the zoom ladder each step starts from the result before it.
 */
#include "views/Viewer/ViewerRules.hpp"

#include "platform/ImageHelpers.hpp"

#include <QImage>

#include <gtest/gtest.h>

using namespace orvalis::viewer;

TEST(ViewerRules, ZoomLadderBothWaysAndItsText)
{
    // Each rung is the last one times 1.25, rounded to two decimals and capped at 8: 1.25 × 1.25 =
    // 1.5625 gives 1.56, and 7.44 × 1.25 = 9.3 gives 8.
    const std::vector<double> up{1.25, 1.56, 1.95, 2.44, 3.05, 3.81, 4.76, 5.95, 7.44, 8.0, 8.0};
    double zoom = 1.0;
    for (double expected : up) {
        zoom = zoomedIn(zoom);
        EXPECT_DOUBLE_EQ(zoom, expected);
    }
    // Continues from the 8.0 left in zoom. The rungs differ from those on the way up because 8 was
    // a capped value; 1.07 / 1.25 = 0.856 stops at 1.
    const std::vector<double> down{6.4, 5.12, 4.1, 3.28, 2.62, 2.1, 1.68, 1.34, 1.07, 1.0, 1.0};
    for (double expected : down) {
        zoom = zoomedOut(zoom);
        EXPECT_DOUBLE_EQ(zoom, expected);
    }
    // The percentage is rounded: 4.1 × 100 is 409.99… in binary.
    const std::vector<std::pair<double, QString>> texts{{1.0, "100%"}, {4.1, "410%"},   {4.76, "476%"}, {1.07, "107%"},
                                                        {2.1, "210%"}, {3.456, "346%"}, {8.0, "800%"}};
    for (const auto &[value, text] : texts)
        EXPECT_EQ(zoomText(value), text) << value;
}

TEST(ViewerRules, DeadBandSnapDoubleClickAndPanGate)
{
    EXPECT_FALSE(zoomRequest(1.005, 1.0));
    EXPECT_FALSE(zoomRequest(1.009, 1.0));
    EXPECT_DOUBLE_EQ(*zoomRequest(1.02, 1.0), 1.02);
    EXPECT_DOUBLE_EQ(*zoomRequest(9.0, 1.0), 8.0);
    // The limit applies before the comparison: 9.0 becomes 8.0, which is already the current zoom.
    EXPECT_FALSE(zoomRequest(9.0, 8.0));
    EXPECT_DOUBLE_EQ(*zoomRequest(0.5, 2.0), 1.0);

    EXPECT_DOUBLE_EQ(pinchEnd(1.04), 1.0);
    EXPECT_DOUBLE_EQ(pinchEnd(1.05), 1.05);
    // Rounded to two decimals first, so 3.456 against 3.46 below counts as no change.
    EXPECT_DOUBLE_EQ(*gestureReport(3.456, 1.0), 3.46);
    EXPECT_FALSE(gestureReport(3.456, 3.46));
    EXPECT_FALSE(gestureReport(1.0, 1.0));

    EXPECT_DOUBLE_EQ(doubleClickTarget(1.0), 2.0);
    EXPECT_DOUBLE_EQ(doubleClickTarget(1.2), 2.0);
    EXPECT_DOUBLE_EQ(doubleClickTarget(1.21), 1.0);

    EXPECT_FALSE(canPan(1.0));
    EXPECT_FALSE(canPan(1.01));
    EXPECT_TRUE(canPan(1.02));
}

TEST(ViewerRules, FittedSizeQuartersAndSizeText)
{
    // The height limits the scale to 1/6; 4000 / 6 = 666.67 is cut down to 666, not rounded up.
    EXPECT_EQ(*fittedSize({4000, 3000}, {800, 500}), QSizeF(666, 500));
    EXPECT_EQ(*fittedSize({3000, 4000}, {800, 500}), QSizeF(375, 500));
    EXPECT_EQ(*fittedSize({0, 0}, {800, 500}), QSizeF(800, 500));
    // The height would be about 0.004, but a side never drops below 1.
    EXPECT_EQ(*fittedSize({8192, 10}, {3, 3}), QSizeF(3, 1));
    EXPECT_FALSE(fittedSize({100, 100}, {0, 300}));

    // Negative counts must wrap upwards, whereas C++ gives -5 % 4 = -1.
    const std::vector<std::pair<int, int>> quarters{{0, 0}, {1, 1}, {4, 0}, {-1, 3}, {-5, 3}, {6, 2}, {-4, 0}};
    for (const auto &[count, reduced] : quarters)
        EXPECT_EQ(reducedQuarters(count), reduced) << count;

    EXPECT_EQ(sizeText(4000, 3000), "• 4000 × 3000 px");
    EXPECT_EQ(sizeText(std::nullopt, 3000), "");
    EXPECT_EQ(sizeText(4000, std::nullopt), "");
}

// A box turned with the picture covers the same pixels in the picture turned as the viewer turns it.
TEST(ViewerRules, TurnedBoxesCoverTheTurnedPixels)
{
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // A black block at x 10..29, y 5..14 of the upright picture.
    for (int y = 5; y < 15; ++y) {
        for (int x = 10; x < 30; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 0));
    }
    // The block as fractions of the picture: 10/100, 5/50, 20/100, 10/50.
    const QRectF box(0.1, 0.1, 0.2, 0.2);
    for (int quarters : {0, 1, 2, 3, 4, -1}) {
        SCOPED_TRACE(quarters);
        const QImage turned = orvalis::rotated(picture, quarters);
        // Starts null, so the first dark pixel sets it and later ones widen it to the bounding
        // box.
        QRect black;
        for (int y = 0; y < turned.height(); ++y) {
            for (int x = 0; x < turned.width(); ++x) {
                if (qGray(turned.pixel(x, y)) < 128)
                    black |= QRect(x, y, 1, 1);
            }
        }
        // Divided by the turned sides, since odd quarters swap 100 × 50 to 50 × 100.
        const QRectF expected(double(black.x()) / turned.width(), double(black.y()) / turned.height(),
                              double(black.width()) / turned.width(), double(black.height()) / turned.height());
        const QRectF result = turnedBox(box, quarters);
        EXPECT_NEAR(result.x(), expected.x(), 1e-9);
        EXPECT_NEAR(result.y(), expected.y(), 1e-9);
        EXPECT_NEAR(result.width(), expected.width(), 1e-9);
        EXPECT_NEAR(result.height(), expected.height(), 1e-9);
    }
}

// How large a picture is decoded: as drawn, never below what the text recognition reads, the
// whole zoom range once magnified, never above the ceiling; a copy serves until it is drawn
// larger than it is, unless it is the whole file or already at the ceiling.
TEST(ViewerRules, DecodeSizeFollowsTheDrawnSize)
{
    EXPECT_EQ(decodeSide(0, 1.0), kMinDecodeSide);
    EXPECT_EQ(decodeSide(1500, 1.0), kMinDecodeSide);
    EXPECT_EQ(decodeSide(3200.2, 1.0), 3201);
    EXPECT_EQ(decodeSide(3200, 1.005), 3200);
    // Past the zoom threshold the side is sized for the full zoom of 8: 500 × 8 = 4000.
    EXPECT_EQ(decodeSide(500, 1.25), 4000);
    EXPECT_EQ(decodeSide(1500, 2.0), kMaxPixelSize);
    EXPECT_EQ(decodeSide(20000, 1.0), kMaxPixelSize);

    EXPECT_FALSE(needsSharper(3072, false, 3072 * 1.02));
    EXPECT_TRUE(needsSharper(3072, false, 3072 * 1.03));
    EXPECT_FALSE(needsSharper(3072, true, 9000));
    EXPECT_FALSE(needsSharper(kMaxPixelSize, false, 20000));

    // 512 × 4000 / 6000 = 341.3 agrees with 341, so the larger size is accepted; with the sides
    // swapped below it is not.
    EXPECT_EQ(pictureShape({512, 341}, 6000, 4000), QSize(6000, 4000));
    EXPECT_EQ(pictureShape({512, 341}, 4000, 6000), QSize(512, 341));
    EXPECT_EQ(pictureShape({512, 5}, 10000, 100), QSize(512, 5));
    EXPECT_EQ(pictureShape({512, 341}, std::nullopt, 4000), QSize(512, 341));
    EXPECT_EQ(pictureShape({}, 6000, 4000), QSize());
}
