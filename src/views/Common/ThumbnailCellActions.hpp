#pragma once

// The file actions of a thumbnail tile: the sidecar's suggested name, revealing the file, copying
// the image or the tag text. They take the media file's path, already resolved inside the data
// directory by the caller (TileCommands, from the record's id).

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvalis::ThumbnailCellActions {

// The media file's name with ".xmp" in place of its extension, in the folder (where dialogs
// start, defaultDialogFolder: never inside the library's data folder).
QUrl sidecarSuggestion(const QString &mediaPath, const QString &folder);
bool revealInFileManager(const QString &mediaPath);

// Reads the media file as an upright image; none when it cannot be read. Runs on a worker.
using Decoder = std::function<std::optional<QImage>(const QString &mediaPath)>;
std::optional<QImage> decodeOriented(const QString &mediaPath);

// Decodes the file on a worker thread, then, back on the main thread, clears the clipboard and
// puts the image on it. Leaves the clipboard alone (and gives false) when the file cannot be
// read or when `guard` has gone while the decode ran.
QCoro::Task<bool> copyImage(QString mediaPath, QPointer<QObject> guard, Decoder decode = decodeOriented);
void copyText(const QString &text);

}  // namespace orvalis::ThumbnailCellActions
