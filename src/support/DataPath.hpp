#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace orvalis {

// Where the library keeps the media files, relative to the data directory: the import's day
// folders lie below it, each media file with its thumbnail and sidecar beside it. The data
// directory itself holds the library's own files (database, settings, backups, models).
inline constexpr char kMediaAreaPath[] = "data/imported";

// Holds a data directory while the program has its library open: records the identity
// (device and inode) its folder has when the hold is made. While a hold lives, the folder at
// that path must still be that folder for anything to be joined to it or made in it: once it
// was moved, renamed or deleted, or another folder took its place, resolveInDataDirectory,
// mediaFilePath and makeFolderInDataDirectory refuse every path of it. Holds of one path
// share the identity its first hold recorded. Thread-safe.
class DataDirectoryHold {
public:
    explicit DataDirectoryHold(const QString &dataDirectory);
    ~DataDirectoryHold();
    DataDirectoryHold(const DataDirectoryHold &) = delete;
    DataDirectoryHold &operator=(const DataDirectoryHold &) = delete;

    const QString &path() const { return path_; }
    // Whether the folder at the path is still the one held.
    bool inPlace() const;

private:
    QString path_;
};

// False while the data directory is held and the folder at its path is no longer the one
// held (or none); true for a folder that no hold names.
bool dataDirectoryInPlace(const QString &dataDirectory);

// Makes the data directory and the folders above it, unless it is held: a held one exists
// already or has moved away, and is then never made again. Returns whether it is a folder in
// place afterwards.
bool makeDataDirectory(const QString &dataDirectory);

// Makes folder (a path inside the data directory) and the missing folders between them, but
// never the data directory itself nor anything above it: a data directory that is missing,
// no folder, or not in place refuses, and so does a folder outside it (links of existing
// parts followed) or a part that is no folder. folder may also be relative to the data
// directory. Sets *error on failure.
bool makeFolderInDataDirectory(const QString &dataDirectory, const QString &folder, QString *error = nullptr);

// Makes folder and the missing folders above it. Inside a held data directory it makes them as
// makeFolderInDataDirectory does: never the data directory itself, and nothing in one that has
// moved away. Sets *error on failure.
bool makeFolderAndParents(const QString &folder, QString *error = nullptr);

// Joins a stored relative path to the data directory. Refuses (nullopt) empty and absolute
// paths, any ".." component, anything whose resolved location (symbolic links of existing
// parts followed) lies outside the data directory, and every path of a held data directory
// that is no longer in place.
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
