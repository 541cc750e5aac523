#pragma once

// One call at a time, in submission order, on a thread of the executor's own.
// Used by the serialised services: submit() returns a QFuture that a coroutine can co_await;
// an exception thrown by the call is stored in the future as it is.
// Thread safety: submit() may be called from any thread. The destructor runs what is queued,
// then stops the thread.

#include <QFuture>
#include <QPromise>
#include <QString>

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
    explicit SerialExecutor(QString name = {});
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

    // True when the calling thread is this executor's thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Blocks until everything submitted so far has run.
    void waitForIdle();

    const QString &name() const { return name_; }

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
    std::thread thread_;
};

}  // namespace orvalis
