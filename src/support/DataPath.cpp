/*
 * Decides whether paths lie in a data directory and makes folders there without recreating a held
 * directory that has gone. A DataDirectoryHold records the directory's device and inode in a table
 * shared by the process and guarded by a mutex; dataDirectoryInPlace later compares them with what
 * stands at the path. The functions that make folders in the directory or resolve names in it ask
 * that first, then compare paths with symbolic links resolved. mediaFilePath adds the strictest
 * test, for files in the media area.
 */
#include "support/DataPath.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvalis {

namespace {

// Canonical form of path: the longest existing prefix resolved through symbolic links, the
// missing rest appended as it is (it holds no ".." by the time this is called).
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // exists follows links, so a dangling link counts as missing here and moves into rest. With
    // only "/data" there, "/data/a/b.png" leaves "a/b.png" as rest.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
            existing = QStringLiteral("/");
            break;
        }
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    // Empty when the entry vanished since the loop looked; the unresolved path then has to do.
    if (canonical.isEmpty())
        canonical = existing;
    if (rest.isEmpty())
        return canonical;
    return canonical.endsWith(QLatin1Char('/')) ? canonical + rest : canonical + QLatin1Char('/') + rest;
}

// The real location of path: the longest part that exists (a link counts, even a dangling
// one) with every symbolic link resolved, the missing rest appended. None when a link cannot
// be resolved (dangling, a loop) or a part is not a folder.
std::optional<QString> realLocation(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    struct stat info {};
    // lstat finds a dangling link where exists would not, so the climb stops at the link and
    // realpath below fails on it.
    while (::lstat(QFile::encodeName(existing).constData(), &info) != 0) {
        // Only a missing entry lets the climb go on; a file used as a folder (ENOTDIR) or a loop
        // of links (ELOOP) gives none.
        if (errno != ENOENT)
            return std::nullopt;
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return std::nullopt;
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(existing).constData(), resolved))
        return std::nullopt;
    const QString real = QFile::decodeName(resolved);
    if (rest.isEmpty())
        return real;
    return real.endsWith(QLatin1Char('/')) ? real + rest : real + QLatin1Char('/') + rest;
}

