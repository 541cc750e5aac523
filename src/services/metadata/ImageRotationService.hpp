#pragma once

#include <QImage>
#include <QString>

#include <exception>
#include <vector>

namespace orvalis {

// Failure of a rotation, carrying the file concerned.
class RotationError : public std::exception {
public:
    enum class Kind { cannotReadImage, cannotWriteImage };

    static RotationError cannotReadImage(const QString &path) { return {Kind::cannotReadImage, path}; }
    static RotationError cannotWriteImage(const QString &path) { return {Kind::cannotWriteImage, path}; }

    Kind kind() const { return kind_; }
    const QString &path() const { return path_; }
    // "Bild nicht lesbar: " or "Bild nicht schreibbar: " followed by the file's name.
    QString errorDescription() const;
    const char *what() const noexcept override { return message_.constData(); }

private:
    RotationError(Kind kind, QString path);

    Kind kind_;
    QString path_;
    QByteArray message_;
};

// Quarter turns, always clockwise, of media files and decoded images, and the orientation
// arithmetic behind them. Stateless; callable from any thread.
//
// A file is turned losslessly where its type carries an orientation value (JPEG, TIFF,
// HEIC/HEIF): only that value changes and the compressed image data is copied unchanged.
// Other types are decoded, turned upright by their existing orientation and the requested
// turn, and written again marked upright. Raw files are never rewritten. The rewritten copy
// goes to a hidden file beside the original and replaces it only after it is complete;
// rewrites of one file are serialised with every other rewrite of it (FileRewriteLocks).
class ImageRotationService {
public:
    // The outcome of a file rotation: the size as displayed afterwards, and whether the image
    // data was left as it was.
    struct Result {
        int displayWidth = 0;
        int displayHeight = 0;
        bool wasLossless = true;
        friend bool operator==(const Result &, const Result &) = default;
    };

    static ImageRotationService &shared();

    // Turns the file at path clockwise by quarters (modulo 4; 0 writes nothing) and rewrites
    // it in place. Throws RotationError (cannotReadImage for a file that cannot be opened or
    // measured, cannotWriteImage for a raw or read-only file, an unwritable folder or a failed
    // write) or FileReplaceError when the turned copy cannot be put in place. On failure the
    // file is unchanged.
    Result rotate(const QString &path, int quarters) const;

    // The orientation after quarters clockwise turns; values outside 1 to 8 count as 1.
    static int orientation(int orientation, int quarters);
    // The orientation after one clockwise turn, for 1 to 8.
    static int clockwiseTransition(int orientation);
    // Orientations 5 to 8 display with width and height swapped.
    static bool orientationSwapsDimensions(int orientation);
    static bool swapsDimensions(int quarters);
    // JPEG, HEIC, HEIF and TIFF carry the orientation as a value of their own.
    static bool supportsOrientationMetadata(const QString &typeIdentifier);

    // The image turned clockwise by quarters (taken modulo 4, so -1 is three turns); width and
    // height trade places for odd counts. Pixels are moved, never interpolated. A count of 0
    // returns the image itself. Throws RotationError::cannotWriteImage("/") when no bitmap of
    // any of the formats tried can be made.
    static QImage rotatedImage(const QImage &image, int quarters);

    // The pixel formats tried for the turned bitmap, in order: the image's own grey or deep
    // colour layout where it has one, then 8-bit RGB, finally 8-bit sRGB with alpha.
    static std::vector<QImage::Format> contextFormats(const QImage &image);
};

}  // namespace orvalis
