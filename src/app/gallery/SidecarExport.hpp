#pragma once

// The XMP sidecar a tile's menu saves to a file the user chose.

#include "app/OperationResult.hpp"
#include "models/ImageRecord.hpp"

#include <QString>

namespace orvalis {

class AppState;

// Writes the record's XMP packet atomically to the path. A failed write sets the status line
// ("Fehler beim Exportieren des XMP-Sidecars: " and the reason) and is the result's error;
// success sets no text.
OperationResult exportSidecarTo(AppState &state, const ImageRecord &record, const QString &path);

}  // namespace orvalis
