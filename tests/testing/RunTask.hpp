#pragma once

#include "support/Async.hpp"
#include "testing/WaitUntil.hpp"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace orvalis::test {

// Runs a coroutine to completion on the calling thread's event loop and returns its result.
template <typename T> T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Waits until the worker pools (those of startOnWorker and runOnWorker, and Qt's) are idle.
inline void waitForWorkers()
{
    waitingWorkPool().waitForDone();
    boundedWorkPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
}

// Sets a pool's thread count until the guard goes, as on a machine with fewer cores; more threads
// at the end also release a wait that starved.
[[nodiscard]] inline auto narrowedPool(QThreadPool &pool, int threads)
{
    const int before = pool.maxThreadCount();
    pool.setMaxThreadCount(threads);
    return qScopeGuard([&pool, before] { pool.setMaxThreadCount(before); });
}

// Lets tasks that nobody awaits (started by fire-and-forget calls) run to their end, so that
// none resumes after the objects it uses are gone.
inline void drainPendingTasks()
{
    for (int round = 0; round < 20; ++round) {
        waitForWorkers();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

}  // namespace orvalis::test
