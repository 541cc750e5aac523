#pragma once

// The end of the program's workers. Every thread pool and worker thread the program starts is
// registered here, and the shell stops them all once its event loop has ended, while
// everything their work touches still stands; and once more after the shell is gone, so that
// nothing runs while the QML engine, the application object and the static objects are torn
// down.
//
// Two kinds of workers stop differently:
//  - WorkerPool, a pool of answers (image providers, text recognition, map tiles): its work
//    only reads, and nobody waits for its answers once the program ends. Stopping it refuses
//    new work, skips what has not begun and waits for what runs; skipped and refused work
//    answers with an empty result at once.
//  - every other pool and worker thread (the pools behind startOnWorker and runOnWorker, Qt's
//    global pool, the services' pools and serial executors): their work may write the
//    library, so stopping one lets what is queued run and waits for it, and work handed to it
//    later still runs.
//
// Thread safety: every member may be called from any thread; stopAll runs the stops on the
// calling thread.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace orvalis {

class WorkerShutdown {
public:
    WorkerShutdown() = default;
    WorkerShutdown(const WorkerShutdown &) = delete;
    WorkerShutdown &operator=(const WorkerShutdown &) = delete;

    // The program's: it stops Qt's global thread pool too.
    static WorkerShutdown &shared();

    // Unregisters its worker when it goes; waits for a stop of it that is under way.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration &&) noexcept = default;
        Registration &operator=(Registration &&) noexcept;
        ~Registration();
        void reset();

    private:
        friend class WorkerShutdown;
        struct Slot;
        explicit Registration(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
        std::shared_ptr<Slot> slot_;
    };

    enum class Order {
        first,  // pools of answers: stopped before the workers whose results may be waited for
        later,
    };

    // A worker whose stop() refuses or drains its work and waits for what runs; it returns
    // whether it found work running or queued.
    [[nodiscard]] Registration add(std::function<bool()> stop, Order order = Order::later);
    // A pool whose queued work runs to its end (see above).
    [[nodiscard]] Registration add(QThreadPool &pool);

    // Stops every registered worker, those of Order::first before the others, and repeats the
    // round until one finds nothing running: stopping one worker may have handed work to another
    // that was stopped before it. Idle pool threads end too. Later calls stop what was started
    // or registered since.
    void stopAll();
    // True once stopAll has begun.
    bool isStopping() const { return stopping_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Registration::Slot>> slots_;
    std::atomic_bool stopping_{false};
};

// A thread pool of answers whose stop is part of a WorkerShutdown (see above). Its work should
// be short, or end soon after isStopped() turns true.
class WorkerPool {
public:
    explicit WorkerPool(int maxThreads, WorkerShutdown &shutdown = WorkerShutdown::shared());
    // Stops the pool.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // fn on the pool. The future holds fn's result, or `stopped` when the pool stops before fn's
    // turn or has stopped already; fn then never runs.
    template <typename Fn, typename Result = std::invoke_result_t<Fn>>
    QFuture<Result> run(Fn fn, Result stopped = Result{})
    {
        std::lock_guard lock(mutex_);
        if (isStopped())
            return QtFuture::makeReadyFuture(std::move(stopped));
        return QtConcurrent::run(&pool_, [this, fn = std::move(fn), stopped = std::move(stopped)]() mutable {
            return isStopped() ? std::move(stopped) : fn();
        });
    }
    // fn on the pool; false (and fn never runs) once the pool has stopped.
    bool start(std::function<void()> fn);

    // Refuses new work, skips what is queued and waits for what runs; true when work ran.
    bool stop();
    bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

    QThreadPool &threadPoolForTesting() { return pool_; }

private:
    std::mutex mutex_;
    std::atomic_bool stopped_{false};
    QThreadPool pool_;
    // Last: it goes first, so no stop reaches a pool that is being torn down.
    WorkerShutdown::Registration registration_;
};

}  // namespace orvalis
