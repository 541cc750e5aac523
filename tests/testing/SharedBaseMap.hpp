#pragma once

// The converted map outlines stay in the build tree between runs, shared by every test that
// shows the map. The tests run as parallel processes: the first converts under a lock while
// the others wait and then read its cache. Call before the first map is shown.

#include "platform/BaseMapData.hpp"
#include "views/Map/MapBaseLayer.hpp"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvalis::test {

inline void useSharedBaseMap()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString folder = QDir::currentPath() + QStringLiteral("/map-cache");
    QDir().mkpath(folder);
    const QString cache = folder + QStringLiteral("/basemap.bin");
    const int lock = ::open(QFile::encodeName(cache + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    // Only the first process converts; the others, and the map itself, read the cache when shown.
    if (!QFile::exists(cache))
        loadBaseMap(defaultDcwPath(), cache);
    if (lock >= 0)
        ::close(lock);
    MapBaseLayer::setSourcesForTesting(defaultDcwPath(), cache);
}

}  // namespace orvalis::test
