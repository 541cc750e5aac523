/*
 * Lets Qt move the file to the trash, then judges the result by the path that comes back instead
 * of by Qt's answer alone. A file that ended up elsewhere is renamed back, and the call returns
 * false.
 */
#include "platform/SystemTrash.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvalis {

namespace {

bool isTrashFilesFolder(const QString &folder)
{
    const QFileInfo files(folder);
    if (files.fileName() != QLatin1String("files"))
        return false;
    const QString trash = QFileInfo(files.absolutePath()).canonicalFilePath();
    const QString home =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Trash"));
    if (trash == QFileInfo(home).canonicalFilePath())
        return true;
    // Trash folders at the top of another mount: ".Trash/<uid>" or ".Trash-<uid>".
    const QFileInfo trashInfo(trash);
    // The trash folder's own name or its parent's decides: "/mnt/usb/.Trash-1000/files" passes by
    // the first test, "/mnt/usb/.Trash/1000/files" by the second.
    return trashInfo.fileName().startsWith(QLatin1String(".Trash-")) ||
           QFileInfo(trashInfo.absolutePath()).fileName() == QLatin1String(".Trash");
}

}  // namespace

bool moveToSystemTrash(const QString &path)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return false;
    QString trashedPath;
    if (!QFile::moveToTrash(path, &trashedPath))
        return false;
    if (!trashedPath.isEmpty() && isTrashFilesFolder(QFileInfo(trashedPath).absolutePath()))
        return true;
    // The move is undone only while nothing new lies at the old path; the result is false either
    // way.
    if (!trashedPath.isEmpty() && !QFileInfo::exists(path))
        QFile::rename(trashedPath, path);
    return false;
}

}  // namespace orvalis
