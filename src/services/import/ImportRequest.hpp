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

// A file an import did not take, or a folder it did not search, and why.
struct SkippedFile {
    // The path; bytes that are no UTF-8 as "\xHH".
    QString path;
    // German, for the user: "Die Datei ist leer (0 Byte).", …
    QString reason;
    friend bool operator==(const SkippedFile &, const SkippedFile &) = default;
};

struct ImportResult {
    // How many of the entries of each list are kept.
    static constexpr int detailLimit = 50;

    ImportResult() = default;
    ImportResult(int imported, int skipped) : imported(imported), skipped(skipped) {}

    int imported = 0;
    int skipped = 0;
    // The first detailLimit skipped files, in the run's order, with their reasons.
    QList<SkippedFile> skippedFiles;
    // The first detailLimit folders that were not searched, or not to their end (unreadable,
    // a system folder of the kernel, too many entries); their files are in neither count.
    QList<SkippedFile> unsearchedFolders;
    int unsearchedCount = 0;

    // Whether the run found nothing to import or skip.
    bool foundNothing() const { return imported == 0 && skipped == 0; }
    // Compares the counts only; the lists say which files and folders they are.
    friend bool operator==(const ImportResult &a, const ImportResult &b)
    {
        return a.imported == b.imported && a.skipped == b.skipped;
    }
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
