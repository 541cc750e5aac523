#pragma once

// Reading and writing of media files: decoding (as stored, or upright and bounded), the
// properties and XMP metadata of the first image, and the two write paths (a lossless copy
// that changes only metadata, and a re-encode of a decoded image). JPEG, PNG, TIFF and WebP
// decode through QImageReader, HEIC/HEIF through libheif, camera raw files through LibRaw;
// metadata is read and written with exiv2.
//
// All functions are free of shared state and may run on any thread; they block while they
// read or write. Nothing here throws: failures are reported as empty results or false.

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvalis {

// The TIFF dictionary (IFD0 of the EXIF data) of the first image.
struct TiffProperties {
    std::optional<int> orientation;
    std::optional<QString> dateTime;
    std::optional<QString> artist;
};

// The EXIF dictionary of the first image.
struct ExifProperties {
    std::optional<QString> dateTimeOriginal;
};

// The GPS dictionary: latitude and longitude as positive degrees with their reference letters.
struct GpsProperties {
    std::optional<double> latitude;
    std::optional<QString> latitudeRef;
    std::optional<double> longitude;
    std::optional<QString> longitudeRef;
    std::optional<double> altitude;
};

inline const QString kColorModelRgb = QStringLiteral("RGB");
inline const QString kColorModelGray = QStringLiteral("Gray");

// Properties of the first image. Pixel sizes are those of the stored pixels, before the
// orientation is applied.
struct ImageProperties {
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    // The EXIF orientation 1 to 8; for HEIC/HEIF mapped from its rotation and mirror.
    std::optional<int> orientation;
    QString colorModel;
    bool hasAlpha = false;
    std::optional<TiffProperties> tiff;
    std::optional<ExifProperties> exif;
    std::optional<GpsProperties> gps;
};

// A mutable XMP tree. Paths are "prefix:Name" with a registered prefix ("xmp:Rating",
// "dc:title", "exif:GPSLatitude").
class XmpMetadata {
public:
    XmpMetadata();
    ~XmpMetadata();
    XmpMetadata(const XmpMetadata &other);
    XmpMetadata &operator=(const XmpMetadata &other);
    XmpMetadata(XmpMetadata &&) noexcept;
    XmpMetadata &operator=(XmpMetadata &&) noexcept;

    bool isEmpty() const;

    // Replaces the value at path with a text; false for a path without a registered prefix.
    bool setValue(const QString &path, const QString &text);
    // Replaces the value at path with an array of texts (a bag unless the property is
    // registered as an ordered or alternative array).
    bool setValue(const QString &path, const QStringList &items);

    // The text at path (for a language alternative its default entry); nothing when absent.
    std::optional<QString> value(const QString &path) const;
    // The items of an array at path; a single text gives one item.
    QStringList values(const QString &path) const;

    struct Impl;
    const Impl &impl() const { return *impl_; }
    Impl &impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// An opened image file. Opening reads only the file's first bytes to learn its type.
class ImageSource {
public:
    // Nothing when the file cannot be read or is no image this layer knows.
    static std::optional<ImageSource> open(const QString &path);

    const QString &path() const { return path_; }
    // The content's type identifier (see ImageType).
    const QString &typeIdentifier() const { return type_; }

    // Nothing when the file's header cannot be parsed.
    std::optional<ImageProperties> properties() const;

    // The first image as stored, without its orientation applied; null on failure.
    QImage decodeAsStored() const;

    // The first image, always decoded from the full image (never an embedded preview), with
    // its orientation applied. With maxPixelSize > 0 the longer side is at most that, keeping
    // the aspect ratio and never enlarging. Null on failure.
    QImage decodeThumbnail(int maxPixelSize = 0) const;

    // The XMP tree of the first image; empty when the file has none.
    XmpMetadata metadata() const;

private:
    ImageSource(QString path, QString type) : path_(std::move(path)), type_(std::move(type)) {}

    QString path_;
    QString type_;
};

// Options of the lossless copy: either a new orientation, or XMP metadata merged into the
// file's own (merge false replaces the file's XMP; EXIF and IPTC always stay).
struct LosslessCopyOptions {
    std::optional<int> orientation;
    std::optional<XmpMetadata> metadata;
    bool mergeMetadata = true;
};

// Writes a copy of the source to destinationPath with the same type, keeping the compressed
// image data byte for byte and changing only metadata. JPEG, PNG, TIFF and WebP take both
// options; HEIC/HEIF only a new orientation (their rotation and mirror properties). Fails for
// raw files, which are never written, and when the destination is the source itself (callers
// write to a temporary file). A partly written destination is removed.
bool copyImageSource(const ImageSource &source, const QString &destinationPath, const LosslessCopyOptions &options);

// Properties of a re-encoded image.
struct EncodeProperties {
    int orientation = 1;
    // Lossy compression quality 0 to 1.
    double quality = 1.0;
    // When set, the EXIF, IPTC and XMP metadata of this file are carried over, without pixel
    // sizes or the layout of its image data.
    std::optional<QString> propertiesFromPath;
};

// Encodes image as a file of the given type (JPEG, PNG, TIFF, WebP, HEIC/HEIF) at
// destinationPath. Raw types are refused, and so is a destination that is the file the
// properties come from. HEIC/HEIF get the orientation but no carried-over metadata. A partly
// written destination is removed.
bool writeImage(const QImage &image, const QString &destinationPath, const QString &type,
                const EncodeProperties &properties);

// The image turned and mirrored as the EXIF orientation says, so that it displays upright.
// Values outside 2 to 8 return the image unchanged. No interpolation.
QImage applyOrientation(const QImage &image, int orientation);

// Size of an image of the given size bounded to maxPixelSize on its longer side, keeping the
// aspect ratio, never enlarging, at least 1 × 1.
QSize boundedSize(QSize size, int maxPixelSize);

// The largest image that is decoded, in bytes of its pixels (1 GiB).
inline constexpr qint64 kMaxDecodedBytes = qint64(1) << 30;

// Encoded image data held in memory (PNG, JPEG, TIFF, WebP, …, by content), upright by its own
// orientation; null when it does not decode or its pixels would exceed kMaxDecodedBytes.
QImage decodeImageData(const QByteArray &bytes);

}  // namespace orvalis
