#pragma once

// One call at a time, in submission order, on a thread of the executor's own.
// Used by the serialised services: submit() returns a QFuture that a coroutine can co_await;
// an exception thrown by the call is stored in the future as it is.
// Thread safety: submit() may be called from any thread. The destructor runs what is queued,
// then stops the thread; so does the program's WorkerShutdown, after which calls run on the
// thread that submits them, still one at a time.

#include "support/WorkerShutdown.hpp"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvalis {

class SerialExecutor {
public:
    explicit SerialExecutor(QString name = {}, WorkerShutdown &shutdown = WorkerShutdown::shared());
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    template <typename Fn> auto submit(Fn &&fn) -> QFuture<std::invoke_result_t<std::decay_t<Fn>>>
    {
        using Result = std::invoke_result_t<std::decay_t<Fn>>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        enqueue([promise, f = std::forward<Fn>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    f();
                else
                    promise->addResult(f());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // True when the calling thread is this executor's thread, or runs its call once it has ended.
    bool isCurrent() const { return std::this_thread::get_id() == current_.load(); }

    // Blocks until everything submitted so far has run.
    void waitForIdle();

    const QString &name() const { return name_; }

    // Runs what is queued and ends the thread; true when there was work. Later calls run on the
    // submitting thread.
    bool stop();

private:
    void enqueue(std::function<void()> job);
    void loop();

    QString name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool ended_ = false;  // the thread runs nothing more
    bool joined_ = false;
    std::mutex stopMutex_;
    std::recursive_mutex inlineMutex_;  // one call at a time once the thread has ended
    std::atomic<std::thread::id> current_{};
    std::thread thread_;
    // Last: it goes first, so no stop reaches an executor that is being torn down.
    WorkerShutdown::Registration registration_;
};

}  // namespace orvalis
