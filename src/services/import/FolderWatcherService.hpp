#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <sys/types.h>

#include <cstdint>
#include <functional>

class QSocketNotifier;

namespace orvalis {

// Watches a hot folder (and every folder below it) and reports media files that appeared after
// the watch started and are complete. Lives on the main thread; reports arrive there.
//
// Every folder of the tree (hidden ones left out) has an inotify watch; folders that appear are
// watched and scanned at once. A file is complete once a scan pass finds it as the pass before
// it did (the same size and modification time) and it is not being written: it has been
// closed after writing, moved in or linked in (a hard or symbolic link arrives whole), or no
// event says so (files found in a folder before its watch existed). A file still marked as
// being written, or empty, is complete once it has stayed the same for writingQuietMs: its
// close may never be seen. Rechecks go on while any candidate is left. Entries that are no
// regular file (FIFOs, devices, links to them or to nothing) arrive whole and are reported
// too, as are empty files: the import refuses them and counts them as skipped. An empty file
// is reported again once it has content. Links to folders are neither watched nor walked.
// Files present when the watch starts, names beginning with "thumbnail_" and other
// extensions than the import's are never reported; a reported path is not reported again
// while the service lives. Media files whose names are no UTF-8 cannot be imported; each new
// one is reported once, by its printable path ("\xHH" for each such byte), beside the files.
class FolderWatcherService : public QObject {
    Q_OBJECT
public:
    using NewFilesHandler = std::function<void(const QList<QUrl> &files, const QStringList &undecodable)>;

    // Events within this time of the last pass are gathered into the next one.
    static constexpr int eventLatencyMs = 1500;
    // A pass that leaves a candidate unsettled is followed by another one this much later.
    static constexpr int recheckDelayMs = 2000;
    // A file still marked as being written, or empty, counts as complete once it has stayed
    // the same this long: its close may never be seen.
    static constexpr int writingQuietMs = 8000;

    explicit FolderWatcherService(QObject *parent = nullptr);
    ~FolderWatcherService() override;

    // Replaces any previous watch. The handler gets at least one name, at most once per scan.
    void start(const QString &folder, NewFilesHandler onNewFiles);
    void stop();
    bool isWatching() const;

    int scanPassCountForTesting() const { return scanPasses_; }

private:
    enum class WriteState { unknown, writing, closed };

    void readEvents();
    void addWatches(const QString &folder);
    void removeWatchesUnder(const QString &folder);
    void schedulePass();
    void scanPass();
    void refreshKnownFiles(const QString &folder);

    int inotifyFd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QHash<int, QString> watches_;
    QString watchedPath_;
    NewFilesHandler onNewFilesDetected_;
    QSet<QString> knownFiles_;
    QSet<QString> knownUndecodable_;
    // What a candidate was at a pass: it is complete once a later pass finds the same.
    struct Stamp {
        mode_t type = 0;
        int64_t size = -1;
        int64_t seconds = 0;
        long nanoseconds = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    struct Candidate {
        Stamp stamp;
        qint64 unchangedSince = 0;  // clock_'s time of the first pass that found this stamp
    };
    // Files seen and not yet reported.
    QHash<QString, Candidate> pending_;
    // Files reported while empty: reported again once they have content.
    QSet<QString> reportedEmpty_;
    QHash<QString, WriteState> writeStates_;
    QElapsedTimer clock_;
    QTimer passTimer_;
    QTimer recheckTimer_;
    QElapsedTimer sinceLastPass_;
    int scanPasses_ = 0;
};

}  // namespace orvalis
