#pragma once

// A page cache that holds nearly all memory, as on a machine that has been running for a while:
// a sparse file read in fills the cache with clean pages at memory speed and takes no disk
// space. The file goes with the object.

#include "support/MatrixAllocator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <vector>

namespace orvalis::bench {

class PageCacheFill {
public:
    // A sparse file of `bytes` at `path`; its pages are read in by topUp().
    PageCacheFill(const QString &path, size_t bytes) : path_(path), bytes_(bytes)
    {
        const QByteArray name = QFile::encodeName(path);
        fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::ftruncate(fd_, off_t(bytes)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0)
            std::printf("the page cache could not be filled: no file at %s\n", name.constData());
    }
    ~PageCacheFill()
    {
        if (fd_ < 0)
            return;
        ::close(fd_);
        ::unlink(QFile::encodeName(path_).constData());
    }
    PageCacheFill(const PageCacheFill &) = delete;
    PageCacheFill &operator=(const PageCacheFill &) = delete;

    // Reads on through the file (round again at its end) until free memory is below `lowBytes`
    // or the whole file has been read once in this call; gives the free memory then.
    size_t topUp(size_t lowBytes)
    {
        if (fd_ < 0)
            return freeMemoryBytes();
        constexpr size_t kChunk = size_t(16) << 20;
        std::vector<char> buffer(kChunk);
        size_t read = 0;
        while (freeMemoryBytes() >= lowBytes && read < bytes_) {
            if (at_ >= bytes_)
                at_ = 0;
            const ssize_t got = ::pread(fd_, buffer.data(), kChunk, off_t(at_));
            if (got <= 0)
                break;
            at_ += size_t(got);
            read += size_t(got);
        }
        return freeMemoryBytes();
    }

private:
    QString path_;
    size_t bytes_ = 0;
    size_t at_ = 0;
    int fd_ = -1;
};

}  // namespace orvalis::bench
