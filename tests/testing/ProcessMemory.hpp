#pragma once

// This process's memory as /proc/self/status tells it.

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstring>
#include <functional>

namespace orvalis::test {

// Kilobytes from a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline int64_t statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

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
