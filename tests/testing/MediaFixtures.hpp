#pragma once

#include "testing/ImageFixtures.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace orvalis::test {

// Permission bits do not stop the superuser, so read-only cases cannot be shown then.
inline bool permissionsApply() { return ::geteuid() != 0; }

// Names in a folder other than the given ones (left-over temporary files).
inline QStringList otherEntries(const QString &folder, const QStringList &expected)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : expected)
        names.removeAll(name);
    return names;
}

}  // namespace orvalis::test
