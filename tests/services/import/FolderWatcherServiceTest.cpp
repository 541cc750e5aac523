/*
 * Runs a FolderWatcherService on real temporary folders and checks which files it reports, how
 * often and at what size. The fixture's callback adds each report to maps and a list, while a test
 * changes the folder through Qt or through raw system calls where Qt can't produce the case. A
 * test then lets the event loop run until the records match, and mostly waits a while longer so
 * that a late or repeated report would show. The records are not cleared within a test, so later
 * expectations include what was reported earlier, also after a second start.
 */
#include "services/import/FolderWatcherService.hpp"

#include "testing/FifoGuard.hpp"
#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace orvalis;
using namespace orvalis::test;

namespace {

class WatcherTest : public ::testing::Test {
protected:
    // Can be called again with another folder: the same watcher takes it over, and the records
    // keep growing.
    void start(const QString &folder)
    {
        watcher.start(folder, [this](const QList<QUrl> &files, const QStringList &names) {
            EXPECT_FALSE(files.isEmpty() && names.isEmpty());
            undecodable << names;
            // The records have no lock. They rely on the callback running in the application's
            // thread, the one in which the tests wait and read.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            ++reports;
            for (const QUrl &url : files) {
                const QString path = url.toLocalFile();
                ++timesReported[path];
                // Taken at the moment of the report, so a file reported too early shows a smaller
                // size than its final one. A later report overwrites it. QFileInfo asks for the
                // size without opening the file, which matters for the FIFO test.
                sizeWhenReported[path] = QFileInfo(path).size();
            }
        });
    }
    QString path(const QString &relative) const { return folder.file(relative); }
    // Makes missing parent folders and replaces earlier content, since WriteOnly truncates. The
    // file is closed when the function returns, so to the watcher it is a finished write. A failed
    // ASSERT here leaves this helper but not the calling test.
    void write(const QString &relative, const QByteArray &data = QByteArray(100, 'x')) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // Uses count() because operator[] would insert an entry with 0, which reportedNames() would
    // then list.
    bool reported(const QString &relative) const { return timesReported.count(path(relative)) > 0; }
    // Marks a path whose count isn't 1 with " twice", so comparing with plain names also checks
    // for repeats. Paths are relative to the first folder: a file from elsewhere would start with
    // "../" and fail the comparison as well. The sort is case-sensitive, so expected lists need
    // capitals first: "IMG_2.JPG", "Thumbnail_y.jpg", "moved.png".
    QStringList reportedNames() const
    {
        QStringList names;
        for (const auto &[p, times] : timesReported)
            names << QDir(folder.path()).relativeFilePath(p) + (times == 1 ? QString() : QStringLiteral(" twice"));
        names.sort();
        return names;
    }

    // Declared before the watcher, so it is destroyed after it.
    TempLibrary folder;
    FolderWatcherService watcher;
    int reports = 0;
    std::map<QString, int> timesReported;
    std::map<QString, qint64> sizeWhenReported;
    QStringList undecodable;
};

// Writes a file at a native path (its name need not be UTF-8).
void writeNative(const QByteArray &path)
{
    // A raw open, as a QString can't carry a byte such as 0xFF unchanged. O_EXCL makes the call
    // fail if the name already exists.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, "xy", 2), 2);
    ::close(fd);
}

}  // namespace

