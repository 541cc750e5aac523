#include "support/SerialExecutor.hpp"
#include "support/WorkerShutdown.hpp"

#include "testing/WaitUntil.hpp"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvalis;

namespace {

// Stops the shutdown's workers on a thread of its own, once hold() is false, and notes what
// `seen` reads at the moment stopAll returns.
template <typename Seen> auto stopWhileHeld(WorkerShutdown &shutdown, std::atomic_bool &hold, Seen seen)
{
    decltype(seen()) atReturn{};
    std::thread stopper([&] {
        shutdown.stopAll();
        atReturn = seen();
    });
    EXPECT_TRUE(test::waitUntil([&] { return shutdown.isStopping(); }));
    hold = false;
    stopper.join();
    return atReturn;
}

}  // namespace

TEST(WorkerShutdown, APoolOfAnswersWaitsForWhatRunsAndAnswersTheRestWithoutRunningIt)
{
    WorkerShutdown shutdown;
    WorkerPool pool(1, shutdown);
    std::atomic_bool hold{true};
    std::atomic_bool entered{false};
    std::atomic_bool finished{false};
    std::atomic_int skippedRuns{0};
    QFuture<int> running = pool.run(
        [&] {
            entered = true;
            while (hold)
                QThread::msleep(1);
            finished = true;
            return 1;
        },
        -1);
    QFuture<int> queued = pool.run(
        [&] {
            ++skippedRuns;
            return 2;
        },
        -1);
    ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }));

    EXPECT_TRUE(stopWhileHeld(shutdown, hold, [&] { return finished.load(); }));
    EXPECT_TRUE(pool.isStopped());
    EXPECT_EQ(running.result(), 1);
    EXPECT_EQ(queued.result(), -1);

    QFuture<int> later = pool.run(
        [&] {
            ++skippedRuns;
            return 3;
        },
        -1);
    EXPECT_TRUE(later.isFinished());
    EXPECT_EQ(later.result(), -1);
    EXPECT_FALSE(pool.start([&] { ++skippedRuns; }));
    EXPECT_EQ(skippedRuns, 0);
}

TEST(WorkerShutdown, OtherWorkersRunTheirQueueAndWhatTheyHandOnBeforeStopAllReturns)
{
    WorkerShutdown shutdown;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    const WorkerShutdown::Registration poolStop = shutdown.add(pool);
    SerialExecutor executor(QStringLiteral("test"), shutdown);
    std::atomic_bool hold{true};
    std::atomic_int ran{0};
    // The first call holds the executor while two more wait; the last hands work to the pool,
    // which the round stopped before the executor.
    executor.submit([&] {
        while (hold)
            QThread::msleep(1);
        ++ran;
    });
    executor.submit([&] { ++ran; });
    executor.submit([&] {
        pool.start([&] {
            QThread::msleep(20);
            ++ran;
        });
    });

    EXPECT_EQ(stopWhileHeld(shutdown, hold, [&] { return ran.load(); }), 3);
    EXPECT_EQ(pool.activeThreadCount(), 0);

    // Calls after the stop run at once on the calling thread, as the executor's own.
    bool current = false;
    const QFuture<void> later = executor.submit([&] { current = executor.isCurrent(); });
    EXPECT_TRUE(later.isFinished());
    EXPECT_TRUE(current);
    EXPECT_FALSE(executor.isCurrent());
}
