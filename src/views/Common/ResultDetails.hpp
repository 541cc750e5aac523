#pragma once

// The text of a result's details (ResultDetails.qml): sections of files with their reasons.

#include <QList>
#include <QString>
#include <QStringList>

namespace orvalis {

// Appends a section to lines: the heading, "path – reason" for each entry kept, then "… und N
// weitere" for the rest of count; nothing when count is below 1. Entry has path and reason.
template <typename Entry>
void appendResultDetails(QStringList &lines, const QString &heading, const QList<Entry> &entries, qint64 count)
{
    if (count < 1)
        return;
    lines << heading;
    for (const Entry &entry : entries)
        lines << entry.path + QStringLiteral(" – ") + entry.reason;
    if (count > entries.size())
        lines << QStringLiteral("… und %1 weitere").arg(count - entries.size());
}

}  // namespace orvalis
