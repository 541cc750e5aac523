#pragma once

#include <QByteArray>
#include <QString>

namespace orvalis {

// Writes data to a temporary file in the target's folder and renames it into place, so a
// reader sees either the old or the new content. Returns false and sets *error on failure;
// the original file is then unchanged.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

}  // namespace orvalis
