/*
 * Builds time-stamped names for database copies and lists the ones in a folder by their
 * modification time, not by the time in their names.
 */
#include "views/Settings/BackupFiles.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace orvalis::backups {

// The C locale keeps the digits plain ASCII on every system, as in
// "orvalis_backup_20250102_030405.db".
QString fileName(const QDateTime &localTime)
{
    return QStringLiteral("orvalis_backup_") + QLocale::c().toString(localTime, QStringLiteral("yyyyMMdd_HHmmss")) +
           QStringLiteral(".db");
}

std::optional<QStringList> list(const QString &folder)
{
    const QDir dir(folder);
    // The empty check matters because QDir takes an empty path as the current directory.
    if (folder.isEmpty() || !dir.exists() || !QFileInfo(folder).isReadable())
        return std::nullopt;
    // Without QDir::Hidden the names beginning with a dot stay out.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    struct Entry {
        QString path;
        QDateTime modified;
    };
    std::vector<Entry> kept;
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() == QLatin1String("db"))
            kept.push_back({entry.absoluteFilePath(), entry.lastModified()});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Entry &a, const Entry &b) {
        // Entries without a time rank equal among themselves and after all others, which keeps the
        // ordering consistent, as the sort requires.
        if (!a.modified.isValid())
            return false;
        return !b.modified.isValid() || a.modified > b.modified;
    });
    QStringList paths;
    for (const Entry &entry : kept)
        paths.append(entry.path);
    return paths;
}

}  // namespace orvalis::backups
