#include "support/Async.hpp"

#include "support/WorkerShutdown.hpp"

#include <QThread>

#include <algorithm>

namespace orvalis {

namespace {

// Never destroyed, like the shutdown they are registered with: static objects may still start
// work while the program's statics go.
QThreadPool &registeredPool(int maxThreads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    static_cast<void>(new WorkerShutdown::Registration(WorkerShutdown::shared().add(*pool)));
    return *pool;
}

}  // namespace

QThreadPool &boundedWorkPool()
{
    static QThreadPool &pool = registeredPool(std::max(1, QThread::idealThreadCount()));
    return pool;
}

QThreadPool &waitingWorkPool()
{
    // Far more than ever run at once: each job is a run a screen or the program awaits.
    static QThreadPool &pool = registeredPool(4096);
    return pool;
}

}  // namespace orvalis
