#pragma once

#include "testing/ImageFixtures.hpp"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace orvalis::test {

// File names in a folder, hidden ones included, sorted.
inline QStringList entriesOf(const QString &folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// Marker bytes of a JPEG's segments before its first scan (0xE1 is EXIF or XMP, 0xED IPTC).
inline QList<int> jpegMarkers(const QByteArray &file)
{
    QList<int> markers;
    qsizetype at = 2;
    while (at + 4 <= file.size() && static_cast<uchar>(file[at]) == 0xFF) {
        const uchar marker = static_cast<uchar>(file[at + 1]);
        if (marker == 0xDA)
            break;
        markers.append(marker);
        at += 2 + ((static_cast<uchar>(file[at + 2]) << 8) | static_cast<uchar>(file[at + 3]));
    }
    return markers;
}

}  // namespace orvalis::test
