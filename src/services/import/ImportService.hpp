#pragma once

#include "services/import/ImportRequest.hpp"
#include "support/WorkerShutdown.hpp"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvalis {

class AutoTaggingService;
class DatabaseService;
class SigLIPService;
class TextRecognizer;
class ThumbnailService;
class VectorSearchEngine;

// Copies media files into the library with their metadata, text, thumbnail and vector.
//
// Thread safety: importFiles blocks the calling thread (never the main thread) and runs one
// call at a time; a second call waits for the first. Within a run, the reading of files
// (metadata, recognised text) runs ahead on a pool of one worker per core, and so do the
// thumbnails and vectors of the items recorded; names, copies, progress reports, rows,
// vectors and tags are written on the calling thread in the files' order.
//
// The files handed in are only read. Only regular files with content are copied: anything else
// (a FIFO, device, socket, folder, dangling link, empty file, or a name that is no UTF-8) is
// skipped with its reason without being opened. A copy is read from one open descriptor; a
// source that changed while it was copied, or between its reading and its copy, is skipped and
// its copy removed. Every skipped file is printed with its reason, but for those already
// recorded and those that are no readable image. An item is counted as imported exactly when
// its row was inserted. A copy is written into the staging folder of its day folder and moved to its name
// only after its row was inserted; a copy that gets no row is deleted. A process
// that ends during a run leaves at most one staged copy, which finishInterruptedImports deals
// with at the next start.
class ImportService {
public:
    using ImportProgress = orvalis::ImportProgress;
    using ImportResult = orvalis::ImportResult;
    using ProgressHandler = ImportProgressHandler;

    // Automatic tags need at least this score; an item gets at most autoTagLimit of them.
    static constexpr float autoTagThreshold = 0.22f;
    static constexpr int autoTagLimit = 3;

    // The shared encoder, tagger and thumbnail service.
    ImportService();
    ImportService(SigLIPService &encoder, AutoTaggingService &tagging, ThumbnailService &thumbnails);
    ~ImportService();
    ImportService(const ImportService &) = delete;
    ImportService &operator=(const ImportService &) = delete;

    static ImportService &shared();

    // Imports the supported files of `urls` (files and folders, in order) into today's day
    // folder of dataRoot. Failures are handled per file; nothing is thrown.
    ImportResult importFiles(const QList<QUrl> &urls, const QString &dataRoot, const QString &modelsDir, bool autoOCR,
                             bool autoTag, int maxThumbnailDimension, DatabaseService &database,
                             VectorSearchEngine *vectorEngine, const ProgressHandler &progressHandler);
    // The same for the request's files, library and settings; its database must be set.
    ImportResult importFiles(const ImportRequest &request, const ProgressHandler &progressHandler);

    // Folder inside a day folder that holds the copies not yet recorded.
    static constexpr const char *stagingFolderName = ".orvalis-import";

    struct InterruptedCopies {
        int finished = 0;  // recorded, moved to their name
        int removed = 0;   // not recorded, deleted
        friend bool operator==(const InterruptedCopies &, const InterruptedCopies &) = default;
    };
    // Finishes what a run cut short left in the staging folders under dataRoot's
    // "data/imported": a staged copy whose row exists while nothing lies at its name is moved
    // there, every other staged copy is deleted, and the emptied staging folders are removed;
    // so are the thumbnail writer's temporaries left in any day folder.
    // Only regular files directly inside a staging folder are touched; links are not followed.
    // Call once the library's database is open and before any import runs on it. Never throws;
    // a copy whose row cannot be looked up is left for the next start.
    static InterruptedCopies finishInterruptedImports(const QString &dataRoot, DatabaseService &database);

    struct DiscoveredFiles {
        // The files named by their importable extensions: those handed in and every media
        // entry in the folders (walked as walkMedia does: hidden entries left out, no link
        // entered), each folder's entries at its place; not sorted or de-duplicated. They may
        // be anything, a FIFO or a folder too: the run refuses what is no regular file.
        QStringList files;
        // Media entries in the folders whose path is no valid UTF-8 (no QString names them),
        // with every such byte as "\xHH".
        QStringList undecodable;
        // The folders not searched, or not wholly (at most ImportResult::detailLimit), and how
        // many there were.
        QList<SkippedFile> unsearchedFolders;
        int unsearchedCount = 0;
    };
    static DiscoveredFiles discoverImageFiles(const QList<QUrl> &urls);
    // "data/imported/" + yyyy/MM/dd of the day.
    static QString dayFolder(const QDate &day);
    // Local time as "yyyy-MM-dd HH:mm:ss".
    static QString databaseDateString(const QDateTime &date);

    // The day the next run files its items under (today when unset).
    void setTodayForTesting(std::function<QDate()> today) { todayForTesting_ = std::move(today); }
    // Called on the importing thread after each piece of a copy, with the source and the bytes
    // copied so far.
    void setCopyChunkHookForTesting(std::function<void(const QString &source, int64_t copied)> hook)
    {
        copyChunkHook_ = std::move(hook);
    }

private:
    // Both importFiles; undecodableFound are names found elsewhere that are no UTF-8, counted
    // and printed as the folders' own.
    ImportResult run(const QList<QUrl> &urls, const QStringList &undecodableFound, const QString &dataRoot,
                     const QString &modelsDir, bool autoOCR, bool autoTag, int maxThumbnailDimension,
                     DatabaseService &database, VectorSearchEngine *vectorEngine,
                     const ProgressHandler &progressHandler);

    // Text recognition on any thread: each call takes an idle recogniser or makes one.
    std::optional<QString> recognizeText(const QImage &image);

    SigLIPService &encoder_;
    AutoTaggingService &tagging_;
    ThumbnailService &thumbnails_;
    std::mutex recognizersMutex_;
    std::vector<std::unique_ptr<TextRecognizer>> idleRecognizers_;
    std::function<QDate()> todayForTesting_;
    std::function<void(const QString &, int64_t)> copyChunkHook_;
    std::mutex runMutex_;
    // Reads files ahead of their turn, makes thumbnails and prepares the model input; each import
    // sizes it to the cores (fewer while the model runs beside it).
    QThreadPool workers_;
    WorkerShutdown::Registration workersStop_ = WorkerShutdown::shared().add(workers_);
};

}  // namespace orvalis
