/*
 * Turns a picture into patch input of fixed length for the vision tower. A file is decoded and set
 * upright, then joins the path for ready images: flatten to opaque sRGB, resample across and then
 * down in float, cut into patches and mark the real ones in a mask. targetSize() fixes the grid,
 * and the cutting relies on its sides being multiples of the patch size. rgbPixels() shares the
 * flattening but does not resize.
 */
#include "services/siglip/Siglip2ImagePreprocessor.hpp"

#include "platform/ImageIO.hpp"
#include "services/siglip/Siglip2Resampling.hpp"

#include <QColorSpace>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace orvalis {

namespace {

// Decodes the first image of a file through the shared image layer (so HEIC and raw files
// decode too) and turns it upright by its orientation.
std::optional<QImage> decodeUpright(const QString &path)
{
    const auto source = ImageSource::open(path);
    if (!source)
        return std::nullopt;
    QImage image = source->decodeAsStored();
    if (image.isNull())
        return std::nullopt;
    const auto properties = source->properties();
    // A file without an orientation entry counts as 1, which leaves the image as decoded.
    const int orientation = properties && properties->orientation ? *properties->orientation : 1;
    return Siglip2ImagePreprocessor::applyingOrientation(orientation, image);
}

// The image drawn over a black, opaque 8-bit RGB bitmap of its own size, in sRGB.
// A null result means the bitmap could not be made.
QImage opaqueBitmap(const QImage &source)
{
    // Alpha is removed before any painting, so ARGB32 and RGBA8888 keep their stored colours:
    // half-transparent pure red stays 255, where blending over black would halve it.
    QImage image = Siglip2ImagePreprocessor::ignoringAlpha(source);
    // An image without a valid colour space is not converted; its values are used as if they were
    // sRGB.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // RGB32 is already the layout that the scan-line readers expect, so painting is skipped.
    if (image.format() == QImage::Format_RGB32)
        return image;
    QImage bitmap(image.size(), QImage::Format_RGB32);
    if (bitmap.isNull())
        return bitmap;
    bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, image);
    painter.end();
    return bitmap;
}

}  // namespace

Siglip2ImagePreprocessor::Siglip2ImagePreprocessor(int patchSize, int maxPatchCount)
    : patchSize_(patchSize),
      maxPatchCount_(maxPatchCount)
{
    // The patch size is a divisor later on, and a limit of at least 1 leaves room for the smallest
    // grid, 1 × 1.
    if (patchSize < 1 || maxPatchCount < 1)
        throw std::invalid_argument("Siglip2ImagePreprocessor: patch size and patch count must be positive");
}

Siglip2ImagePreprocessor::Result Siglip2ImagePreprocessor::preprocess(const QString &imagePath) const
{
    const auto image = decodeUpright(imagePath);
    if (!image)
        throw PreprocessingError(PreprocessingError::Kind::cannotDecodeImage, imagePath);
    return preprocess(*image);
}

// Bisects for the largest scale whose grid fits the patch limit, which works because a larger
// scale never gives fewer patches. For an image 100 high and 200 wide, patch size 16 and limit
// 256, the scale ends at about 1.76, giving 176 × 352: 11 × 22 = 242 patches. The next step, 12 ×
// 23 = 276, is too many.
std::pair<int, int> Siglip2ImagePreprocessor::targetSize(int imageHeight, int imageWidth) const
{
    const double p = patchSize_;
    const double h = imageHeight;
    const double w = imageWidth;
    // Rounds a scaled side up to whole patches, at least one: length 100 at scale 0.5 is 50, which
    // becomes 64 with 16-pixel patches. Each side rounds separately, so the aspect ratio can shift
    // slightly.
    auto side = [p](double scale, double length) { return std::max(p, std::ceil(scale * length / p) * p); };
    double lo = 0.000001;
    // The upper end also caps tiny images: a single pixel with 16-pixel patches grows to 112 ×
    // 112, 49 patches, even when the limit is 256.
    double hi = 100.0;
    do {
        const double mid = (lo + hi) * 0.5;
        const double n = (side(mid, h) / p) * (side(mid, w) / p);
        if (n > maxPatchCount_)
            hi = mid;
        else
            lo = mid;
    } while (hi - lo >= 0.00001);
    // Uses lo, not hi or the midpoint, because lo only moves to scales whose patch count was found
    // to fit.
    return {int(side(lo, h)), int(side(lo, w))};
}

