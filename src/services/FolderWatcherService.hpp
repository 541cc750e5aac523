#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace orvalis {

// Watches a hot folder (and every folder below it) and reports media files that appeared after
// the watch started and are complete. Lives on the main thread; reports arrive there.
class FolderWatcherService : public QObject {
    Q_OBJECT
public:
    using NewFilesHandler = std::function<void(const QList<QUrl> &)>;

    explicit FolderWatcherService(QObject *parent = nullptr);
    ~FolderWatcherService() override;

    // Replaces any previous watch. The handler gets a non-empty list, at most once per scan.
    void start(const QString &folder, NewFilesHandler onNewFiles);
    void stop();
    bool isWatching() const;
};

}  // namespace orvalis
