#pragma once

// Folders in the temporary directory that hold files on their way into the library (picked
// photos, dropped image data) until their import has copied them.

#include <QString>

namespace orvalis {

inline const QString kPhotosImportFolderPrefix = QStringLiteral("OrvalisApplePhotos_");
inline const QString kDropImportFolderPrefix = QStringLiteral("OrvalisPhotosDrop_");

// The temporary directory + prefix + a new upper-case UUID, created with its parents. The path
// is returned also when the folder could not be created.
QString createTemporaryImportFolder(const QString &prefix);

// Removes such a folder with its contents. Refuses (false) every path that is not a folder
// directly in the temporary directory whose name begins with one of the two prefixes.
bool removeTemporaryImportFolder(const QString &path);

}  // namespace orvalis