Siglip2ImagePreprocessor::Result Siglip2ImagePreprocessor::preprocess(const QImage &image) const
{
    const int p = patchSize_;
    const QImage bitmap = image.isNull() ? QImage() : opaqueBitmap(image);
    const int width = image.isNull() ? 1 : image.width();
    const int height = image.isNull() ? 1 : image.height();
    const auto [targetHeight, targetWidth] = targetSize(height, width);

    // Width pass straight from the bitmap's bytes: H × TW × 3 floats.
    const auto columnTaps = Siglip2Resampling::taps(width, targetWidth);
    std::vector<float> narrowed(size_t(height) * size_t(targetWidth) * 3, 0.0f);
    // Without a bitmap the buffer keeps its zeros, and the rest of the method treats the image as
    // black. Rows can run in parallel because each writes only its own slice.
    if (!bitmap.isNull()) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < height; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(bitmap.constScanLine(y));
            float *out = narrowed.data() + size_t(y) * size_t(targetWidth) * 3;
            for (int x = 0; x < targetWidth; ++x) {
                const auto &tap = columnTaps[size_t(x)];
                float r = 0, g = 0, b = 0;
                for (size_t j = 0; j < tap.weights.size(); ++j) {
                    // The weights apply to consecutive source columns beginning at tap.start.
                    const QRgb px = line[size_t(tap.start) + j];
                    const float w = tap.weights[j];
                    r += w * float(qRed(px));
                    g += w * float(qGreen(px));
                    b += w * float(qBlue(px));
                }
                out[3 * x] = r;
                out[3 * x + 1] = g;
                out[3 * x + 2] = b;
            }
        }
    }

    // Height pass: TH × TW × 3 floats, nothing rounded between the passes.
    const auto rowTaps = Siglip2Resampling::taps(height, targetHeight);
    const size_t rowLength = size_t(targetWidth) * 3;
    // Must start at zero, because the loop below adds weighted source rows into it. Whole rows are
    // summed at once, which reads memory in order.
    std::vector<float> resized(size_t(targetHeight) * rowLength, 0.0f);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < targetHeight; ++y) {
        const auto &tap = rowTaps[size_t(y)];
        float *out = resized.data() + size_t(y) * rowLength;
        for (size_t j = 0; j < tap.weights.size(); ++j) {
            const float w = tap.weights[j];
            const float *in = narrowed.data() + (size_t(tap.start) + j) * rowLength;
            for (size_t i = 0; i < rowLength; ++i)
                out[i] += w * in[i];
        }
    }

    Result result;
    const int rows = targetHeight / p;
    const int columns = targetWidth / p;
    // The minimum keeps the patch loop within pixelValues, which has room for exactly
    // maxPatchCount_ patches.
    const int real = int(std::min<int64_t>(maxPatchCount_, int64_t(rows) * columns));
    const size_t patchLength = size_t(p) * size_t(p) * 3;
    // Padding stays at 0.0, which differs from black, encoded as -1; the mask tells real patches
    // from padding.
    result.pixelValues.assign(size_t(maxPatchCount_) * patchLength, 0.0f);
    for (int k = 0; k < real; ++k) {
        // Patches are numbered along the rows: in a grid of 22 columns, patch 25 is row 1, column
        // 3.
        const int r = k / columns;
        const int c = k % columns;
        float *out = result.pixelValues.data() + size_t(k) * patchLength;
        for (int y = 0; y < p; ++y) {
            const float *in = resized.data() + size_t(r * p + y) * rowLength + size_t(c * p) * 3;
            for (int i = 0; i < p * 3; ++i) {
                // Rounding to whole 8-bit levels happens once, after both passes, and the clamp
                // holds sums that leave the range. 0 maps to -1, 255 to 1 and 128 to about 0.004.
                const float v = std::clamp(std::round(in[i]), 0.0f, 255.0f);
                *out++ = v / 255.0f * 2.0f - 1.0f;
            }
        }
    }
    result.attentionMask.assign(size_t(maxPatchCount_), 0);
    // With 242 real patches and a limit of 256, this gives 242 ones followed by 14 zeros.
    std::fill_n(result.attentionMask.begin(), real, 1);
    result.spatialShape.height = rows;
    result.spatialShape.width = columns;
    return result;
}

