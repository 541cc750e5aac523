#pragma once

#include "models/ImageRecord.hpp"

#include <QByteArray>
#include <QString>

#include <exception>

namespace orvalis {

// Failure of an in-place metadata write: the domain "ExifWriterService", a code and a German
// description.
class ExifWriterError : public std::exception {
public:
    enum Code {
        notWritable = 403,
        cannotOpenSource = 1,
        unknownType = 2,
        cannotCreateDestination = 3,
        copyFailed = 4,
    };

    // The file's name goes into the description of notWritable.
    ExifWriterError(Code code, const QString &path);

    static QString domain() { return QStringLiteral("ExifWriterService"); }
    Code code() const { return code_; }
    const QString &errorDescription() const { return description_; }
    const char *what() const noexcept override { return message_.constData(); }

private:
    Code code_;
    QString description_;
    QByteArray message_;
};

// Writes a record's rating, title, description, author, rights, tags and position into the
// XMP of a JPEG or TIFF file itself. The image data is copied unchanged into a hidden
// temporary file in the same folder, with the new values merged into the file's metadata,
// and that file then replaces the original. Stateless; calls may run on any thread and
// block while they write. Rewrites of one file are serialised with every other rewrite of
// it (FileRewriteLocks). A failed call leaves the file as it was.
class ExifWriterService {
public:
    static ExifWriterService &shared();

    // False (and nothing done) when the file type is not supported. Throws ExifWriterError,
    // or FileReplaceError when the written copy cannot be put in place (the copy then stays).
    bool writeMetadata(const QString &path, const ImageRecord &record) const;

    // Whether the path's extension, lower-cased, is jpg, jpeg, tif or tiff.
    static bool isSupported(const QString &path);

    // Degrees, then minutes with six decimals and the letter: 50.5 as a latitude is
    // "50,30.000000N". Minutes that round to 60 carry into the degrees. A value that is not
    // finite gives an empty text.
    static QString xmpCoordinate(double value, QChar positive, QChar negative);
};

}  // namespace orvalis
