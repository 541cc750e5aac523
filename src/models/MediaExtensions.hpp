#pragma once

// The file extensions the library knows, in one place: what an import takes and what counts as
// a video. All lists are lower case; the tests take lower-case extensions.

#include <QString>
#include <QStringList>

namespace orvalis {

// The twenty extensions an import takes: photos, camera raw files and the video containers
// "mov", "mp4" and "m4v".
const QStringList &importableExtensions();
bool isImportableExtension(const QString &lowerCaseExtension);

// The five extensions of video items (ImageRecord::isVideo): "mov", "mp4", "m4v", "avi" and
// "mkv". The import takes no avi or mkv file, but a record can still name one when its row did
// not come from this import; the views then show and play it as a video instead of decoding it
// as a photo.
const QStringList &videoExtensions();
bool isVideoExtension(const QString &lowerCaseExtension);

// The videos an import takes: "mov", "mp4" and "m4v". The import reads these as videos and the
// export copies them unchanged; an avi or mkv file goes the image way there.
bool isImportableVideoExtension(const QString &lowerCaseExtension);

// The same tests on a path's extension (after its last "."), ignoring case.
bool isImportableFile(const QString &path);
bool isImportableVideo(const QString &path);

}  // namespace orvalis
