#pragma once

// This process's memory and reads as the files under /proc/self tell them.

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstring>
#include <functional>

namespace orvalis::test {

// The number after `key` in a file of "key value [unit]" lines; -1 when it cannot be read.
inline int64_t procFileNumber(const QString &path, const char *key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Kilobytes from a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline int64_t statusKilobytes(const char *key) { return procFileNumber(QStringLiteral("/proc/self/status"), key); }

// How far the peak resident size rises above today's size while call runs; -1 when the peak
// cannot be reset (clear_refs "5" sets it to the current size).
inline int64_t peakRiseKilobytes(const std::function<void()> &call)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const int64_t before = statusKilobytes("VmRSS:");
    call();
    return statusKilobytes("VmHWM:") - before;
}

}  // namespace orvalis::test