TEST_F(WatcherTest, NamesThatAreNoUtf8AreReportedOnceByTheirBytes)
{
    const QByteArray root = QFile::encodeName(folder.path());
    writeNative(root + "/old\xff.jpg");  // there at the start: never reported
    start(folder.path());
    writeNative(root + "/caf\xe9.jpg");
    writeNative(root + "/\xff.txt");  // no media file
    write(QStringLiteral("fine.jpg"));
    // A folder moved in whole, its own name no UTF-8.
    TempLibrary elsewhere;
    const QByteArray outside = QFile::encodeName(elsewhere.path()) + "/Reise \xfe";
    ASSERT_EQ(::mkdir(outside.constData(), 0755), 0);
    writeNative(outside + "/inner.JPG");
    // The rename brings in the folder and its file in one step. Nothing is written to inner.JPG
    // afterwards, so it is found only if the contents of an arriving folder are looked at.
    ASSERT_EQ(::rename(outside.constData(), (root + "/Reise \xfe").constData()), 0);

    // Such names come as text, with the bad byte spelled as a backslash, "x" and two capital hex
    // digits: byte 0xE9 becomes the four characters \xE9. The list is in sorted order, "R" before
    // "c".
    const QStringList expected{folder.path() + "/Reise \\xFE/inner.JPG", folder.path() + "/caf\\xE9.jpg"};
    // Sorts a copy, as the order in which the reports arrive is not fixed.
    EXPECT_TRUE(waitUntil([&] {
        QStringList sorted = undecodable;
        sorted.sort();
        return sorted == expected && reported(QStringLiteral("fine.jpg"));
    })) << undecodable.join(", ").toStdString();
    QTest::qWait(2500);
    EXPECT_EQ(undecodable.size(), 2) << "each is reported once";
    // The undecodable names must not turn up among the URLs too.
    EXPECT_EQ(reportedNames(), QStringList(QStringLiteral("fine.jpg")));
}

TEST_F(WatcherTest, FileWrittenSlowlyIsReportedOnceWhenComplete)
{
    write(QStringLiteral("old.jpg"));
    write(QStringLiteral("album/old2.jpg"));
    start(folder.path());
    ASSERT_TRUE(watcher.isWatching());

    QFile slow(path(QStringLiteral("slow.jpg")));
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write(QByteArray(4000, 'a'));
    // Moves the bytes out of QFile's buffer, so the file really has 4000 bytes on disk while it
    // stays open.
    slow.flush();
    // A pause far longer than a recheck, with the file still open, while another file arrives
    // and keeps the scan passes going.
    QTest::qWait(300);
    write(QStringLiteral("other.jpg"));
    QTest::qWait(5000);
    EXPECT_TRUE(reported(QStringLiteral("other.jpg")));
    EXPECT_FALSE(reported(QStringLiteral("slow.jpg")));
    slow.write(QByteArray(4000, 'b'));
    slow.close();
    // Files that were there at the start stay unreported, also when they change.
    write(QStringLiteral("old.jpg"), QByteArray(500, 'y'));

    EXPECT_TRUE(QTest::qWaitFor([&] { return reported(QStringLiteral("slow.jpg")); }, 8000));
    QTest::qWait(2500);
    EXPECT_EQ(reportedNames(), (QStringList{QStringLiteral("other.jpg"), QStringLiteral("slow.jpg")}));
    // 4000 bytes before the pause and 4000 after it. A report made during the pause would have
    // recorded 4000.
    EXPECT_EQ(sizeWhenReported[path(QStringLiteral("slow.jpg"))], 8000);
}

