#include "services/import/FolderWatcherService.hpp"

#include "models/MediaExtensions.hpp"
#include "services/import/MediaWalk.hpp"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvalis {

namespace {

constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

bool isHiddenName(const QString &name) { return name.startsWith(QLatin1Char('.')); }

// A new link to an existing file arrives complete, with no write to wait for.
bool arrivedWhole(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISLNK(info.st_mode) || info.st_nlink > 1;
}

bool isUnder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

}  // namespace

FolderWatcherService::FolderWatcherService(QObject *parent) : QObject(parent)
{
    clock_.start();
    passTimer_.setSingleShot(true);
    recheckTimer_.setSingleShot(true);
    recheckTimer_.setInterval(recheckDelayMs);
    connect(&passTimer_, &QTimer::timeout, this, &FolderWatcherService::scanPass);
    connect(&recheckTimer_, &QTimer::timeout, this, &FolderWatcherService::scanPass);
}

FolderWatcherService::~FolderWatcherService() { stop(); }

void FolderWatcherService::start(const QString &folder, NewFilesHandler onNewFiles)
{
    stop();
    watchedPath_ = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    onNewFilesDetected_ = std::move(onNewFiles);
    pending_.clear();
    reportedEmpty_.clear();
    writeStates_.clear();
    refreshKnownFiles(watchedPath_);

    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0)
        return;
    const QByteArray root = QFile::encodeName(watchedPath_);
    const int wd = ::inotify_add_watch(inotifyFd_, root.constData(), kFolderEvents);
    if (wd < 0) {
        ::close(inotifyFd_);
        inotifyFd_ = -1;
        return;
    }
    watches_.insert(wd, watchedPath_);
    addWatches(watchedPath_);
    notifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatcherService::readEvents);
    sinceLastPass_.invalidate();
}

void FolderWatcherService::stop()
{
    delete notifier_;
    notifier_ = nullptr;
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    inotifyFd_ = -1;
    watches_.clear();
    watchedPath_.clear();
    onNewFilesDetected_ = nullptr;
    pending_.clear();
    reportedEmpty_.clear();
    writeStates_.clear();
    passTimer_.stop();
    recheckTimer_.stop();
}

bool FolderWatcherService::isWatching() const { return inotifyFd_ >= 0; }

void FolderWatcherService::refreshKnownFiles(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    QSet<QString> known;
    QSet<QString> undecodable;
    // What cannot be walked is simply not known; a pass finds it like any new file.
    walkMedia(QFile::encodeName(folder),
              [&](const MediaEntry &entry) { (entry.decodable ? known : undecodable).insert(entry.path()); });
    knownFiles_ = std::move(known);
    knownUndecodable_ = std::move(undecodable);
}

void FolderWatcherService::addWatches(const QString &folder)
{
    QStringList folders{folder};
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << it.next();
    for (const QString &path : folders) {
        const QByteArray name = QFile::encodeName(path);
        const int wd = ::inotify_add_watch(inotifyFd_, name.constData(), kFolderEvents | IN_DONT_FOLLOW);
        if (wd >= 0)
            watches_.insert(wd, path);
    }
}

void FolderWatcherService::removeWatchesUnder(const QString &folder)
{
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (isUnder(it.value(), folder)) {
            ::inotify_rm_watch(inotifyFd_, it.key());
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcherService::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool passNow = false;
    bool passSoon = false;
    while (inotifyFd_ >= 0) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof(buffer));
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: what was being written may have been closed meanwhile.
                for (auto state = writeStates_.begin(); state != writeStates_.end(); ++state)
                    state.value() = WriteState::unknown;
                addWatches(watchedPath_);
                passNow = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                watches_.remove(event->wd);
                continue;
            }
            const auto folder = watches_.constFind(event->wd);
            if (folder == watches_.constEnd() || event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            if (isHiddenName(name))
                continue;
            const QString path = folder.value() + QLatin1Char('/') + name;
            if (event->mask & IN_ISDIR) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    addWatches(path);
                    passNow = true;
                } else if (event->mask & IN_MOVED_FROM) {
                    removeWatchesUnder(path);
                }
                continue;
            }
            if (knownFiles_.contains(path) || !isImportableFile(path))
                continue;
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                writeStates_.insert(path, WriteState::closed);
                passSoon = true;
            } else if (event->mask & IN_CREATE) {
                // A link gets no close or move event after this one. Nor does a file written
                // unnamed and then linked in (O_TMPFILE): its close names no file here, so it
                // stays marked as being written until it has been still for a while. Either
                // way a pass looks at it soon.
                writeStates_.insert(path, arrivedWhole(path) ? WriteState::closed : WriteState::writing);
                passSoon = true;
            } else if (event->mask & IN_MODIFY) {
                writeStates_.insert(path, WriteState::writing);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                writeStates_.remove(path);
                pending_.remove(path);
            }
        }
    }
    if (passNow)
        scanPass();
    else if (passSoon)
        schedulePass();
}

