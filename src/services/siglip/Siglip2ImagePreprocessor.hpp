#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace orvalis {

// Turns an image into the input of the vision tower: resized, keeping its aspect ratio, to the
// largest size whose sides are multiples of the patch size and whose patch count stays within
// maxPatchCount, cut into patches with values in [-1, 1] and padded to maxPatchCount patches.
// A plain value without state; safe to use from any thread.
class Siglip2ImagePreprocessor {
public:
    struct Result {
        // maxPatchCount × patchSize² × 3 values: patches in grid order (row by row), inside a
        // patch the pixels row by row as red, green, blue. Zero after the last real patch.
        std::vector<float> pixelValues;
        // maxPatchCount entries: 1 for each real patch, then 0.
        std::vector<int32_t> attentionMask;
        struct {
            int height = 0;
            int width = 0;
        } spatialShape;  // the grid of real patches
    };

    // Thrown when a file cannot be opened as an image or its first image cannot be decoded.
    class PreprocessingError : public std::exception {
    public:
        enum class Kind { cannotDecodeImage };
        PreprocessingError(Kind kind, QString url) : kind_(kind), url_(std::move(url)) {}
        Kind kind() const { return kind_; }
        // The file that could not be decoded.
        const QString &url() const { return url_; }
        const char *what() const noexcept override { return "cannotDecodeImage"; }

    private:
        Kind kind_;
        QString url_;
    };

    struct Pixels {
        std::vector<float> values;  // height × width × 3, red, green, blue in 0 … 255
        int height = 0;
        int width = 0;
    };

    Siglip2ImagePreprocessor(int patchSize, int maxPatchCount);

    int patchSize() const { return patchSize_; }
    int maxPatchCount() const { return maxPatchCount_; }

    // Decodes the file (turned upright by its EXIF orientation) and preprocesses it.
    // Throws PreprocessingError when it cannot be decoded.
    Result preprocess(const QString &imagePath) const;
    // Preprocesses an image that is already upright. Does not fail; a null image counts as
    // one black pixel.
    Result preprocess(const QImage &image) const;

    // Resized (height, width) in pixels for an image of the given size.
    std::pair<int, int> targetSize(int imageHeight, int imageWidth) const;

    // Applies an EXIF orientation (1 … 8; other values leave the image as it is).
    static QImage applyingOrientation(int orientation, const QImage &image);
    static QImage mirroredHorizontally(const QImage &image);
    // Images with 8-bit unpremultiplied alpha are taken with their colours as stored and their
    // transparency ignored; every other image is returned as it is (and later drawn over black).
    static QImage ignoringAlpha(const QImage &image);
    static Pixels rgbPixels(const QImage &image);

private:
    int patchSize_;
    int maxPatchCount_;
};

}  // namespace orvalis
