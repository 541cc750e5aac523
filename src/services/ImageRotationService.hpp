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

// Turning decoded images by quarter turns. Works on memory only; callable from any thread.
class ImageRotationService {
public:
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