void FolderWatcherService::schedulePass()
{
    if (passTimer_.isActive())
        return;
    const qint64 since = sinceLastPass_.isValid() ? sinceLastPass_.elapsed() : qint64(eventLatencyMs);
    passTimer_.start(int(std::max<qint64>(0, eventLatencyMs - since)));
}

void FolderWatcherService::scanPass()
{
    if (watchedPath_.isEmpty())
        return;
    ++scanPasses_;
    sinceLastPass_.start();
    passTimer_.stop();
    const qint64 now = clock_.elapsed();
    QList<QUrl> newFiles;
    QStringList undecodable;
    QSet<QString> seen;
    bool recheck = false;
    // A folder that cannot be walked (gone, unreadable) finds nothing; its candidates are dropped.
    walkMedia(QFile::encodeName(watchedPath_), [&](const MediaEntry &entry) {
        const QString path = entry.path();
        if (!entry.decodable) {
            if (!knownUndecodable_.contains(path)) {
                knownUndecodable_.insert(path);
                undecodable << path;
            }
            return;
        }
        // Folders with a media name are walked, not reported.
        if (knownFiles_.contains(path) || entry.isFolder())
            return;
        if (QFileInfo(path).fileName().startsWith(QLatin1String("thumbnail_")))
            return;
        seen.insert(path);
        const bool empty = entry.isRegular() && entry.size == 0;
        if (reportedEmpty_.contains(path)) {
            if (!entry.isRegular() || empty)
                return;
            reportedEmpty_.remove(path);  // it has content now: a new candidate
        }
        const Stamp stamp{entry.type, entry.size, entry.modified.tv_sec, entry.modified.tv_nsec};
        const auto pending = pending_.find(path);
        if (pending == pending_.end() || pending->stamp != stamp) {
            pending_.insert(path, Candidate{stamp, now});
            recheck = true;
            return;
        }
        // Unchanged since the pass before. A file still marked as being written may have been
        // closed unseen (or written without an open): once it has been still for a while, it
        // counts as complete all the same. A FIFO, device or dangling link arrives whole; the
        // import refuses it and says why, as it does an empty file.
        const WriteState state = writeStates_.value(path, WriteState::unknown);
        // Still since this watch first found it so, or since its last write, whichever is longer.
        const qint64 sinceWrite =
            QDateTime::currentMSecsSinceEpoch() - (qint64(stamp.seconds) * 1000 + stamp.nanoseconds / 1'000'000);
        const bool quiet = std::max(now - pending->unchangedSince, sinceWrite) >= writingQuietMs;
        bool settled = true;
        if (empty)
            settled = state == WriteState::closed || quiet;
        else if (entry.isRegular() && state == WriteState::writing)
            settled = quiet;
        if (!settled) {
            recheck = true;
            return;
        }
        pending_.erase(pending);
        writeStates_.remove(path);
        // An empty file is reported again should it get content later.
        (empty ? reportedEmpty_ : knownFiles_).insert(path);
        newFiles << QUrl::fromLocalFile(path);
    });
    for (auto pending = pending_.begin(); pending != pending_.end();) {
        if (!seen.contains(pending.key())) {
            writeStates_.remove(pending.key());
            pending = pending_.erase(pending);
        } else {
            ++pending;
        }
    }
    for (auto empty = reportedEmpty_.begin(); empty != reportedEmpty_.end();)
        empty = seen.contains(*empty) ? std::next(empty) : reportedEmpty_.erase(empty);
    if (recheck && !recheckTimer_.isActive())
        recheckTimer_.start();
    if (!newFiles.isEmpty() || !undecodable.isEmpty()) {
        QTimer::singleShot(0, this, [this, newFiles, undecodable] {
            if (onNewFilesDetected_)
                onNewFilesDetected_(newFiles, undecodable);
        });
    }
}

}  // namespace orvalis
