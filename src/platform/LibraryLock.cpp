#include "platform/LibraryLock.hpp"

#include "support/RegularFile.hpp"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalis {

namespace {
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}  // namespace

LibraryLock::LibraryLock(const QString &dataDirectory) : dataDirectory_(dataDirectory)
{
    const QByteArray path = QFile::encodeName(QDir(dataDirectory).filePath(QString::fromLatin1(fileName)));
    // Never through a link, and never waiting on something that is no file.
    const int fd = openRegularFile(path, O_RDONLY | O_CREAT | O_NOFOLLOW, &error_);
    if (fd < 0)
        return;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            state_ = State::heldElsewhere;
        } else {
            error_ = systemError(error);
        }
        return;
    }
    fd_ = fd;
    state_ = State::held;
}

LibraryLock::~LibraryLock()
{
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace orvalis
