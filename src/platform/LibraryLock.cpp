#include "platform/LibraryLock.hpp"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        error_ = systemError(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error_ = QStringLiteral("not a regular file");
        ::close(fd);
        return;
    }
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
