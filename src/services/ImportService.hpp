#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace orvalis {

class DatabaseService;
class VectorSearchEngine;

// Copies media files into the library with their metadata, text, thumbnail and vector.
//
// Thread safety: importFiles blocks the calling thread (never the main thread) and runs one
// call at a time; a second call waits for the first.
class ImportService {
public:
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
    using ProgressHandler = std::function<void(const ImportProgress &)>;

    static ImportService &shared();

    // Imports the supported files of `urls` (files and folders, in order) into today's day
    // folder of dataRoot. Failures are handled per file; nothing is thrown.
    ImportResult importFiles(const QList<QUrl> &urls, const QString &dataRoot, const QString &modelsDir,
                             bool autoOCR, bool autoTag, int maxThumbnailDimension, DatabaseService &database,
                             VectorSearchEngine *vectorEngine, const ProgressHandler &progressHandler);
};

}  // namespace orvalis
