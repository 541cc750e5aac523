#pragma once

// What the thumbnail provider reads on its threads: records the loaded page does not hold, and
// the thumbnails themselves.

#include "models/ImageRecord.hpp"

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace orvalis {

class AppState;

// Reads one record from the state's store; safe on any thread. None when it has no row or the
// read fails: the tile then shows its placeholder, as for an unreadable file.
std::function<std::optional<ImageRecord>(int64_t id)> storedRecordReader(const AppState &state);

// The record's thumbnail from the process's thumbnail service; null when none can be made.
QImage loadThumbnail(const ImageRecord &record, const QString &dataRoot, int maxDimension);
// The record's thumbnail as the service keeps it, never rendered anew; null when it has none.
QImage loadStoredThumbnail(const ImageRecord &record, const QString &dataRoot);

}  // namespace orvalis
