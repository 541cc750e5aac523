/*
 * Opens files without blocking and keeps only regular ones. openRegularFile opens first and checks
 * the descriptor itself, so the file checked is the file later read; RegularFile then owns that
 * descriptor, and readRegularFile wraps one open and one full read.
 */
#include "support/RegularFile.hpp"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvalis {

QString systemErrorText(int error) { return qt_error_string(error); }

int openRegularFile(const QByteArray &nativePath, int flags, QString *error, int64_t *size)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer; fstat then tells what it is.
    const int fd = ::open(nativePath.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *error = systemErrorText(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = systemErrorText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(fd);
        return -1;
    }
    if (size)
        *size = int64_t(info.st_size);
    return fd;
}

RegularFile::RegularFile(const QByteArray &nativePath)
{
    int64_t size = 0;
    const int fd = openRegularFile(nativePath, O_RDONLY, &error_, &size);
    if (fd < 0)
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only for the open; descriptor() promises a blocking one. fd_ is set
    // last, so a failure here leaves the object not open, with error_ filled.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error_ = systemErrorText(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = size;
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<QByteArray> RegularFile::readAll(int64_t limit)
{
    // error_ still holds the reason the constructor recorded.
    if (fd_ < 0)
        return std::nullopt;
    QByteArray content;
    // Only a hint: the file may have grown or shrunk since it was opened, so the loop reads until
    // read returns 0.
    content.reserve(qsizetype(limit >= 0 ? std::min(size_, limit) : size_));
    char buffer[64 * 1024];
    while (true) {
        const ssize_t read = ::read(fd_, buffer, sizeof(buffer));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            error_ = systemErrorText(errno);
            return std::nullopt;
        }
        if (read == 0)
            return content;
        // With limit 10 and 8 bytes held, a read of 3 makes 11 and fails, while exactly 10 bytes
        // pass.
        if (limit >= 0 && content.size() + read > limit) {
            error_ = QStringLiteral("larger than %1 bytes").arg(limit);
            return std::nullopt;
        }
        content.append(buffer, qsizetype(read));
    }
}

std::optional<QByteArray> readRegularFile(const QString &path, QString *error)
{
    RegularFile file(QFile::encodeName(path));
    std::optional<QByteArray> content = file.readAll();
    if (!content && error)
        *error = file.errorString();
    return content;
}

}  // namespace orvalis
