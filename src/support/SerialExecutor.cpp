/*
 * Runs queued jobs one at a time on its own thread, in the order they were queued. stop lets the
 * queue drain before it joins; once the thread has ended, enqueue runs jobs on the calling thread
 * instead.
 */
#include "support/SerialExecutor.hpp"

namespace orvalis {

SerialExecutor::SerialExecutor(QString name, WorkerShutdown &shutdown)
    : name_(std::move(name)),
      thread_([this] { loop(); }),
      registration_(shutdown.add([this] { return stop(); }))
{
}

SerialExecutor::~SerialExecutor()
{
    registration_.reset();
    stop();
}

bool SerialExecutor::stop()
{
    // Held through the join, so a second caller waits, then sees joined_ and returns false instead
    // of joining twice.
    const std::lock_guard stopping(stopMutex_);
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        if (joined_)
            return false;
        busy = busy_ || !queue_.empty();
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    joined_ = true;
    return busy;
}

void SerialExecutor::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        // ended_ is set under mutex_ in the same step that finds the queue empty, so a job is
        // either left to the thread or run below, not lost.
        if (!ended_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // The thread has ended: the call runs here.
    const std::lock_guard one(inlineMutex_);
    const std::thread::id previous = current_.exchange(std::this_thread::get_id());
    job();
    current_.store(previous);
}

void SerialExecutor::waitForIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SerialExecutor::loop()
{
    current_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            if (stopping_) {
                current_.store(std::thread::id{});
                ended_ = true;
                return;
            }
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // Set before unlocking, or waitForIdle would see an empty queue and return while the job
        // still runs.
        busy_ = true;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}

}  // namespace orvalis
