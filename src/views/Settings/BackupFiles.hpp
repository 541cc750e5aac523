#pragma once

// Names and listing of the database copies in the data directory's "backups" folder.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvalis::backups {

// "orvalis_backup_" + the local time as yyyyMMdd_HHmmss + ".db".
QString fileName(const QDateTime &localTime);

// The paths of the folder's entries whose extension is exactly "db", hidden ones left out,
// newest first by modification time (an entry without one last; equal times keep the
// listing's order). None when the folder cannot be listed.
std::optional<QStringList> list(const QString &folder);

}  // namespace orvalis::backups
