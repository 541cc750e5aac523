/*
 * Turns inotify events around one folder into a signal. watch() drops the previous watch, puts the
 * folder, its parent and the folders further up on one non-blocking descriptor, and lets a socket
 * notifier call readEvents() when events wait there. That drains the descriptor and filters out
 * the parent's unrelated entries; stop() releases everything and may be called repeatedly.
 */
#include "platform/LibraryFolderWatch.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalis {

namespace {

constexpr uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
constexpr uint32_t kParentEvents =
    IN_MOVE_SELF | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE | IN_ONLYDIR;
// Deletion is not needed here: a folder above can only be removed once the watched one is gone
// from it.
constexpr uint32_t kAncestorEvents = IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

LibraryFolderWatch::LibraryFolderWatch(QObject *parent) : QObject(parent) {}

LibraryFolderWatch::~LibraryFolderWatch() { stop(); }

bool LibraryFolderWatch::watch(const QString &folder)
{
    stop();
    // Cleaning drops a trailing slash, which would leave the file name empty: "/a/b/" gives name
    // "b" and parent "/a".
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (::inotify_add_watch(fd_, QFile::encodeName(path).constData(), kFolderEvents) < 0) {
        stop();
        return false;
    }
    name_ = QFile::encodeName(QFileInfo(path).fileName());
    QString above = QFileInfo(path).path();
    parentWatch_ = ::inotify_add_watch(fd_, QFile::encodeName(above).constData(), kParentEvents);
    // The root cannot move; a folder above that cannot be read is left unwatched, and a move
    // of it is found by the check before the next write.
    while (above != QStringLiteral("/") && !above.isEmpty()) {
        // For /a/b/c the parent /a/b is already watched, so this adds /a and ends at the root.
        above = QFileInfo(above).path();
        if (above != QStringLiteral("/"))
            ::inotify_add_watch(fd_, QFile::encodeName(above).constData(), kAncestorEvents);
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LibraryFolderWatch::readEvents);
    return true;
}

void LibraryFolderWatch::stop()
{
    // The notifier goes before its descriptor is closed, as the number may be reused. Closing also
    // removes all inotify watches.
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    parentWatch_ = -1;
    name_.clear();
}

void LibraryFolderWatch::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool touched = false;
    while (fd_ >= 0) {
        const ssize_t length = ::read(fd_, buffer, sizeof(buffer));
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;  // EAGAIN: the batch is read
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Events vary in length: the name after the header takes len bytes, including its zero
            // padding.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // Events of the folder itself or of those further up always count; the parent's count
            // only when they concern the parent itself or carry the folder's name.
            if (event->wd != parentWatch_ || (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED))) {
                touched = true;
            } else if (event->len > 0 && std::strcmp(event->name, name_.constData()) == 0) {
                touched = true;
            }
        }
    }
    // Emitted after draining, so several events of one rename read together give one signal.
    if (touched)
        emit folderMayHaveMoved();
}

}  // namespace orvalis
