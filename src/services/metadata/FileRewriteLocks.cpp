/*
 * Keeps a table of per-file mutexes that exist only while somebody holds or awaits them, and puts
 * rewritten copies in place. Locking registers a user under the table mutex, then waits on the
 * file's own mutex and returns a Guard, whose destructor undoes both. Replacing a file takes no
 * lock itself, so a caller that needs the serialisation must still hold its Guard then.
 */
#include "services/metadata/FileRewriteLocks.hpp"

#include "support/AtomicFile.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvalis {

FileRewriteLocks &FileRewriteLocks::shared()
{
    static FileRewriteLocks instance;
    return instance;
}

QString FileRewriteLocks::keyFor(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A thread that already holds the file's guard must not call this again: the mutex is not
// recursive.
FileRewriteLocks::Guard FileRewriteLocks::lock(const QString &path)
{
    QString key = keyFor(path);
    Entry *entry = nullptr;
    {
        const std::lock_guard table(tableMutex_);
        auto &slot = entries_[key];
        if (!slot)
            slot = std::make_unique<Entry>();
        entry = slot.get();
        // Counted before waiting, so the current holder's release cannot erase the entry awaited
        // here.
        ++entry->users;
    }
    // Taken outside the table mutex, so waiting for one file does not hold up the others.
    entry->mutex.lock();
    return Guard(this, std::move(key), entry);
}

void FileRewriteLocks::release(const QString &key, Entry *entry)
{
    entry->mutex.unlock();
    const std::lock_guard table(tableMutex_);
    if (--entry->users == 0)
        entries_.erase(key);
}

std::size_t FileRewriteLocks::activeCountForTesting() const
{
    const std::lock_guard table(tableMutex_);
    return entries_.size();
}

FileRewriteLocks::Guard::Guard(Guard &&other) noexcept
    : owner_(other.owner_),
      key_(std::move(other.key_)),
      entry_(other.entry_)
{
    // The moved-from guard must not release the lock a second time.
    other.owner_ = nullptr;
    other.entry_ = nullptr;
}

FileRewriteLocks::Guard::~Guard()
{
    if (owner_ && entry_)
        owner_->release(key_, entry_);
}

void replaceFile(const QString &targetPath, const QString &temporaryPath)
{
    QString error;
    if (!moveIntoPlace(temporaryPath, targetPath, FileOwner::library, &error))
        throw FileReplaceError(QFileInfo(targetPath).fileName() + QStringLiteral(": ") + error);
}

}  // namespace orvalis
