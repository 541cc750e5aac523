// Peak memory of reading the base-map cache: the good cache of the installed DCW file against
// damaged copies of it (changed counts, cut short, padded, oversized, a FIFO, a link to
// /dev/zero) and crafted caches of the right header and stamp. Each read runs in a process of its own, so that each peak is its own; the ratio
// is its rise of the peak resident size against the good cache's (limit 2).

#include "platform/BaseMapData.hpp"
#include "testing/ProcessMemory.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace orvalis;
using orvalis::test::statusKilobytes;

namespace {

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

void setCount(QByteArray &bytes, qsizetype offset, uint32_t count) { std::memcpy(bytes.data() + offset, &count, 4); }

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char **argv)
{
    // Child: one read, then the rise of the peak above the resident size before it.
    if (argc == 4 && qstrcmp(argv[1], "--read") == 0) {
        const int64_t before = statusKilobytes("VmRSS:");
        const bool read =
            readBaseMapCache(QString::fromLocal8Bit(argv[2]), std::strtoull(argv[3], nullptr, 10)).has_value();
        std::printf("%lld %d\n", static_cast<long long>(statusKilobytes("VmHWM:") - before), read ? 1 : 0);
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (!QFileInfo(defaultDcwPath()).isFile()) {
        std::printf("map cache memory: %s is not installed\n", qPrintable(defaultDcwPath()));
        return 0;
    }
    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("good.bin"));
    loadBaseMap(defaultDcwPath(), good);
    const uint64_t stamp = baseMapSourceStamp(defaultDcwPath());
    QFile goodFile(good);
    if (!goodFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = goodFile.readAll();
    goodFile.close();

    constexpr qsizetype featureCountAt = 8 + 8 + 4 + 4;
    const qsizetype ringCountAt = featureCountAt + 4 + 1 + qsizetype(uint8_t(bytes[featureCountAt + 4])) + 1;
    const auto changed = [&](const std::function<void(QByteArray &)> &change) {
        return [&, change](const QString &path) {
            QByteArray copy = bytes;
            change(copy);
            return writeWhole(path, copy);
        };
    };
    const auto u32 = [](uint32_t value) { return QByteArray(reinterpret_cast<const char *>(&value), 4); };
    const auto ring = [&](uint32_t points) { return u32(points) + QByteArray(qsizetype(points) * 8, '\0'); };
    const QByteArray emptyFeature(6, '\0');
    const QByteArray oneRingFeature = QByteArray(2, '\0') + u32(1);
    // The good cache's header, made to announce one band.
    QByteArray oneBand = bytes.left(featureCountAt);
    setCount(oneBand, 16, 1);
    // One band of as many copies of record as a file of length holds.
    const auto crafted = [&](const QByteArray &record, int64_t length) {
        return [&, record, length](const QString &path) {
            const uint32_t count = uint32_t((length - featureCountAt - 4) / record.size());
            QByteArray file = oneBand + u32(count);
            file.reserve(qsizetype(length));
            for (uint32_t i = 0; i < count; ++i)
                file.append(record);
            return writeWhole(path, file);
        };
    };
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
    };
    const Case cases[] = {
        {"good", [&](const QString &path) { return writeWhole(path, bytes); }},
        {"feature count = bytes left",
         changed([&](QByteArray &b) { setCount(b, featureCountAt, uint32_t(b.size() - 100)); })},
        {"feature count = bytes left / 6",
         changed([&](QByteArray &b) { setCount(b, featureCountAt, uint32_t(b.size() / 6 - 10)); })},
        {"ring count = bytes left",
         changed([&](QByteArray &b) { setCount(b, ringCountAt, uint32_t(b.size() - 100)); })},
        {"ring count = bytes left / 28",
         changed([&](QByteArray &b) { setCount(b, ringCountAt, uint32_t(b.size() / 28 - 10)); })},
        {"cut at half", changed([](QByteArray &b) { b.truncate(b.size() / 2); })},
        {"padded to the size limit", changed([](QByteArray &b) { b.resize(qsizetype(kMaxBaseMapCacheBytes)); })},
        {"oversized (sparse)",
         [&](const QString &path) {
             QFile file(path);
             return writeWhole(path, bytes) && file.resize(kMaxBaseMapCacheBytes + 1);
         }},
        // Crafted from the header on: a band of records each small in the file and large in
        // memory, of the good cache's length and of the size limit, and caches of the good
        // shape as large as one may be.
        {"features of six zero bytes", crafted(emptyFeature, bytes.size())},
        {"features of six zero bytes, size limit", crafted(emptyFeature, kMaxBaseMapCacheBytes)},
        {"features of one three-point ring", crafted(oneRingFeature + ring(3), bytes.size())},
        {"one ring of zero points, size limit",
         [&](const QString &path) {
             const uint32_t points = uint32_t((kMaxBaseMapCacheBytes - featureCountAt - 4 - 10) / 8);
             return writeWhole(path, oneBand + u32(1) + oneRingFeature + ring(points));
         }},
        // Eleven-point rings take 1.74 times their bytes decoded, just within what is read.
        {"eleven-point rings, size limit",
         [&](const QString &path) {
             const QByteArray record = ring(11);
             const uint32_t rings = uint32_t((kMaxBaseMapCacheBytes - featureCountAt - 4 - 6) / record.size());
             QByteArray file = oneBand + u32(1) + QByteArray(2, '\0') + u32(rings);
             file.reserve(qsizetype(kMaxBaseMapCacheBytes));
             for (uint32_t i = 0; i < rings; ++i)
                 file.append(record);
             return writeWhole(path, file);
         }},
        {"FIFO", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to /dev/zero", [](const QString &path) { return QFile::link(QStringLiteral("/dev/zero"), path); }},
    };
    std::printf("map cache memory: cache of %.1f MB, size limit %lld MB, load %s\n", bytes.size() / 1048576.0,
                static_cast<long long>(kMaxBaseMapCacheBytes >> 20), qPrintable(loadAverage()));
    double goodRise = 0;
    int index = 0;
    for (const Case &c : cases) {
        const QString path = folder.filePath(QStringLiteral("case-%1.bin").arg(index++));
        if (!c.make(path)) {
            std::printf("%-40s could not be made\n", c.name);
            continue;
        }
        QProcess reader;
        reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), path, QString::number(stamp)});
        if (!reader.waitForFinished(120000)) {
            reader.kill();
            reader.waitForFinished();
            std::printf("%-40s did not end within 120 s\n", c.name);
            continue;
        }
        const QList<QByteArray> fields = reader.readAllStandardOutput().trimmed().split(' ');
        const double rise = fields.value(0).toDouble() / 1024.0;
        if (goodRise == 0)
            goodRise = rise;
        std::printf("%-40s peak rise %8.1f MB  good %6.1f MB  %-8s ratio %6.2f  (limit 2.00: %s)\n", c.name, rise,
                    goodRise, fields.value(1) == "1" ? "read" : "refused", rise / goodRise,
                    rise <= 2 * goodRise ? "ok" : "OVER");
    }
    std::printf("map cache memory: load %s\n", qPrintable(loadAverage()));
    return 0;
}
