/*
 * Creates uniquely named staging folders under the temp directory and deletes them only after
 * checks on name, type and location.
 */
#include "app/TemporaryImportFolder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace orvalis {

QString createTemporaryImportFolder(const QString &prefix)
{
    const QString name = prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir(QDir::tempPath()).filePath(name);
    QDir().mkpath(path);
    return path;
}

bool removeTemporaryImportFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.startsWith(kPhotosImportFolderPrefix) && !name.startsWith(kDropImportFolderPrefix))
        return false;
    // isDir() follows links, so the link test is needed to refuse a link to a folder elsewhere.
    if (info.isSymLink() || !info.isDir())
        return false;
    // Both sides are canonical, so a temp directory reached through a link still matches; an
    // unresolvable parent is empty and refused.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || parent != QFileInfo(QDir::tempPath()).canonicalFilePath())
        return false;
    return QDir(info.absoluteFilePath()).removeRecursively();
}

}  // namespace orvalis
