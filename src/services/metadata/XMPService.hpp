#pragma once

#include "models/ImageRecord.hpp"

#include <QString>

#include <stdexcept>

namespace orvalis {

// A file-system failure while writing a sidecar; what() is the system's own message.
class XMPWriteError : public std::runtime_error {
public:
    explicit XMPWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// XMP sidecar packets for library records: a fixed template filled with escaped values.
// Stateless; every operation may run on any thread.
class XMPService {
public:
    static XMPService &shared();

    // Lower-case raw extensions whose sidecar drops the media extension.
    static const QStringList &rawExtensions();

    QString generateXMP(const ImageRecord &record) const;

    // Sidecar path for a media file (which need not exist).
    QString sidecarURL(const QString &mediaPath) const;

    // Write the record's packet atomically beside the media file, making its missing folders
    // (makeFolderAndParents: none in a library folder that moved away); returns the sidecar
    // path. Throws XMPWriteError when a folder cannot be made or the file cannot be written (a
    // link or anything but a regular file in the sidecar's place is refused).
    QString exportXMP(const ImageRecord &record, const QString &mediaPath) const;
    // The same beside the record's media file in the library, whose folder is made when it is
    // missing (makeFolderInDataDirectory); throws XMPWriteError for a file name that
    // mediaFilePath refuses or a folder that cannot be made.
    QString exportXMPToDirectory(const ImageRecord &record, const QString &dataDirectory) const;

    // The five XML entity replacements; characters XML 1.0 forbids are dropped.
    static QString escape(const QString &value);
};

}  // namespace orvalis
