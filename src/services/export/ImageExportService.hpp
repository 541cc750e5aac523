#pragma once

// One exported media file: an image decoded upright, optionally scaled down and stamped with a
// text watermark, encoded as a JPEG without any metadata; a video copied unchanged. Every file
// is written under a hidden temporary name in the destination's folder and renamed into place,
// and a destination that is the source file itself is refused. Stateless; calls may run on any
// thread and block while they read and write.

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>

namespace orvalis {

// Where the watermark text goes; the raw value is the German label of the picker.
enum class WatermarkPosition { bottomTrailing, bottomLeading, bottomCenter, center };

namespace WatermarkPositions {
inline constexpr std::array<WatermarkPosition, 4> allCases{WatermarkPosition::bottomTrailing,
                                                           WatermarkPosition::bottomLeading,
                                                           WatermarkPosition::bottomCenter, WatermarkPosition::center};
QString rawValue(WatermarkPosition position);
std::optional<WatermarkPosition> fromRawValue(const QString &raw);
}  // namespace WatermarkPositions

struct ImageExportOptions {
    // Scale down when set and maxDimension is at least 1.
    bool enableScaling = false;
    // Bound for the longer side of the output, in pixels.
    int64_t maxDimension = 0;
    // Draw the text when set and it holds more than white space; drawn untrimmed.
    bool enableWatermark = false;
    QString watermarkText;
    WatermarkPosition watermarkPosition = WatermarkPosition::bottomTrailing;
    // Alpha of the text colour, 0 to 1.
    double watermarkOpacity = 1.0;
    // Lossy compression quality of the JPEG encoder, 0 to 1.
    float jpegQuality = 1.0f;
};

// A failed export of one file: the domain "ImageExportService", a code and a German description.
class ImageExportError : public std::exception {
public:
    enum Code {
        sourceMissing = 404,
        cannotRead = 1,
        scalingFailed = 2,
        cannotLoad = 3,
        cannotCreateDestination = 4,
        saveFailed = 5,
        destinationIsSource = 6,
    };

    // cause: the system's or the encoder's text behind a failed write, when known.
    explicit ImageExportError(Code code, QString cause = {});

    static QString domain() { return QStringLiteral("ImageExportService"); }
    Code code() const { return code_; }
    const QString &errorDescription() const { return description_; }
    // Why the destination could not be created or saved; empty for the other codes.
    const QString &cause() const { return cause_; }
    const char *what() const noexcept override { return message_.constData(); }

private:
    Code code_;
    QString description_;
    QString cause_;
    QByteArray message_;
};

// Placement of a watermark text on an image, in the image's pixels with y growing downwards.
struct WatermarkLayout {
    double fontSize = 0;
    double margin = 0;
    QRectF textRect;
};

class ImageExportService {
public:
    static ImageExportService &shared();

    // True for the files that are copied instead of decoded: the importable videos (mov, mp4
    // and m4v, ignoring case) only.
    static bool isVideoFile(const QString &path);

    // Exports the source to destinationPath and returns the path written: destinationPath for an
    // image; for a video destinationPath with its extension replaced by the source's, spelled as
    // in the source. An existing file at that path is replaced; the folder must exist. Throws
    // ImageExportError, or FileReplaceError when a video copy or the final rename fails. Nothing
    // is left behind on failure.
    QString exportImage(const QString &sourcePath, const QString &destinationPath,
                        const ImageExportOptions &options) const;

    // Copies the file unchanged to destinationPath through a temporary file in its folder,
    // replacing what is there. A new file gets the usual mode (0666 masked by the umask),
    // not the source's; a replaced one keeps its permissions. Throws ImageExportError (destinationIsSource) when the
    // destination is the source file itself, FileReplaceError with the system's text when the copy or rename fails.
    static void copyFile(const QString &sourcePath, const QString &destinationPath);

    // The image with the text drawn in (bold, white at the opacity, with a soft black shadow);
    // null when the image is empty. The result is 8-bit RGB with premultiplied alpha.
    static QImage applyWatermark(const QImage &image, const QString &text, WatermarkPosition position, double opacity);
    // Font size, margin and text rectangle of a watermark on an image of the given size.
    static WatermarkLayout watermarkLayout(QSize imageSize, const QString &text, WatermarkPosition position);
};

}  // namespace orvalis
