#pragma once

// The actions a thumbnail tile carries out itself: sidecar export, revealing the file, copying
// the image or the tag text. Paths come from the data directory and the record's stored file
// name, and names that would leave the data directory are refused.

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class ThumbnailCellActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // File URL of the media file; empty when the name is refused.
    Q_INVOKABLE QUrl mediaUrl(const QString &dataRoot, const QString &filename) const;
    // The media file's path with ".xmp" in place of its extension.
    Q_INVOKABLE QUrl sidecarSuggestion(const QString &dataRoot, const QString &filename) const;
    // Writes the XMP packet of the record (a tile's "record") atomically; false on failure.
    Q_INVOKABLE bool exportSidecar(const QVariant &record, const QUrl &target) const;
    Q_INVOKABLE bool revealInFileManager(const QString &dataRoot, const QString &filename) const;
    // Puts the decoded image on the clipboard; leaves the clipboard alone when it cannot be read.
    Q_INVOKABLE bool copyImage(const QString &dataRoot, const QString &filename) const;
    Q_INVOKABLE void copyText(const QString &text) const;
};

}  // namespace orvalis
