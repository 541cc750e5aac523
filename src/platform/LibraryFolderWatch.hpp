#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace orvalis {

// Tells when a folder may have been moved, renamed or deleted. inotify watches the folder
// itself (moved, deleted, its file system unmounted), its name in its parent (moved away,
// deleted, another entry made at the name) and every folder above it (moved: the path then
// leads elsewhere). It only says that something happened; whether the folder at the path is
// still the one it was is the caller's to check. Lives on the main thread, where its signal
// arrives.
class LibraryFolderWatch : public QObject {
    Q_OBJECT
public:
    explicit LibraryFolderWatch(QObject *parent = nullptr);
    ~LibraryFolderWatch() override;

    // Replaces any previous watch; false when the folder cannot be watched.
    bool watch(const QString &folder);
    void stop();
    bool isWatching() const { return fd_ >= 0; }

signals:
    // Once per batch of events that touch the folder or its path.
    void folderMayHaveMoved();

private:
    void readEvents();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    // The parent's watch reports every entry of the parent: only the folder's name counts.
    int parentWatch_ = -1;
    QByteArray name_;
};

}  // namespace orvalis
