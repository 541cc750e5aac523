/*
 * Checks the way from an image to the patch rows the vision model reads: orientation, colour
 * extraction, resizing to whole patches, scaling to −1…1 and padding with a mask. Most
 * expectations are worked out by hand from uniform or patterned images, so a wrong size, channel
 * order or rounding shows up as a wrong number. The last test runs the same steps on real files,
 * including one whose EXIF tag turns it. All tests use one constant preprocessor with 16-pixel
 * patches and room for 256 of them.
 */
#include "services/siglip/Siglip2ImagePreprocessor.hpp"

#include "testing/TempLibrary.hpp"

#include <QFile>
#include <QImage>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace orvalis;

namespace {
const Siglip2ImagePreprocessor preprocessor(16, 256);

int ones(const std::vector<int32_t> &mask) { return int(std::count(mask.begin(), mask.end(), 1)); }
}  // namespace

TEST(ImagePreprocessor, TargetSizes)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    // Both sides are multiples of 16 and their patch counts multiply to at most 256: 4032 × 3024
    // gives 288 × 224, which is 18 × 14 = 252 patches. Small images grow, as 224 × 224 does to 256
    // × 256, but a single pixel reaches only 112 × 112. The 5000 × 10 strip keeps one full patch
    // of height and takes all 256 across.
    const Case cases[] = {
        {4032, 3024, 288, 224}, {3024, 4032, 224, 288}, {1920, 1080, 336, 192}, {100, 100, 256, 256},
        {224, 224, 256, 256},   {256, 256, 256, 256},   {512, 512, 256, 256},   {200, 300, 208, 304},
        {5000, 10, 4096, 16},   {1, 1, 112, 112},
    };
    for (const Case &c : cases) {
        // targetSize takes and returns height first, while the table is written width first.
        const auto [h, w] = preprocessor.targetSize(c.height, c.width);
        EXPECT_EQ(h, c.targetHeight) << c.width << "x" << c.height;
        EXPECT_EQ(w, c.targetWidth) << c.width << "x" << c.height;
        EXPECT_LE((h / 16) * (w / 16), 256);
    }
}

