#pragma once

#include <QString>
#include <QStringList>

namespace orvalis {

// The lower-case extensions of the files an import takes (images, raw files and videos).
const QStringList &importableExtensions();
// By extension, ignoring case.
bool isImportableFile(const QString &path);
// "mov", "mp4" and "m4v", ignoring case.
bool isImportableVideo(const QString &path);

}  // namespace orvalis
