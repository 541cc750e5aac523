#pragma once

#include <QString>

namespace orvalis {

// Copies media files into the library with their metadata, text, thumbnail and vector.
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
};

}  // namespace orvalis