TEST_F(WatcherTest, SubfoldersNamesAndExtensions)
{
    start(folder.path());
    // Written before the new folders' watches can exist, and after.
    write(QStringLiteral("new/deeper/early.jpg"));
    QTest::qWait(300);
    write(QStringLiteral("new/deeper/later.heic"));
    write(QStringLiteral("IMG_2.JPG"));
    // The thumbnail prefix is matched by case: this file is reported, while thumbnail_x.jpg below
    // is not. Extensions ignore case, as IMG_2.JPG shows.
    write(QStringLiteral("Thumbnail_y.jpg"));
    write(QStringLiteral("thumbnail_x.jpg"));
    write(QStringLiteral("clip.avi"));
    write(QStringLiteral("anim.gif"));
    write(QStringLiteral(".hidden.jpg"));
    write(QStringLiteral(".dot/inside.jpg"));
    write(QStringLiteral("zero.jpg"), QByteArray());
    TempLibrary elsewhere;
    {
        // The inner block closes the file before the move, so no write or close follows once it is
        // in the watched folder.
        QFile moving(elsewhere.file(QStringLiteral("moved.png")));
        ASSERT_TRUE(moving.open(QIODevice::WriteOnly));
        moving.write(QByteArray(300, 'm'));
    }
    ASSERT_TRUE(QFile::rename(elsewhere.file(QStringLiteral("moved.png")), path(QStringLiteral("moved.png"))));

    // The empty file too, once closed and unchanged: the import counts it as skipped.
    const QStringList expected{QStringLiteral("IMG_2.JPG"),
                               QStringLiteral("Thumbnail_y.jpg"),
                               QStringLiteral("moved.png"),
                               QStringLiteral("new/deeper/early.jpg"),
                               QStringLiteral("new/deeper/later.heic"),
                               QStringLiteral("zero.jpg")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return reportedNames() == expected; }, 10000))
        << reportedNames().join(", ").toStdString();

    // A reported path is not reported again, even when made anew.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("IMG_2.JPG"))));
    write(QStringLiteral("IMG_2.JPG"), QByteArray(700, 'z'));
    QTest::qWait(4500);
    EXPECT_EQ(reportedNames(), expected);

    // A second folder replaces the first; what lies in it at that moment is never reported.
    TempLibrary second;
    QFile existing(second.file(QStringLiteral("there.jpg")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write(QByteArray(10, 'e'));
    existing.close();
    start(second.path());
    // write() still goes to the first folder, so this checks that the watch there ended with the
    // second start.
    write(QStringLiteral("first-folder.jpg"));
    QTest::qWait(3000);
    EXPECT_EQ(reportedNames(), expected);

    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    QFile late(second.file(QStringLiteral("late.jpg")));
    ASSERT_TRUE(late.open(QIODevice::WriteOnly));
    late.write(QByteArray(10, 'l'));
    late.close();
    QTest::qWait(2500);
    EXPECT_EQ(reportedNames(), expected);
}

TEST_F(WatcherTest, LinksThatArriveWholeAreReported)
{
    TempLibrary outside;
    // Returns the native name for the link calls. It uses EXPECT because ASSERT can't be used in a
    // function that returns a value.
    const auto outsideFile = [&](const QString &name) {
        const QString file = outside.file(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(200, 'o'));
        return QFile::encodeName(file);
    };
    const auto hardLink = [&](const QByteArray &target, const QString &relative) {
        ASSERT_EQ(::link(target.constData(), QFile::encodeName(path(relative)).constData()), 0);
    };
    const auto symbolicLink = [&](const QByteArray &target, const QString &relative) {
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(path(relative)).constData()), 0);
    };
    // Called for its side effect: it creates the folder that two links point to below.
    outsideFile(QStringLiteral("folder/inside.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(outside.file(QStringLiteral("pipe"))).constData(), 0600), 0);
    start(folder.path());

    // A link gets a create event and nothing after it: no write to wait for. Here inside a new
    // subfolder, once its watch exists.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("new"))));
    QTest::qWait(500);
    hardLink(outsideFile(QStringLiteral("a.jpg")), QStringLiteral("new/hard.jpg"));
    symbolicLink(outsideFile(QStringLiteral("b.jpg")), QStringLiteral("new/soft.jpg"));
    const QStringList inNew{QStringLiteral("new/hard.jpg"), QStringLiteral("new/soft.jpg")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return reportedNames() == inNew; }, 8000))
        << reportedNames().join(", ").toStdString();

    // At the top. Links to folders are not followed.
    hardLink(outsideFile(QStringLiteral("c.jpg")), QStringLiteral("hard.jpg"));
    symbolicLink(outsideFile(QStringLiteral("d.jpg")), QStringLiteral("soft.jpg"));
    symbolicLink(QFile::encodeName(outside.file(QStringLiteral("folder"))), QStringLiteral("linked"));
    // Has a media extension but leads to a folder, so it must stay out of the list, unlike the
    // links to a FIFO and to nothing.
    symbolicLink(QFile::encodeName(outside.file(QStringLiteral("folder"))), QStringLiteral("folder.jpg"));
    symbolicLink(QFile::encodeName(outside.file(QStringLiteral("pipe"))), QStringLiteral("pipe.jpg"));
    symbolicLink(QFile::encodeName(outside.file(QStringLiteral("gone.jpg"))), QStringLiteral("broken.jpg"));
    // Links to a FIFO or to nothing arrive whole as well; the import refuses them and says why.
    const QStringList all{QStringLiteral("broken.jpg"),   QStringLiteral("hard.jpg"), QStringLiteral("new/hard.jpg"),
                          QStringLiteral("new/soft.jpg"), QStringLiteral("pipe.jpg"), QStringLiteral("soft.jpg")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return reportedNames() == all; }, 8000))
        << reportedNames().join(", ").toStdString();
    QTest::qWait(2500);
    EXPECT_EQ(reportedNames(), all);
}

