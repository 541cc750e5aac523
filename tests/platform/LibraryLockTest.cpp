#include "platform/LibraryLock.hpp"

#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvalis;
using State = LibraryLock::State;

TEST(LibraryLock, OneHolderPerLibraryAndItGoesWithTheHolder)
{
    test::TempLibrary lib, other;
    {
        const LibraryLock first(lib.path());
        EXPECT_EQ(first.state(), State::held);
        EXPECT_TRUE(QFile::exists(lib.file(QStringLiteral("orvalis.lock"))));
        // A second open of the lock file, as a second window makes it, is refused at once.
        EXPECT_EQ(LibraryLock(lib.path()).state(), State::heldElsewhere);
        EXPECT_EQ(LibraryLock(other.path()).state(), State::held);
    }
    EXPECT_EQ(LibraryLock(lib.path()).state(), State::held);
}

TEST(LibraryLock, AnotherProcessHoldsItUntilItDies)
{
    test::TempLibrary lib;
    const QByteArray path = QFile::encodeName(lib.file(QStringLiteral("orvalis.lock")));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the child of a threaded process.
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT, 0644);
        const char status = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(status, 'y');
    EXPECT_EQ(LibraryLock(lib.path()).state(), State::heldElsewhere);

    // A holder that is killed leaves no lock behind.
    ::kill(child, SIGKILL);
    int exit = 0;
    ASSERT_EQ(::waitpid(child, &exit, 0), child);
    EXPECT_EQ(LibraryLock(lib.path()).state(), State::held);
}

TEST(LibraryLock, LockFileThatIsNoRegularFileIsNotUsed)
{
    test::TempLibrary lib, outside;
    const QString lockFile = lib.file(QStringLiteral("orvalis.lock"));
    ASSERT_TRUE(QDir().mkpath(lockFile));
    EXPECT_EQ(LibraryLock(lib.path()).state(), State::unavailable);
    ASSERT_TRUE(QDir().rmdir(lockFile));

    // A link is not followed: nothing appears where it points.
    const QString target = outside.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(target, lockFile));
    const LibraryLock linked(lib.path());
    EXPECT_EQ(linked.state(), State::unavailable);
    EXPECT_FALSE(linked.errorString().isEmpty());
    EXPECT_FALSE(QFile::exists(target));

    // Nor is a FIFO waited on.
    ASSERT_TRUE(QFile::remove(lockFile));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockFile).constData(), 0600), 0);
    EXPECT_EQ(LibraryLock(lib.path()).state(), State::unavailable);
}
