#pragma once

// What the import reads from one copied media file for its library record: size, colour
// flag, dates, author, GPS, title, and the bitmap its text is recognised in (for a video the
// poster frame). No shared state; callable from any thread; blocks while it reads. Nothing
// here throws.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace orvalis {

struct ImportMetadata {
    std::optional<int> width;
    std::optional<int> height;
    bool colored = true;
    std::optional<QString> date;
    std::optional<QString> photographer;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    // The input of text recognition: the image bounded to 4096 pixels, or the video's poster.
    QImage workingImage;
    // Videos only: the poster frame, also written as the thumbnail file and encoded.
    QImage poster;
};

namespace ImportReading {

// Long side of the working image of a photo.
inline constexpr int kWorkingImageDimension = 4096;

// Metadata of an image file; none when the file is no image the image layer reads.
// fileDate is the fallback for a file without an EXIF or TIFF date.
std::optional<ImportMetadata> readImage(const QString &path, bool withWorkingImage,
                                        const std::optional<QDateTime> &fileDate);
// Size and poster of a video file; the date is fileDate.
ImportMetadata readVideo(const QString &path, const std::optional<QDateTime> &fileDate);

// An EXIF or TIFF date text with ":" turned into "-" within its first ten characters (when it
// has ten or more).
QString normalizedExifDate(const QString &text);

// The item's title: its file name without the last extension, "_" shown as spaces.
QString title(const QString &fileName);

// The earliest of the file's birth time (where the file system keeps one) and its last
// modification; a copy keeps the modification time of its original, not its birth time.
std::optional<QDateTime> fileCreationDate(const QString &path);

// Local time as "yyyy-MM-dd HH:mm:ss".
QString databaseDateString(const QDateTime &date);

}  // namespace ImportReading

}  // namespace orvalis
