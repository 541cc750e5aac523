#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace orvalis {

// Where the library keeps the media files, relative to the data directory: the import's day
// folders lie below it, each media file with its thumbnail and sidecar beside it. The data
// directory itself holds the library's own files (database, settings, backups, models).
inline constexpr char kMediaAreaPath[] = "data/imported";

// Joins a stored relative path to the data directory. Refuses (nullopt) empty and absolute
// paths, any ".." component, and anything whose resolved location (symbolic links of
// existing parts followed) lies outside the data directory.
std::optional<QString> resolveInDataDirectory(const QString &dataDirectory, const QString &relativePath);

// The media file that a record's stored file name names, for every operation that reads,
// writes, moves or removes it (or the thumbnail and sidecar beside it). On top of
// resolveInDataDirectory it refuses every name outside the media area (the library's own
// files and folders), a name whose real location (all symbolic links resolved) is not inside
// the media area of the data directory's real location, and anything there that is not a
// regular file (a folder, a device, a dangling link). A missing file is accepted: its
// thumbnail and sidecar may still be there. The path returned is the joined one, not the
// resolved one, so that a link is moved or removed as itself.
std::optional<QString> mediaFilePath(const QString &dataDirectory, const QString &filename);

// A file name split at its last dot into base and extension (without the dot); a name without
// a dot, or whose only dot leads it, has no extension.
std::pair<QString, QString> splitFileName(const QString &name);

// What a thumbnail's name begins with.
inline constexpr char kThumbnailPrefix[] = "thumbnail_";

// The thumbnail of a media file: "thumbnail_" + its name, in its folder.
QString thumbnailPathFor(const QString &mediaPath);

// Whether path is a regular file itself; a symbolic link is not followed (lstat).
bool isPlainFile(const QString &path);

// True when path is the directory itself or lies inside it, after resolving both.
bool isInsideDirectory(const QString &directory, const QString &path);

// Where file and folder dialogs start: the user's pictures folder, else the home folder.
QString defaultDialogFolder();

}  // namespace orvalis
