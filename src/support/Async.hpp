#pragma once

// Running blocking work off the main thread and awaiting it from a main-thread coroutine.
//
//   QCoro::Task<> AppState::reload() {
//       auto reading = runOnWorker([db = database] { return db->fetchImages(...); });
//       auto rows = co_await std::move(reading);
//       ...  // continues on the main thread
//   }
//
// Exceptions thrown by the work are rethrown at the co_await.
//
// Neither pool is Qt's global pool: that one is left to Qt's own image scaling and conversions,
// which hand it slices of large images from any thread and wait for them, so that work always
// finds it free of jobs that wait.
//
// GCC 12 destroys temporaries of a co_await expression twice (a lambda with captures passed
// straight to runOnWorker inside the co_await is freed twice). Name the task first:
//
//   auto reading = runOnWorker([db, filter] { return db->fetchImages(filter, 200, 0); });
//   auto rows = co_await std::move(reading);

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvalis {

// The pool behind startOnWorker: one thread per core. Its work must not wait for other work.
QThreadPool &boundedWorkPool();
// The pool behind runOnWorker: a job that finds no idle thread gets a new one, so a job may wait
// for other work (a pool's, an executor's) without keeping that work from a thread.
QThreadPool &waitingWorkPool();

// Starts fn on the bounded pool; the QFuture carries its result or exception. The program's
// WorkerShutdown waits for that pool's work when the program ends, as for the other pool.
template <typename Fn> auto startOnWorker(Fn &&fn) -> QFuture<std::invoke_result_t<std::decay_t<Fn>>>
{
    return QtConcurrent::run(&boundedWorkPool(), std::forward<Fn>(fn));
}

// Runs fn on a thread of the waiting-work pool and awaits it. The work's own exception is
// rethrown at the co_await (QtConcurrent alone would wrap it in QUnhandledException).
template <typename Fn> auto runOnWorker(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>>
{
    using Result = std::invoke_result_t<Fn>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> done = QtConcurrent::run(&waitingWorkPool(), [outcome, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                outcome->value = true;
            } else {
                outcome->value.emplace(fn());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

}  // namespace orvalis
