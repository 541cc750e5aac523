/*
 * Checks the helpers that load a picture for display, turn it in quarter steps and parse hex
 * colours. The loading test works on files in a temporary library, the other two purely in memory.
 * Pictures come from a fixture with a different colour in each quadrant, so a wrong turn shows in
 * the corners even where the size is right.
 */
#include "testing/ImageFixtures.hpp"

#include "platform/ImageHelpers.hpp"
#include "testing/TempLibrary.hpp"

#include <gtest/gtest.h>

namespace orvalis {
namespace {

TEST(ImageHelpers, LoadOrientedIsUprightAndBounded)
{
    test::TempLibrary dir;
    const QString path = dir.file("portrait.jpg");
    ASSERT_TRUE(test::writeJpeg(path, test::quadrantImage(400, 300)));
    // Orientation 6 swaps the sides: 400 × 300 is shown as 300 × 400, and a bound of 100 on the
    // longer side gives 75 × 100.
    test::setExifTags(path, {{"Exif.Image.Orientation", "6"}});

    const auto small = loadOriented(path, 100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(75, 100));
    EXPECT_EQ(test::corners(*small), (std::vector<QString>{"blue", "red", "white", "green"}));
    EXPECT_EQ(loadOriented(path, 8192)->size(), QSize(300, 400));

    // What the image layer does not read, Qt's own loader still opens, at full size.
    const QString bmp = dir.file("legacy.bmp");
    ASSERT_TRUE(test::quadrantImage(40, 30).save(bmp, "BMP"));
    const auto fallback = loadOriented(bmp, 10);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), QSize(40, 30));

    EXPECT_FALSE(loadOriented(dir.file("missing.jpg"), 1024));
    test::writeAll(dir.file("text.jpg"), "not an image");
    EXPECT_FALSE(loadOriented(dir.file("text.jpg"), 1024));
}

TEST(ImageHelpers, RotatedUsesTheTwoLowestBits)
{
    const QImage image = test::quadrantImage(400, 300);
    // An equal cacheKey means the image comes back sharing its pixels, not as a copy.
    EXPECT_EQ(rotated(image, 0).cacheKey(), image.cacheKey());
    EXPECT_EQ(rotated(image, 4).cacheKey(), image.cacheKey());
    EXPECT_EQ(rotated(image, 1).size(), QSize(300, 400));
    // -1 & 3 is 3 and 5 & 3 is 1, so negative and large counts wrap.
    EXPECT_EQ(rotated(image, -1), rotated(image, 3));
    EXPECT_EQ(rotated(image, 5), rotated(image, 1));
    EXPECT_TRUE(rotated(QImage(), 1).isNull());
}

TEST(ImageHelpers, ColorFromHex)
{
    // Length decides the reading: three digits are doubled, six are opaque, eight begin with
    // alpha. FFG reads as 0x0FF, hence red 0; 0x3A7BD5 has eight characters, so its alpha is 0.
    const struct {
        const char *text;
        QColor expected;
    } cases[] = {
        {"#3A7BD5", QColor(0x3A, 0x7B, 0xD5, 255)},
        {"3a7bd5", QColor(0x3A, 0x7B, 0xD5, 255)},
        {"FFF", QColor(255, 255, 255, 255)},
        {"  #FFF ", QColor(255, 255, 255, 255)},
        {"#abc#", QColor(0xAA, 0xBB, 0xCC, 255)},
        {"FFG", QColor(0, 255, 255, 255)},
        {"80FF0000", QColor(255, 0, 0, 0x80)},
        {"0x3A7BD5", QColor(0x3A, 0x7B, 0xD5, 0)},
        {"GGGGGGGG", QColor(0, 0, 0, 0)},
        {"FFFF", QColor(0, 0, 0, 255)},
        {"FFFFF", QColor(0, 0, 0, 255)},
        {"FFFFFFF", QColor(0, 0, 0, 255)},
        {"FFFFFFFFF", QColor(0, 0, 0, 255)},
        {"", QColor(0, 0, 0, 255)},
        {"###", QColor(0, 0, 0, 255)},
    };
    for (const auto &c : cases) {
        const QColor colour = colorFromHex(QString::fromUtf8(c.text));
        EXPECT_EQ(colour.rgba(), c.expected.rgba()) << c.text;
    }
    // Letters outside ASCII count as alphanumeric: they stay part of the text's length.
    EXPECT_EQ(colorFromHex(QStringLiteral("FFä")).rgba(), QColor(0, 255, 255).rgba());
}

}  // namespace
}  // namespace orvalis
