#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvalis {

// The system's text for an errno value.
QString systemErrorText(int error);

// Opens path with flags (O_RDONLY, O_CREAT, O_NOFOLLOW, …; a new file gets mode 0666 masked by
// the umask) without waiting on it, and keeps the descriptor only when it is a regular file.
// The descriptor is close-on-exec and still non-blocking; -1 with *error set ("not a regular
// file" or the system's text) on failure. *size, when given, is the file's size.
int openRegularFile(const QByteArray &nativePath, int flags, QString *error, int64_t *size = nullptr);

// A regular file open for reading, closed on destruction. Opening never waits on the file: a
// FIFO, device or socket (also behind a symbolic link) is refused at once instead of blocking
// the caller until some writer appears. Not thread-safe; blocks on file I/O.
class RegularFile {
public:
    explicit RegularFile(const QByteArray &nativePath);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why opening failed ("not a regular file" or the system's text); empty when open.
    const QString &errorString() const { return error_; }
    // A blocking, close-on-exec descriptor; -1 when not open.
    int descriptor() const { return fd_; }
    // The size when opened.
    int64_t size() const { return size_; }
    // The rest of the file up to its end; nullopt with errorString set when reading fails or,
    // with a limit, when the file holds more than limit bytes.
    std::optional<QByteArray> readAll(int64_t limit = -1);

private:
    int fd_ = -1;
    int64_t size_ = 0;
    QString error_;
};

// The whole content of a regular file; nullopt with *error set when it is missing, unreadable
// or no regular file.
std::optional<QByteArray> readRegularFile(const QString &path, QString *error = nullptr);

}  // namespace orvalis
