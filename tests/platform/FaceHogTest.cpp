/*
 * Compares each HOG variant with dlib's extract_fhog_features, value by value. The pictures come
 * from seeded noise, computed shapes and scaled photos, all held as Grey. Each is copied once into
 * a dlib image for the expected planes and once into a wider buffer that the variants read through
 * a GreyView. Buffers and output planes live across all cases, so the order of the cases is part
 * of the test.
 */
#include "platform/FaceHog.hpp"

#include <dlib/array.h>
#include <dlib/array2d.h>
#include <dlib/image_transforms.h>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace orvalis;

namespace {

const QString kFaces = QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/");

// Pixels are packed row by row without padding: the one at (x, y) has index y * width + x.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

Grey noise(int width, int height, unsigned seed)
{
    Grey g{width, height, std::vector<unsigned char>(size_t(width) * size_t(height))};
    // The standard fixes the sequence of mt19937 for a given seed, so a failing picture comes back
    // the same in every run.
    std::mt19937 rng(seed);
    for (unsigned char &p : g.pixels)
        p = uchar(rng() % 256);
    return g;
}

// Soft ramps and rings: long runs of the same orientation, with flat parts between.
Grey shapes(int width, int height)
{
    Grey g{width, height, std::vector<unsigned char>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double ring = std::hypot(x - width / 3.0, y - height / 2.0);
            // The disc within 12 pixels of the centre is flat, and so are places where the clamp
            // cuts the sum. Near the top right of a 241 × 177 picture the ramp alone comes close
            // to 248, so wave crests there are cut at 255.
            const int value =
                ring < 12 ? 200 : int(std::clamp(80 + 0.7 * x - 0.4 * y + 30 * std::sin(ring / 5), 0.0, 255.0));
            g.pixels[size_t(y) * size_t(width) + size_t(x)] = uchar(value);
        }
    return g;
}

Grey photo(const char *file, int width, int height)
{
    // Ignoring the aspect ratio makes the result exactly width by height, which the row copy below
    // relies on.
    const QImage image = QImage(kFaces + QString::fromLatin1(file))
                             .convertToFormat(QImage::Format_Grayscale8)
                             .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Grey g{width, height, std::vector<unsigned char>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        std::copy_n(image.constScanLine(y), width, &g.pixels[size_t(y) * size_t(width)]);
    return g;
}

}  // namespace

// Every variant against dlib's extract_fhog_features on pictures of odd and even sides, read
// through a view with wider rows than the picture.
TEST(FaceHog, GivesDlibsFeaturesInEveryVariant)
{
    // dlib rounds side / 8 to count the cells and then drops the outermost ones. 19 pixels make 2
    // cells and leave nothing, 20 make 3 and leave one.
    const struct {
        const char *name;
        Grey picture;
        // Padding widens the planes by one less than these values: 10 turns one cell into 10 rows,
        // and 1 adds nothing.
        int filterRows, filterCols;
    } cases[] = {
        {"astronaut", photo("astronaut.jpg", 333, 250), 10, 10},
        {"grace_hopper", photo("grace_hopper.jpg", 181, 229), 10, 10},
        {"too small for one cell", noise(1, 1, 1), 10, 10},
        {"too few cells", noise(19, 30, 2), 10, 10},
        {"three cells", noise(20, 20, 3), 10, 10},
        {"noise, odd sides", noise(97, 131, 4), 10, 10},
        {"noise, no padding", noise(64, 41, 5), 1, 1},
        {"noise, uneven padding", noise(75, 66, 6), 9, 12},
        {"shapes", shapes(241, 177), 10, 10},
        {"shapes, rows past the cells", shapes(203, 45), 10, 10},
        {"flat", Grey{48, 48, std::vector<unsigned char>(48 * 48, 140)}, 10, 10},
    };
    // One set of buffers per variant for all pictures, as the detector keeps them: what a larger
    // picture leaves must not show in a smaller one.
    std::vector<HogBuffers> buffers(hogVariants().size());
    std::vector<HogPlanes> found(hogVariants().size());
    for (const auto &c : cases) {
        const Grey &g = c.picture;
        dlib::array2d<unsigned char> image(g.height, g.width);
        for (int y = 0; y < g.height; ++y)
            std::copy_n(&g.pixels[size_t(y) * size_t(g.width)], g.width, &image[y][0]);
        dlib::array<dlib::array2d<float>> expected;
        dlib::extract_fhog_features(image, expected, 8, c.filterRows, c.filterCols);
        ASSERT_EQ(expected.size(), size_t(HogPlanes::count));

        const int margin = 5;
        // The five spare bytes of each row hold 7, so a variant that steps by the picture's width
        // instead of the row length reads wrong pixels.
        std::vector<unsigned char> wide(size_t(g.width + margin) * size_t(g.height), 7);
        for (int y = 0; y < g.height; ++y)
            std::copy_n(&g.pixels[size_t(y) * size_t(g.width)], g.width, &wide[size_t(y) * size_t(g.width + margin)]);
        const GreyView view{wide.data(), g.width + margin, g.height, g.width};
        for (size_t v = 0; v < hogVariants().size(); ++v) {
            const HogVariant &variant = hogVariants()[v];
            HogPlanes &out = found[v];
            variant.extract(view, 8, c.filterRows, c.filterCols, buffers[v], out);
            // The loops below index dlib's planes with the variant's sizes, so a mismatch has to
            // stop the test here.
            ASSERT_EQ(out.rows, int(expected[0].nr())) << c.name << ", " << variant.name;
            ASSERT_EQ(out.cols, int(expected[0].nc())) << c.name << ", " << variant.name;
            double worst = 0;
            for (int p = 0; p < HogPlanes::count; ++p)
                for (int r = 0; r < out.rows; ++r)
                    for (int col = 0; col < out.cols; ++col) {
                        const float want = expected[size_t(p)][r][col];
                        const float got = out.plane(p)[size_t(r) * size_t(out.cols) + size_t(col)];
                        // The error is relative, with 1e-3 added so that values near zero do not
                        // blow it up. Where dlib gives 0.2 a difference of about 2e-7 passes,
                        // where it gives 0 only 1e-9.
                        worst = std::max(worst, double(std::abs(got - want)) / (1e-3 + std::abs(want)));
                    }
            EXPECT_LE(worst, 1e-6) << c.name << ", " << variant.name;
        }
    }
}