QImage Siglip2ImagePreprocessor::applyingOrientation(int orientation, const QImage &image)
{
    struct Row {
        bool mirror;
        int quarterTurns;
    };
    // Indexed by orientation - 1. The mirror comes first and the clockwise quarter turns after it;
    // the order matters for 5 and 7. Orientation 6 is one plain turn, and 5 is a mirror plus three
    // turns, which swaps rows and columns.
    static constexpr Row table[] = {{false, 0}, {true, 0},  {false, 2}, {true, 2},
                                    {true, 3},  {false, 1}, {true, 1},  {false, 3}};
    if (orientation < 1 || orientation > 8 || image.isNull())
        return image;
    const Row row = table[orientation - 1];
    QImage result = row.mirror ? mirroredHorizontally(image) : image;
    if (row.quarterTurns != 0) {
        // Whole quarter turns move pixels without interpolation.
        const QImage turned = result.transformed(QTransform().rotate(90.0 * row.quarterTurns));
        // If the turn fails, the unturned image is kept, so a non-null input never becomes null
        // here.
        if (!turned.isNull())
            result = turned;
    }
    return result;
}

QImage Siglip2ImagePreprocessor::mirroredHorizontally(const QImage &image)
{
    const QImage mirrored = image.mirrored(true, false);
    return mirrored.isNull() ? image : mirrored;
}

QImage Siglip2ImagePreprocessor::ignoringAlpha(const QImage &image)
{
    QImage::Format opaque;
    switch (image.format()) {
    case QImage::Format_ARGB32:
        opaque = QImage::Format_RGB32;
        break;
    case QImage::Format_RGBA8888:
        opaque = QImage::Format_RGBX8888;
        break;
    default:
        return image;
    }
    // Same colours, alpha byte declared unused (and set opaque, as these formats expect).
    QImage copy = image.copy();
    // Without a copy the image goes back with its alpha, and opaqueBitmap() then blends it over
    // black.
    if (copy.isNull())
        return image;
    for (int y = 0; y < copy.height(); ++y) {
        uchar *line = copy.scanLine(y);
        for (int x = 0; x < copy.width(); ++x) {
            // RGB32 is defined as a 32-bit value with alpha in the top bits, RGBX8888 as a byte
            // sequence, so each is set in its own way regardless of the machine's byte order.
            if (opaque == QImage::Format_RGB32)
                reinterpret_cast<QRgb *>(line)[x] |= 0xff000000u;
            else
                line[4 * x + 3] = 0xff;
        }
    }
    // Only the format label changes, which requires both formats to have the same depth, here 32
    // bits.
    copy.reinterpretAsFormat(opaque);
    return copy;
}

Siglip2ImagePreprocessor::Pixels Siglip2ImagePreprocessor::rgbPixels(const QImage &image)
{
    Pixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    // Zero-filled up front, so a failed bitmap gives black pixels in the image's size; a null
    // image gives 0 × 0 and no values.
    pixels.values.assign(size_t(pixels.width) * size_t(pixels.height) * 3, 0.0f);
    const QImage bitmap = image.isNull() ? QImage() : opaqueBitmap(image);
    if (bitmap.isNull())
        return pixels;
    float *out = pixels.values.data();
    for (int y = 0; y < pixels.height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(bitmap.constScanLine(y));
        for (int x = 0; x < pixels.width; ++x) {
            *out++ = float(qRed(line[x]));
            *out++ = float(qGreen(line[x]));
            *out++ = float(qBlue(line[x]));
        }
    }
    return pixels;
}

}  // namespace orvalis
