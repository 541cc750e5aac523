/*
 * Keeps a list of stop functions for the registered workers and calls them in rounds until one
 * finds no work. The list holds weak references and each Registration owns its slot, so letting go
 * of the Registration is what removes a worker. The registry's mutex guards only the list and is
 * free while stops run; a slot's mutex is held for the whole of its stop. WorkerPool builds on
 * this with a flag that it sets before it waits.
 */
#include "support/WorkerShutdown.hpp"

#include <algorithm>

namespace orvalis {

struct WorkerShutdown::Registration::Slot {
    std::mutex mutex;  // held while the worker is stopped, and while it unregisters
    std::function<bool()> stop;
    Order order = Order::later;
};

WorkerShutdown::Registration &WorkerShutdown::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        reset();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

WorkerShutdown::Registration::~Registration() { reset(); }

void WorkerShutdown::Registration::reset()
{
    if (!slot_)
        return;
    {
        // Waits out a stop that is running, so what the function captured can be destroyed once
        // reset returns. Clearing stop is needed too: stopAll may still hold the slot from its
        // snapshot and must find nothing to call. A stop function must not reset its own
        // Registration, because this mutex is not recursive.
        const std::lock_guard lock(slot_->mutex);
        slot_->stop = nullptr;
    }
    slot_.reset();
}

WorkerShutdown &WorkerShutdown::shared()
{
    // Never destroyed: static objects register their pools here and unregister as they go, in
    // whatever order that is.
    static WorkerShutdown *const instance = [] {
        auto *shutdown = new WorkerShutdown;
        // Goes through the local pointer, since calling shared() here would re-enter the
        // initialisation of instance.
        static auto *const global = new Registration(shutdown->add(*QThreadPool::globalInstance()));
        static_cast<void>(global);
        return shutdown;
    }();
    return *instance;
}

WorkerShutdown::Registration WorkerShutdown::add(std::function<bool()> stop, Order order)
{
    auto slot = std::make_shared<Registration::Slot>();
    slot->stop = std::move(stop);
    slot->order = order;
    const std::lock_guard lock(mutex_);
    std::erase_if(slots_, [](const std::weak_ptr<Registration::Slot> &entry) { return entry.expired(); });
    slots_.push_back(slot);
    return Registration(std::move(slot));
}

WorkerShutdown::Registration WorkerShutdown::add(QThreadPool &pool)
{
    return add([&pool] {
        const bool busy = pool.activeThreadCount() > 0;
        // Waits for the queue and the running work, then ends the idle threads.
        pool.waitForDone();
        return busy;
    });
}

void WorkerShutdown::stopAll()
{
    stopping_.store(true, std::memory_order_release);
    for (bool busy = true; busy;) {
        busy = false;
        std::vector<std::shared_ptr<Registration::Slot>> live;
        {
            // Held only for the snapshot, so work that a stop waits for can still call add().
            const std::lock_guard lock(mutex_);
            for (const auto &entry : slots_) {
                if (auto slot = entry.lock())
                    live.push_back(std::move(slot));
            }
        }
        std::stable_partition(live.begin(), live.end(), [](const auto &slot) { return slot->order == Order::first; });
        for (const auto &slot : live) {
            const std::lock_guard lock(slot->mutex);
            if (slot->stop && slot->stop())
                busy = true;
        }
    }
}

WorkerPool::WorkerPool(int maxThreads, WorkerShutdown &shutdown)
{
    pool_.setMaxThreadCount(maxThreads);
    registration_ = shutdown.add([this] { return stop(); }, WorkerShutdown::Order::first);
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::start(std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    if (isStopped())
        return false;
    pool_.start([this, fn = std::move(fn)] {
        if (!isStopped())
            fn();
    });
    return true;
}

bool WorkerPool::stop()
{
    {
        // Work handed in before this waits in the queue; none comes after it.
        const std::lock_guard lock(mutex_);
        stopped_.store(true, std::memory_order_release);
    }
    const bool busy = pool_.activeThreadCount() > 0;
    // Waits without mutex_, so running work that calls run() or start() is refused instead of
    // deadlocking.
    pool_.waitForDone();
    return busy;
}

}  // namespace orvalis
