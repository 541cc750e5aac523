#include "support/Async.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"
#include "support/Numbers.hpp"
#include "support/OpenBlas.hpp"
#include "support/SerialExecutor.hpp"

#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <vector>

using namespace orvalis;

using orvalis::test::runTask;

TEST(Async, ResultArrivesOnMainThreadFromWorker)
{
    QThread *main = QThread::currentThread();
    QThread *worker = nullptr;
    auto task = [&]() -> QCoro::Task<int> {
        int v = co_await runOnWorker([&] {
            worker = QThread::currentThread();
            return 41;
        });
        EXPECT_EQ(QThread::currentThread(), main);
        co_return v + 1;
    };
    EXPECT_EQ(runTask(task()), 42);
    EXPECT_NE(worker, main);
}

TEST(Async, ExceptionReachesAwaiter)
{
    auto task = []() -> QCoro::Task<int> {
        co_return co_await runOnWorker([]() -> int { throw std::runtime_error("kaputt"); });
    };
    EXPECT_THROW(runTask(task()), std::runtime_error);
}

TEST(SerialExecutor, RunsOneCallAtATimeInOrder)
{
    SerialExecutor executor(QStringLiteral("test"));
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    QList<QFuture<int>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.append(executor.submit([&, i] {
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            EXPECT_TRUE(executor.isCurrent());
            QThread::usleep(200);
            order.push_back(i);
            --running;
            return i * 2;
        }));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(futures[i].result(), i * 2);
    EXPECT_EQ(maxRunning.load(), 1);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(executor.isCurrent());
}

TEST(DataPath, JoinsAndRefuses)
{
    test::TempLibrary lib;
    QDir(lib.path()).mkpath("data/imported");
    QDir(lib.path()).mkpath("../outside_" + QFileInfo(lib.path()).fileName());
    const QString outside = QFileInfo(lib.path()).dir().filePath("outside_" + QFileInfo(lib.path()).fileName());
    QFile::link(outside, lib.file("data/escape"));

    EXPECT_EQ(resolveInDataDirectory(lib.path(), "data/imported/a.jpg"), lib.path() + "/data/imported/a.jpg");
    EXPECT_EQ(resolveInDataDirectory(lib.path(), "data//imported/./b.jpg"), lib.path() + "/data/imported/b.jpg");
    EXPECT_TRUE(resolveInDataDirectory(lib.path(), "new/folder/not/yet/there.jpg"));
    const char *refused[] = {"", "/etc/passwd", "../x.jpg", "data/../../x.jpg", "data/..", ".", "data/escape/x.jpg",
                             "data/escape"};
    for (const char *path : refused)
        EXPECT_FALSE(resolveInDataDirectory(lib.path(), path)) << path;
    EXPECT_FALSE(resolveInDataDirectory(lib.path(), QString("a") + QChar(0) + "b"));
    QDir(outside).removeRecursively();

    EXPECT_TRUE(isInsideDirectory(lib.path(), lib.path()));
    EXPECT_TRUE(isInsideDirectory(lib.path(), lib.file("data/imported")));
    EXPECT_FALSE(isInsideDirectory(lib.path(), lib.path() + "_sibling"));
    EXPECT_FALSE(isInsideDirectory(lib.file("data"), lib.path()));
}

TEST(AtomicFile, ReplacesWholeOrNothing)
{
    test::TempLibrary lib;
    const QString path = lib.file("settings.json");
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    EXPECT_EQ(QDir(lib.path()).entryList(QDir::Files), QStringList{"settings.json"}) << "no temporary file left";

    QString error;
    EXPECT_FALSE(writeFileAtomically(lib.file("missing/dir/file"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Numbers, IgnoreTheProcessLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be unavailable; the test holds either way
    EXPECT_EQ(numbers::format(0.84), "0.84");
    EXPECT_EQ(numbers::format(3.0), "3");
    EXPECT_EQ(numbers::formatFixed(0.84, 3), "0.840");
    EXPECT_EQ(numbers::format(-12LL), "-12");
    EXPECT_EQ(numbers::parseDouble(" 52.5 "), 52.5);
    EXPECT_EQ(numbers::parseDouble("+1e3"), 1000.0);
    EXPECT_FALSE(numbers::parseDouble("52,5"));
    EXPECT_FALSE(numbers::parseDouble(""));
    EXPECT_FALSE(numbers::parseDouble("1.5x"));
    EXPECT_EQ(numbers::parseInteger("-7"), -7);
    EXPECT_FALSE(numbers::parseInteger("7.0"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(OpenBlas, OpenMPBuildIsLoaded)
{
    EXPECT_TRUE(openblas::isOpenMPBuild());
    EXPECT_FALSE(openblas::coreName().empty());
}