TEST(ImagePreprocessor, UniformImagesAndPadding)
{
    // A channel value v becomes v / 255 × 2 − 1, so white is 1 and black is −1. Padding is 0,
    // which differs from both and makes the border between real and padded patches visible.
    for (const auto &[colour, value] : {std::pair{Qt::white, 1.0f}, std::pair{Qt::black, -1.0f}}) {
        QImage image(200, 300, QImage::Format_RGB32);
        image.fill(colour);
        const auto result = preprocessor.preprocess(image);
        // 200 × 300 resizes to 208 × 304, which is 13 patches across and 19 down. That makes 247
        // real patches and leaves 9 rows of padding.
        EXPECT_EQ(result.spatialShape.height, 19);
        EXPECT_EQ(result.spatialShape.width, 13);
        // The sizes are asserted first because the iterators below step 247 patches into these
        // vectors.
        ASSERT_EQ(result.pixelValues.size(), 256u * 768u);
        ASSERT_EQ(result.attentionMask.size(), 256u);
        EXPECT_EQ(ones(result.attentionMask), 247);
        EXPECT_TRUE(std::all_of(result.attentionMask.begin(), result.attentionMask.begin() + 247,
                                [](int32_t m) { return m == 1; }));
        const auto realEnd = result.pixelValues.begin() + 247 * 768;
        EXPECT_TRUE(std::all_of(result.pixelValues.begin(), realEnd, [&](float v) { return v == value; }));
        EXPECT_TRUE(std::all_of(realEnd, result.pixelValues.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(ImagePreprocessor, PatchLayoutAndHalfwayRounding)
{
    // Columns alternate black and white; halving them gives 127.5 inside, which rounds up to 128.
    QImage image(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            image.setPixel(x, y, x % 2 ? 0xffffffffu : 0xff000000u);
    const auto result = preprocessor.preprocess(image);
    EXPECT_EQ(result.spatialShape.height, 16);
    EXPECT_EQ(result.spatialShape.width, 16);
    EXPECT_EQ(ones(result.attentionMask), 256);
    // Rounding down to 127 would give about −0.0039 instead, so the sign alone tells the two
    // roundings apart.
    const float half = 128.0f / 255.0f * 2.0f - 1.0f;
    EXPECT_NEAR(half, 0.003922f, 1e-6);
    // Patch 17 (row 1, column 1), pixel (5, 5), green.
    EXPECT_EQ(result.pixelValues[17 * 768 + (5 * 16 + 5) * 3 + 1], half);

    // A gradient shows the order: patches row by row, pixels row by row, red, green, blue.
    QImage gradient(256, 256, QImage::Format_RGB32);
    // At 256 × 256 the image already has its target size, so every pixel keeps its exact value and
    // can be traced to its place in the output.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            gradient.setPixel(x, y, qRgb(x, y, 255 - x));
    const auto g = preprocessor.preprocess(gradient);
    auto expected = [](int v) { return float(v) / 255.0f * 2.0f - 1.0f; };
    // Four different numbers, so that swapping any two of them changes the offset or the colour.
    // Patch 3 × 16 + 5 = 53 and pixel 7 × 16 + 2 = 114 give offset 53 × 768 + 114 × 3 = 41046; the
    // colours there are 82, 55 and 173.
    const int r = 3, c = 5, y = 7, x = 2;
    const float *px = g.pixelValues.data() + (r * 16 + c) * 768 + (y * 16 + x) * 3;
    EXPECT_EQ(px[0], expected(c * 16 + x));
    EXPECT_EQ(px[1], expected(r * 16 + y));
    EXPECT_EQ(px[2], expected(255 - (c * 16 + x)));
}

TEST(ImagePreprocessor, AlphaHandling)
{
    // Unpremultiplied alpha: colours as stored, transparency ignored.
    QImage straight(2, 1, QImage::Format_ARGB32);
    // Alpha 0 must still yield 200, 100, 50; blending would lose the colour.
    straight.setPixel(0, 0, qRgba(200, 100, 50, 0));
    straight.setPixel(1, 0, qRgba(10, 20, 30, 128));
    auto pixels = Siglip2ImagePreprocessor::rgbPixels(straight);
    EXPECT_EQ(pixels.values, (std::vector<float>{200, 100, 50, 10, 20, 30}));

    // Premultiplied alpha: drawn over black, so transparent parts become black.
    QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::transparent);
    pixels = Siglip2ImagePreprocessor::rgbPixels(premultiplied);
    EXPECT_EQ(pixels.values, (std::vector<float>{0, 0, 0}));

    // One grey channel is repeated into red, green and blue, still on the 0…255 scale, since
    // rgbPixels does not normalise.
    QImage grey(1, 1, QImage::Format_Grayscale8);
    grey.fill(77);
    pixels = Siglip2ImagePreprocessor::rgbPixels(grey);
    EXPECT_EQ(pixels.values, (std::vector<float>{77, 77, 77}));
}

TEST(ImagePreprocessor, OrientationTable)
{
    // Four distinct colours give each of the eight orientations its own arrangement. Orientation
    // 6, for instance, is a quarter turn clockwise: C moves from bottom left to top left, and the
    // rows read C, A, D, B.
    const QRgb A = qRgb(255, 0, 0), B = qRgb(0, 255, 0), C = qRgb(0, 0, 255), D = qRgb(255, 255, 255);
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, A);
    image.setPixel(1, 0, B);
    image.setPixel(0, 1, C);
    image.setPixel(1, 1, D);
    // Rows top to bottom, left to right.
    const std::vector<std::vector<QRgb>> expected = {
        {A, B, C, D}, {B, A, D, C}, {D, C, B, A}, {C, D, A, B}, {A, C, B, D}, {C, A, D, B}, {D, B, C, A}, {B, D, A, C},
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QImage turned = Siglip2ImagePreprocessor::applyingOrientation(orientation, image);
        ASSERT_EQ(turned.size(), QSize(2, 2));
        // Setting the alpha bits makes the comparison independent of the alpha the turned image's
        // format reports; qRgb colours are opaque.
        const std::vector<QRgb> got = {turned.pixel(0, 0) | 0xff000000u, turned.pixel(1, 0) | 0xff000000u,
                                       turned.pixel(0, 1) | 0xff000000u, turned.pixel(1, 1) | 0xff000000u};
        EXPECT_EQ(got, expected[size_t(orientation - 1)]) << "orientation " << orientation;
    }
    // A square cannot show whether the sides were swapped, so this image is 3 × 2. Orientation 6
    // swaps them, and values outside 1…8 leave the image as it is.
    QImage wide(3, 2, QImage::Format_RGB32);
    wide.fill(Qt::red);
    EXPECT_EQ(Siglip2ImagePreprocessor::applyingOrientation(6, wide).size(), QSize(2, 3));
    EXPECT_EQ(Siglip2ImagePreprocessor::applyingOrientation(9, wide).size(), QSize(3, 2));
    EXPECT_EQ(Siglip2ImagePreprocessor::applyingOrientation(0, wide).size(), QSize(3, 2));
}

TEST(ImagePreprocessor, DecodesFilesUprightAndRefusesOthers)
{
    test::TempLibrary lib;
    const QString path = lib.file("photo.jpg");
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    ASSERT_TRUE(photo.save(path, "JPEG"));

    auto result = preprocessor.preprocess(path);
    EXPECT_EQ(result.spatialShape.height * 16, preprocessor.targetSize(300, 400).first);
    EXPECT_EQ(result.spatialShape.width * 16, preprocessor.targetSize(300, 400).second);

    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    // The tag changes only in memory until writeMetadata stores it in the file, which has to
    // happen before the next preprocess. The stored pixels stay 400 × 300.
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    image->writeMetadata();
    result = preprocessor.preprocess(path);
    // The target size must come from the turned 300 × 400 image. Sizing first and turning
    // afterwards would leave a landscape shape here.
    EXPECT_EQ(result.spatialShape.height * 16, preprocessor.targetSize(400, 300).first) << "turned first";
    EXPECT_EQ(result.spatialShape.width * 16, preprocessor.targetSize(400, 300).second);
    EXPECT_GT(result.spatialShape.height, result.spatialShape.width);

    // JPEG content under another name still decodes.
    ASSERT_TRUE(QFile::copy(path, lib.file("thumbnail_x.HEIC")));
    EXPECT_NO_THROW(preprocessor.preprocess(lib.file("thumbnail_x.HEIC")));

    // Only notes.jpg is created; missing.png stays absent. Unreadable content and a missing file
    // are reported with the same kind, and the error carries the path that was passed in.
    for (const QString &name : {QStringLiteral("notes.jpg"), QStringLiteral("missing.png")}) {
        if (name == "notes.jpg") {
            QFile text(lib.file(name));
            ASSERT_TRUE(text.open(QIODevice::WriteOnly));
            text.write("not an image at all");
        }
        try {
            preprocessor.preprocess(lib.file(name));
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const Siglip2ImagePreprocessor::PreprocessingError &error) {
            EXPECT_EQ(error.kind(), Siglip2ImagePreprocessor::PreprocessingError::Kind::cannotDecodeImage);
            EXPECT_EQ(error.url(), lib.file(name));
        }
    }
}