TEST_F(WatcherTest, EntriesTheImportRefusesAreReportedWithoutBeingOpened)
{
    start(folder.path());
    write(QStringLiteral("empty.jpg"), QByteArray());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);
    // Reading this device never reaches an end, so a watcher that read the content to judge the
    // file would hang.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero.jpg"))));
    {
        const WaitingWriter writer(path(QStringLiteral("pipe.jpg")));
        const QStringList all{QStringLiteral("empty.jpg"), QStringLiteral("pipe.jpg"), QStringLiteral("zero.jpg")};
        EXPECT_TRUE(QTest::qWaitFor([&] { return reportedNames() == all; }, 10000))
            << reportedNames().join(", ").toStdString();
        EXPECT_FALSE(writer.readerCame()) << "the FIFO was opened";
    }

    // An empty file that gets its content later is reported again, once complete.
    write(QStringLiteral("empty.jpg"), QByteArray(300, 'c'));
    // Unlike IMG_2.JPG in the test above, which had content when first reported and is not
    // reported again, a file first reported empty gets a second report. Its recorded size goes
    // from 0 to 300.
    EXPECT_TRUE(QTest::qWaitFor([&] { return timesReported[path(QStringLiteral("empty.jpg"))] == 2; }, 10000));
    EXPECT_EQ(sizeWhenReported[path(QStringLiteral("empty.jpg"))], 300);
    QTest::qWait(2500);
    EXPECT_EQ(timesReported[path(QStringLiteral("empty.jpg"))], 2);
}

TEST_F(WatcherTest, AFileLeftMarkedAsBeingWrittenIsReportedOnceItStaysTheSame)
{
    TempLibrary outside;
    const QString original = outside.file(QStringLiteral("late.jpg"));
    {
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(500, 'l'));
    }
    start(folder.path());
    // Linked in whole, then changed without an open: marked as being written, and no close
    // ever follows.
    ASSERT_EQ(::link(QFile::encodeName(original).constData(), QFile::encodeName(path("late.jpg")).constData()), 0);
    // Changes the size by path, from 500 to 200 bytes, without a descriptor that could be closed
    // later.
    ASSERT_EQ(::truncate(QFile::encodeName(path("late.jpg")).constData(), 200), 0);
    // Written unnamed, then linked in: the close event names no file.
    const QByteArray root = QFile::encodeName(folder.path());
    // O_TMPFILE creates a file without a name on the folder's file system. O_EXCL must stay out of
    // the flags, as it would forbid linking the file in later.
    const int unnamed = ::open(root.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(unnamed, 0);
    ASSERT_EQ(::write(unnamed, QByteArray(300, 'u').constData(), 300), 300);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed);
    // The entry under /proc is itself a symbolic link. AT_SYMLINK_FOLLOW makes the call link the
    // open file rather than that entry.
    ASSERT_EQ(::linkat(AT_FDCWD, self.constData(), AT_FDCWD, (root + "/unnamed.jpg").constData(), AT_SYMLINK_FOLLOW),
              0);
    ::close(unnamed);

    // Built from the service's own constants, so the limit follows them when they change: the
    // quiet time, three rechecks and 2 seconds to spare.
    const int patience = FolderWatcherService::writingQuietMs + 3 * FolderWatcherService::recheckDelayMs + 2000;
    const QStringList both{QStringLiteral("late.jpg"), QStringLiteral("unnamed.jpg")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return reportedNames() == both; }, patience))
        << reportedNames().join(", ").toStdString();
    EXPECT_EQ(sizeWhenReported[path(QStringLiteral("late.jpg"))], 200);
    EXPECT_EQ(sizeWhenReported[path(QStringLiteral("unnamed.jpg"))], 300);
    QTest::qWait(2500);
    EXPECT_EQ(reportedNames(), both);
}
