#pragma once

// File names that are no valid UTF-8 cannot be named by a QString: Qt's folder listings hand
// them back changed, naming no file. These functions tell them on the raw bytes and name them
// in print, so that an import can count them and say which they are (walkMedia finds them).
// Thread-safe.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvalis {

// Whether the name is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool isUtf8Name(const char *name);

// The path for a diagnostic line: its UTF-8 as text, every other byte as "\xHH".
QString printablePath(const QByteArray &path);

// "Der Dateiname ist kein gültiges UTF-8."
QString undecodableNameReason();

// "Import-Namensfehler für <path>: Der Dateiname ist kein gültiges UTF-8."
QString undecodableNameLine(const QString &printable);

}  // namespace orvalis
