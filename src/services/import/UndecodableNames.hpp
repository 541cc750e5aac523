#pragma once

// File names that are no valid UTF-8 cannot be named by a QString: Qt's folder listings hand
// them back changed, naming no file. These functions find them on the raw bytes so that an
// import can count them and say which they are. Thread-safe; the walk blocks on file I/O.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvalis {

// Whether the name is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool isUtf8Name(const char *name);

// The path for a diagnostic line: its UTF-8 as text, every other byte as "\xHH".
QString printablePath(const QByteArray &path);

// Appends to found the media files below folder (a native path) that the folder listing leaves
// out because a name on their path is no UTF-8, found by the listing's rules: hidden entries
// left out, links to folders not entered, entries that are neither file nor folder (nor a
// link to one) ignored. insideUndecodable says folder's own path already holds such a name.
void collectUndecodable(const QByteArray &folder, bool insideUndecodable, QStringList &found);

// "Import-Namensfehler für <path>: Der Dateiname ist kein gültiges UTF-8."
QString undecodableNameLine(const QString &printable);

}  // namespace orvalis
