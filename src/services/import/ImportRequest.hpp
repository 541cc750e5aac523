#pragma once

// The values of one import run: what it is given, how far it is and what it did. A caller can
// hold them without the import service itself.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace orvalis {

class DatabaseService;
class VectorSearchEngine;

// Per-file progress of an import run.
struct ImportProgress {
    int current = 0;  // 1-based position in the discovered list
    int total = 0;
    QString currentFilename;
    int successCount = 0;
    int skippedCount = 0;
};

struct ImportResult {
    int imported = 0;
    int skipped = 0;
    friend bool operator==(const ImportResult &, const ImportResult &) = default;
};

// Called on the importing thread before each file's copy; must return quickly.
using ImportProgressHandler = std::function<void(const ImportProgress &)>;

// What one import run is given; the application state takes it from the settings when the run
// starts.
struct ImportRequest {
    QList<QUrl> urls;
    // Media files found by a hot folder's watch whose names are no UTF-8 (as "\xHH" for each
    // such byte): they cannot be imported and are counted as skipped.
    QStringList undecodableNames;
    QString dataRoot;
    QString modelsDir;
    bool autoOCR = true;
    bool autoTag = true;
    int maxThumbnailDimension = 512;
    std::shared_ptr<DatabaseService> database;
    std::shared_ptr<VectorSearchEngine> vectorEngine;
};

}  // namespace orvalis
