#pragma once

// Serialises rewrites of one media file. Every service that replaces a media file (the
// in-place metadata writer, the rotation) holds the file's lock from reading the file until
// the replacement is in place, so that one rewrite never starts from a state another one is
// about to replace. Files are told apart by their canonical path; a symbolic link and its
// target share one lock. Thread-safe; locking blocks until the file is free.

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace orvalis {

class FileRewriteLocks {
    struct Entry;

public:
    static FileRewriteLocks &shared();

    // Holds one file's lock until it is destroyed.
    class Guard {
    public:
        Guard(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard();

        // The key of the file: its canonical path, or the cleaned absolute path when the file
        // does not exist.
        const QString &path() const { return key_; }

    private:
        friend class FileRewriteLocks;
        Guard(FileRewriteLocks *owner, QString key, Entry *entry) : owner_(owner), key_(std::move(key)), entry_(entry)
        {
        }

        FileRewriteLocks *owner_;
        QString key_;
        Entry *entry_;
    };

    // Blocks until no other rewrite of the file at path is running.
    Guard lock(const QString &path);

    // The key a path is locked under.
    static QString keyFor(const QString &path);

    // Number of files with a held or awaited lock; entries are dropped when released.
    std::size_t activeCountForTesting() const;

private:
    struct Entry {
        std::mutex mutex;
        int users = 0;
    };

    void release(const QString &key, Entry *entry);

    mutable std::mutex tableMutex_;
    std::map<QString, std::unique_ptr<Entry>> entries_;
};

// A failed replacement of a media file by its rewritten copy; what() and errorDescription()
// are the system's message.
class FileReplaceError : public std::runtime_error {
public:
    explicit FileReplaceError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &errorDescription() const { return message_; }

private:
    QString message_;
};

// Puts the file at temporaryPath in place of the media file at targetPath (one rename within
// the folder, so readers see the old or the new file), with the target's permissions. Throws
// FileReplaceError when the target is a link or not a regular file, or the rename fails; the
// temporary file then stays.
void replaceFile(const QString &targetPath, const QString &temporaryPath);

}  // namespace orvalis
