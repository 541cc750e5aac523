#pragma once

#include <QString>

namespace orvalis {

// Moves a file into the user's freedesktop trash. True only when the file now lies in a
// trash's "files" folder. Qt reports success even when it could not find a trash and moved
// the file into "files" of the working directory instead; such a move is put back and counts
// as a failure. Creates the data folder ($XDG_DATA_HOME) first so that the home trash exists.
bool moveToSystemTrash(const QString &path);

}  // namespace orvalis
