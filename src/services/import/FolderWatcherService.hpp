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

#include <functional>

class QSocketNotifier;

namespace orvalis {

// Watches a hot folder (and every folder below it) and reports media files that appeared after
// the watch started and are complete. Lives on the main thread; reports arrive there.
//
// Every folder of the tree (hidden ones left out) has an inotify watch; folders that appear are
// watched and scanned at once. A file is reported once it has been closed after writing, moved
// in or linked in (a hard or symbolic link arrives whole), and a scan pass reads the same
// positive size as the pass before it; only links to regular files count, and links to folders
// are neither watched nor walked. Files found in a folder before its watch existed have no
// events to go by and are reported on the size rule alone. Files present when the watch starts, names beginning with "thumbnail_" and other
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
    QHash<QString, qint64> pendingSizes_;
    QHash<QString, WriteState> writeStates_;
    QTimer passTimer_;
    QTimer recheckTimer_;
    QElapsedTimer sinceLastPass_;
    int scanPasses_ = 0;
};

}  // namespace orvalis