// What tells one folder from another, whatever its name.
struct FolderIdentity {
    // Both are needed, since inode numbers repeat between file systems.
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

// The folder at path (links followed); none when nothing or no folder is there.
std::optional<FolderIdentity> folderIdentity(const QString &path)
{
    struct stat info {};
    // stat follows links, so the directory may itself be a link; pointing it at another folder
    // changes the identity.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderIdentity{info.st_dev, info.st_ino};
}

// Links are not resolved, so two names for one folder are two separate entries among the holds.
QString absoluteFolder(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The held data directories by path, each with the identity its first hold recorded.
struct Holds {
    struct Entry {
        // Empty when no folder was there at the first hold; the directory then counts as not in
        // place until the last hold on it ends.
        std::optional<FolderIdentity> identity;
        int count = 0;
    };
    std::mutex mutex;
    QHash<QString, Entry> entries;
};

Holds &holds()
{
    static Holds instance;
    return instance;
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// The slash keeps "/data" from matching "/database/x".
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The held data directory that the absolute path is or lies in, the innermost when holds nest.
std::optional<QString> heldDataDirectoryOf(const QString &path)
{
    std::optional<QString> found;
    Holds &all = holds();
    const std::lock_guard lock(all.mutex);
    // With holds on "/a" and "/a/b", the path "/a/b/c" matches both and the longer key wins, in
    // whatever order the hash gives them.
    for (auto it = all.entries.cbegin(); it != all.entries.cend(); ++it)
        if ((path == it.key() || path.startsWith(withSlash(it.key()))) && (!found || it.key().size() > found->size()))
            found = it.key();
    return found;
}

// Makes the missing folders of target (an absolute path below base) part by part from base
// down, so that nothing above base is ever made.
bool makeFoldersBelow(const QString &base, const QString &target, QString *error)
{
    QString current = base;
    // With base "/data" and target "/data/x/y" this makes "/data/x" and then "/data/x/y".
    for (const QString &part : target.mid(withSlash(base).size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = withSlash(current) + part;
        const QByteArray name = QFile::encodeName(current);
        struct stat info {};
        // EEXIST is no failure: the folder may have been there or just been made by someone else.
        // The stat below decides whether it is a folder.
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            setError(error, current + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            setError(error, current + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
            return false;
        }
    }
    return true;
}

}  // namespace

DataDirectoryHold::DataDirectoryHold(const QString &dataDirectory) : path_(absoluteFolder(dataDirectory))
{
    // Read before the lock is taken, so a slow disk does not hold up other threads.
    const std::optional<FolderIdentity> identity = folderIdentity(path_);
    Holds &all = holds();
    const std::lock_guard lock(all.mutex);
    Holds::Entry &entry = all.entries[path_];
    // Later holds on the same path keep the first identity, so a folder swapped in between does
    // not become the accepted one.
    if (entry.count++ == 0)
        entry.identity = identity;
}

DataDirectoryHold::~DataDirectoryHold()
{
    Holds &all = holds();
    const std::lock_guard lock(all.mutex);
    const auto found = all.entries.find(path_);
    // The last hold removes the entry; the next one records the identity afresh.
    if (found != all.entries.end() && --found->count == 0)
        all.entries.erase(found);
}

bool DataDirectoryHold::inPlace() const { return dataDirectoryInPlace(path_); }

bool dataDirectoryInPlace(const QString &dataDirectory)
{
    const QString path = absoluteFolder(dataDirectory);
    std::optional<FolderIdentity> held;
    {
        Holds &all = holds();
        const std::lock_guard lock(all.mutex);
        const auto found = all.entries.constFind(path);
        // Without a hold there is nothing to compare, so this is true even when no folder exists.
        // Callers that need the folder check folderIdentity as well.
        if (found == all.entries.cend())
            return true;
        held = found->identity;
    }
    return held && folderIdentity(path) == held;
}

bool makeDataDirectory(const QString &dataDirectory)
{
    const QString path = absoluteFolder(dataDirectory);
    bool held = false;
    {
        Holds &all = holds();
        const std::lock_guard lock(all.mutex);
        held = all.entries.contains(path);
    }
    // A held directory is not made again, since a new folder would not be the one recorded. The
    // result of mkpath is not needed: the return line looks at what is there.
    if (!held)
        QDir().mkpath(path);
    return folderIdentity(path) && dataDirectoryInPlace(path);
}

bool makeFolderInDataDirectory(const QString &dataDirectory, const QString &folder, QString *error)
{
    const QString root = absoluteFolder(dataDirectory);
    // cleanPath folds "..", so with the root "/data" the folder "../x" becomes "/x" and fails the
    // prefix test below.
    const QString target = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : root + QLatin1Char('/') + folder);
    if (!folderIdentity(root) || !dataDirectoryInPlace(root)) {
        setError(error, QStringLiteral("Der Datenordner fehlt oder wurde verschoben: ") + root);
        return false;
    }
    if (target == root)
        return true;
    // The first test compares the text, the second the resolved paths: "/data/link/x" passes the
    // first but fails the second when link leads out of the directory.
    if (!target.startsWith(withSlash(root)) || !isInsideDirectory(root, target)) {
        setError(error, QStringLiteral("Der Ordner liegt nicht im Datenordner: ") + target);
        return false;
    }
    return makeFoldersBelow(root, target, error);
}

bool makeFolderAndParents(const QString &folder, QString *error)
{
    const QString target = absoluteFolder(folder);
    // Inside a held directory the stricter rules apply, so its folders are not rebuilt after it
    // has been moved away.
    if (const std::optional<QString> library = heldDataDirectoryOf(target))
        return makeFolderInDataDirectory(*library, target, error);
    // From the deepest part that is there, which must be a folder; nothing above it is touched.
    QString existing = target;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    // The base is the parent of the deepest existing part, so that part is checked for being a
    // folder too. If "/home/u" exists and "/home/u/a" is wanted, the base is "/home" and the parts
    // are u and a.
    return makeFoldersBelow(QFileInfo(existing).path(), target, error);
}

bool isInsideDirectory(const QString &directory, const QString &path)
{
    // Both sides are resolved, so a directory reached through a link still matches its files. The
    // directory itself counts as inside.
    const QString root = resolvedPath(directory);
    const QString target = resolvedPath(path);
    if (target == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return target.startsWith(prefix);
}

std::optional<QString> resolveInDataDirectory(const QString &dataDirectory, const QString &relativePath)
{
    // A null character would end the name early in the system calls.
    if (relativePath.isEmpty() || dataDirectory.isEmpty() || relativePath.contains(QChar(0)))
        return std::nullopt;
    if (!dataDirectoryInPlace(dataDirectory))
        return std::nullopt;
    if (relativePath.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(relativePath))
        return std::nullopt;
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Whole parts are compared, so a name like "a..b.png" is allowed.
        if (part == QLatin1String(".."))
            return std::nullopt;
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString root = QDir::cleanPath(QFileInfo(dataDirectory).absoluteFilePath());
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    // The second test refuses names that mean the directory itself, such as "." or a link back to
    // it.
    if (!isInsideDirectory(root, joined) || resolvedPath(joined) == resolvedPath(root))
        return std::nullopt;
    // The path is returned with its links unresolved, in the form the caller's directory had.
    return joined;
}

std::optional<QString> mediaFilePath(const QString &dataDirectory, const QString &filename)
{
    const std::optional<QString> joined = resolveInDataDirectory(dataDirectory, filename);
    if (!joined)
        return std::nullopt;
    const QString root = QDir::cleanPath(QFileInfo(dataDirectory).absoluteFilePath());
    const QString area = QLatin1String(kMediaAreaPath) + QLatin1Char('/');
    // With the root "/data", 5 + 1 characters are skipped and "/data/x/y.png" gives "x/y.png"; a
    // root of "/" already ends in its slash.
    const QString relative = joined->mid(root.size() + (root.endsWith(QLatin1Char('/')) ? 0 : 1));
    if (!relative.startsWith(area) || relative.size() == area.size())
        return std::nullopt;

    // Links may lead elsewhere inside the media area, never out of it.
    const std::optional<QString> realRoot = realLocation(root);
    const std::optional<QString> real = realLocation(*joined);
    if (!realRoot || !real)
        return std::nullopt;
    // The area is appended to the resolved root as plain text, so an area folder that is itself a
    // link to another place fails the test.
    const QString realArea = (realRoot->endsWith(QLatin1Char('/')) ? *realRoot : *realRoot + QLatin1Char('/')) + area;
    if (!real->startsWith(realArea) || real->size() == realArea.size())
        return std::nullopt;

    struct stat info {};
    const QByteArray encoded = QFile::encodeName(*joined);
    // A name nothing uses yet is accepted, so the result may be a file still to be written; other
    // errors give none.
    if (::lstat(encoded.constData(), &info) != 0)
        return errno == ENOENT ? joined : std::nullopt;
    // stat follows a link to its file, so a link to a regular file passes while a folder or a pipe
    // does not.
    if (::stat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return joined;
}

std::pair<QString, QString> splitFileName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension: ".hidden" stays whole, while "a.tar.gz" gives "a.tar" and
    // "gz". "name." gives "name" and an empty extension.
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

QString thumbnailPathFor(const QString &mediaPath)
{
    const QFileInfo media(mediaPath);
    return media.dir().filePath(QLatin1String(kThumbnailPrefix) + media.fileName());
}

bool isPlainFile(const QString &path)
{
    struct stat info {};
    // lstat does not follow links, so a link to a regular file is not a plain file here.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString defaultDialogFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The location can be named without existing, hence the isDir test before the home folder is
    // used instead.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

}  // namespace orvalis
