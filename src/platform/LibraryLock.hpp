#pragma once

#include <QString>

namespace orvalis {

// An exclusive advisory lock (flock) on the file "orvalis.lock" in a data folder, taken when the
// object is made and held until it goes (or the process ends, also by a crash). Only one
// holder at a time, whether another process or another LibraryLock in this one: the lock
// belongs to the open file, not to the process. Not thread-safe; never blocks on the lock.
class LibraryLock {
public:
    enum class State {
        held,           // this object holds the lock
        heldElsewhere,  // another window (or process) holds it
        unavailable,    // no lock could be taken: the lock file cannot be made, is no regular file, or the
                        // file system has no locks; errorString() tells why
    };
    static constexpr const char *fileName = "orvalis.lock";

    explicit LibraryLock(const QString &dataDirectory);
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

    State state() const { return state_; }
    const QString &dataDirectory() const { return dataDirectory_; }
    const QString &errorString() const { return error_; }

private:
    QString dataDirectory_;
    State state_ = State::unavailable;
    QString error_;
    int fd_ = -1;
};

}  // namespace orvalis
