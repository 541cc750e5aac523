/*
 * Exercises the support layer by giving it real state: worker threads, temporary directories full
 * of links and pipes, and large aligned memory blocks. The path and file tests compare each answer
 * with what the file system then holds, so a refusal that still left something behind fails too.
 * The memory tests ask the kernel through residentPages and mappingFlags which pages are mapped in
 * and with what flags. The numeric locale and the umask belong to the whole process, so the two
 * tests that change them restore them in their last statement.
 */
#include "support/Async.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"
#include "support/MatrixAllocator.hpp"
#include "support/MatrixMapping.hpp"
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

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <memory>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orvalis;

using orvalis::test::runTask;

TEST(Async, ResultArrivesOnMainThreadFromWorker)
{
    QThread *main = QThread::currentThread();
    QThread *worker = nullptr;
    auto task = [&]() -> QCoro::Task<int> {
        // The worker thread writes `worker` through the reference capture; the test reads it only
        // after runTask has handed back the result, so the two accesses do not overlap.
        int v = co_await runOnWorker([&] {
            worker = QThread::currentThread();
            return 41;
        });
        // After the co_await the coroutine must be back on the thread that started it, although
        // the value was computed elsewhere.
        EXPECT_EQ(QThread::currentThread(), main);
        co_return v + 1;
    };
    EXPECT_EQ(runTask(task()), 42);
    EXPECT_NE(worker, main);
}

TEST(Async, ExceptionReachesAwaiter)
{
    auto task = []() -> QCoro::Task<int> {
        // The written int return type matters: the body only throws, so the lambda would otherwise
        // deduce void and the co_return would have no value for Task<int>.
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
        // `i` is captured by value because the loop moves on while the call still waits in the
        // queue; the rest is shared by reference and outlives the futures' results.
        futures.append(executor.submit([&, i] {
            // Two overlapping calls would make the second one see 2 here, and maxRunning would
            // keep that number.
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            EXPECT_TRUE(executor.isCurrent());
            // The pause stretches each call, so that an overlap would have time to show.
            QThread::usleep(200);
            // The vector has no lock of its own; it relies on the very guarantee under test, one
            // call at a time.
            order.push_back(i);
            --running;
            return i * 2;
        }));
    }
    // result() blocks until its call has returned, so after this loop all 20 entries of `order`
    // are written and can be read here.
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
    // The outside folder is a sibling of the library and carries the library's own name, so it
    // lies beyond the data directory yet stays distinct for each temporary library.
    const QString outside = QFileInfo(lib.path()).dir().filePath("outside_" + QFileInfo(lib.path()).fileName());
    // The path data/escape looks as if it were inside by its text; only resolving the link shows
    // that it leads out.
    QFile::link(outside, lib.file("data/escape"));

    EXPECT_EQ(resolveInDataDirectory(lib.path(), "data/imported/a.jpg"), lib.path() + "/data/imported/a.jpg");
    EXPECT_EQ(resolveInDataDirectory(lib.path(), "data//imported/./b.jpg"), lib.path() + "/data/imported/b.jpg");
    // Folders that do not exist yet are no reason to refuse, since a caller may want the path in
    // order to create them.
    EXPECT_TRUE(resolveInDataDirectory(lib.path(), "new/folder/not/yet/there.jpg"));
    // Besides plain escapes, the list holds names that collapse to the library itself ("data/..",
    // ".") and the escaping link both as a parent and as the last part.
    const char *refused[] = {"",        "/etc/passwd", "../x.jpg",          "data/../../x.jpg",
                             "data/..", ".",           "data/escape/x.jpg", "data/escape"};
    for (const char *path : refused)
        EXPECT_FALSE(resolveInDataDirectory(lib.path(), path)) << path;
    // The embedded null character needs a QString, because an entry in the const char array above
    // would end at it. A system call would likewise see only "a".
    EXPECT_FALSE(resolveInDataDirectory(lib.path(), QString("a") + QChar(0) + "b"));
    QDir(outside).removeRecursively();

    // A directory counts as inside itself, and a sibling sharing its prefix does not: comparing
    // the bare text would accept "_sibling".
    EXPECT_TRUE(isInsideDirectory(lib.path(), lib.path()));
    EXPECT_TRUE(isInsideDirectory(lib.path(), lib.file("data/imported")));
    EXPECT_FALSE(isInsideDirectory(lib.path(), lib.path() + "_sibling"));
    EXPECT_FALSE(isInsideDirectory(lib.file("data"), lib.path()));
}

TEST(DataPath, AHeldFolderThatMovedAwayGetsNothingAndIsNeverMadeAgain)
{
    // The library is a subfolder here, so that it can be renamed and get neighbours while
    // everything stays within the temporary directory.
    test::TempLibrary base;
    const QString library = base.file("Orvalis");
    ASSERT_TRUE(QDir().mkpath(library + "/data/imported"));
    // Kept behind a pointer so that the hold can be given up in the middle of the test.
    auto hold = std::make_unique<DataDirectoryHold>(library);
    EXPECT_TRUE(hold->inPlace());
    EXPECT_TRUE(resolveInDataDirectory(library, "data/imported/a.jpg"));
    // An absolute path below the library is taken as well as a relative one such as "backups", and
    // missing parents are made along the way.
    EXPECT_TRUE(makeFolderInDataDirectory(library, library + "/data/imported/2025/03/05"));
    EXPECT_TRUE(QFileInfo(library + "/data/imported/2025/03/05").isDir());
    EXPECT_TRUE(makeFolderInDataDirectory(library, "backups"));
    EXPECT_TRUE(QFileInfo(library + "/backups").isDir());
    // The second entry starts with the library's path but climbs out through "..", so it names the
    // same neighbour as the first.
    for (const QString &outside : {base.file("daneben"), library + "/../daneben", QString("/tmp")})
        EXPECT_FALSE(makeFolderInDataDirectory(library, outside)) << outside.toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.file("daneben")));

    const QString moved = library + " alt";
    // Renaming keeps the folder itself and frees its old name. From here on the hold refers to a
    // path where nothing exists.
    ASSERT_TRUE(QDir().rename(library, moved));
    EXPECT_FALSE(hold->inPlace());
    EXPECT_FALSE(resolveInDataDirectory(library, "data/imported/a.jpg"));
    EXPECT_FALSE(mediaFilePath(library, "data/imported/a.jpg"));
    QString error;
    EXPECT_FALSE(makeFolderInDataDirectory(library, "data/imported/2025/03/06", &error));
    EXPECT_EQ(error, "Der Datenordner fehlt oder wurde verschoben: " + library);
    // This call is given no library, yet it refuses to build below the held path; the next line
    // shows the same call working on a neighbour.
    EXPECT_FALSE(makeFolderAndParents(library + "/data/imported/2025/03/06"));
    EXPECT_TRUE(makeFolderAndParents(base.file("daneben/2025")));
    EXPECT_FALSE(makeDataDirectory(library));
    // Checked after all the refused calls, so it fails if any one of them brought the old folder
    // back.
    EXPECT_FALSE(QFileInfo::exists(library));
    EXPECT_TRUE(dataDirectoryInPlace(moved)) << "the moved folder is held by no one";

    // Another folder at the old place is not the one held either.
    ASSERT_TRUE(QDir().mkpath(library));
    // The name matches again but the folder is a new one, so being in place depends on the
    // identity of the directory and not on its path.
    EXPECT_FALSE(dataDirectoryInPlace(library));
    EXPECT_FALSE(makeFolderInDataDirectory(library, "data"));
    EXPECT_FALSE(resolveInDataDirectory(library, "data/x.jpg"));
    EXPECT_FALSE(QFileInfo::exists(library + "/data"));

    // Once no hold names it, it is a folder like any other. A missing data directory that no
    // one holds is made by makeDataDirectory only.
    hold.reset();
    EXPECT_TRUE(makeFolderInDataDirectory(library, "data"));
    const QString fresh = base.file("neu/Orvalis");
    // The refusal must come before any parent is made: not even "neu" may appear.
    EXPECT_FALSE(makeFolderInDataDirectory(fresh, "data"));
    EXPECT_FALSE(QFileInfo::exists(base.file("neu")));
    EXPECT_TRUE(makeDataDirectory(fresh));
    EXPECT_TRUE(QFileInfo(fresh).isDir());
}

TEST(DataPath, MediaFilesOnlyFromTheMediaArea)
{
    test::TempLibrary lib;
    test::TempLibrary outside;
    const QString day = lib.file("data/imported/2024/05/01");
    QDir().mkpath(day);
    QDir().mkpath(lib.file("data/imported/2024/05/02"));
    QDir().mkpath(lib.file("data/other"));
    QDir().mkpath(outside.file("folder"));
    // The files stay empty, because only their existence and kind matter to the checks.
    for (const QString &file :
         {day + "/a.jpg", lib.file("orvalis.db"), lib.file("settings.json"), outside.file("victim.jpg")}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A pipe has an ordinary name and sits in the right folder, but it is not a regular file, and
    // opening one for reading can block until a writer comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(day + "/pipe.jpg").constData(), 0600), 0);
    QFile::link(day + "/a.jpg", day + "/inside.jpg");
    QFile::link(outside.file("victim.jpg"), day + "/out.jpg");
    QFile::link(lib.file("orvalis.db"), day + "/db.jpg");
    // The target of this link lies within the media area, so it is refused for being a folder and
    // not for where it leads.
    QFile::link(lib.file("data/imported/2024/05/02"), day + "/folder.jpg");
    QFile::link(outside.file("missing.jpg"), day + "/dangling.jpg");
    // A link to itself can never be resolved to a file.
    QFile::link(day + "/loop.jpg", day + "/loop.jpg");
    // Here a folder on the way is the link, so data/imported/2025/x.jpg leads out although its
    // last part is no link.
    QFile::link(outside.file("folder"), lib.file("data/imported/2025"));

    // Names of files that do not exist yet are accepted, even below missing folders, as is a link
    // whose target stays in the media area.
    const char *accepted[] = {"data/imported/2024/05/01/a.jpg", "data/imported/2024/05/01/missing.jpg",
                              "data/imported/2024/05/01/inside.jpg", "data/imported/new/day/x.jpg",
                              "data//imported/./2024/05/01/a.jpg"};
    // The answer is the joined and cleaned name, not the target of a link: inside.jpg comes back
    // as inside.jpg, and "data//imported/./2024" loses its extra slash and dot.
    for (const char *name : accepted)
        EXPECT_EQ(mediaFilePath(lib.path(), name), QDir::cleanPath(lib.file(name))) << name;
    // The library's own files and folders, links out of the media area, names that leave it.
    const char *refused[] = {"",
                             ".",
                             "data",
                             "data/",
                             "data/imported",
                             "data/imported/",
                             "data/imported/.",
                             "data/imported/2024/05/02",
                             "data/imported/2024/05/01/pipe.jpg",
                             "orvalis.db",
                             "orvalis.db-wal",
                             "settings.json",
                             "backups/orvalis_backup_1.db",
                             "models/x.safetensors",
                             "data/other/x.jpg",
                             "data/x.jpg",
                             "x.jpg",
                             "data/imported/2024/05/01/out.jpg",
                             "data/imported/2024/05/01/db.jpg",
                             "data/imported/2024/05/01/folder.jpg",
                             "data/imported/2024/05/01/dangling.jpg",
                             "data/imported/2024/05/01/loop.jpg",
                             "data/imported/2025/x.jpg",
                             "data/imported/2024/05/01/a.jpg/x.jpg",
                             "data/imported/../../settings.json",
                             "../x.jpg",
                             "/etc/passwd"};
    for (const char *name : refused)
        EXPECT_FALSE(mediaFilePath(lib.path(), name)) << name;

    // A library reached through a link is still itself; a media area that leads out is not.
    const QString alias = outside.file("alias");
    QFile::link(lib.path(), alias);
    // The result keeps the spelling the caller used for the library, with the alias still in it.
    EXPECT_EQ(mediaFilePath(alias, "data/imported/2024/05/01/a.jpg"), alias + "/data/imported/2024/05/01/a.jpg");
    test::TempLibrary linked;
    QDir().mkpath(outside.file("imported"));
    // The data folder itself is the link this time, so the whole media area lies outside the
    // library.
    QFile::link(outside.path(), linked.file("data"));
    EXPECT_FALSE(mediaFilePath(linked.path(), "data/imported/x.jpg"));

    EXPECT_EQ(thumbnailPathFor(day + "/IMG_1.HEIC"), day + "/thumbnail_IMG_1.HEIC");
    EXPECT_TRUE(isPlainFile(day + "/a.jpg"));
    // The link is rejected although its target is a regular file: isPlainFile judges the entry
    // itself and does not follow it.
    EXPECT_FALSE(isPlainFile(day + "/inside.jpg"));
    EXPECT_FALSE(isPlainFile(day));
}

TEST(AtomicFile, NeverWritesThroughALinkOrOntoAnythingButARegularFile)
{
    test::TempLibrary lib;
    test::TempLibrary outside;
    const QString victim = outside.file("victim");
    {
        // The inner scope closes the file, which puts "outside" on disk before anything links to
        // it or reads it back.
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outside");
    }
    QFile::link(victim, lib.file("link"));
    QFile::link(outside.path(), lib.file("folder-link"));
    QFile::link(outside.file("missing"), lib.file("dangling"));
    QDir(lib.path()).mkdir("folder");
    ASSERT_EQ(::mkfifo(QFile::encodeName(lib.file("pipe")).constData(), 0600), 0);
    // Both names now share one inode, so writing into the existing file would change the victim
    // too. A hard link needs both directories on one file system.
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(lib.file("hard")).constData()), 0);
    const auto entries = [&] {
        // Hidden and System bring dot files, pipes and dangling links into the list, so a leftover
        // temporary or a vanished target shows up in the comparison.
        return QDir(lib.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList before = entries();

    for (const char *name : {"link", "folder-link", "dangling", "folder", "pipe"}) {
        QString error;
        EXPECT_FALSE(writeFileAtomically(lib.file(name), "new", &error)) << name;
        // The message names the target by its file name alone, without the directory.
        EXPECT_EQ(error, QStringLiteral("Das Ziel ist keine reguläre Datei: ") + name);
    }
    EXPECT_EQ(entries(), before) << "refused targets stay, no temporary is left";
    EXPECT_TRUE(QFileInfo(lib.file("link")).isSymLink());
    EXPECT_TRUE(QFileInfo(lib.file("folder")).isDir());

    // A hard link is a regular file: the rename replaces the library's entry, not the content.
    EXPECT_TRUE(writeFileAtomically(lib.file("hard"), "new"));
    // For the user's files outside the library a link is replaced itself.
    EXPECT_TRUE(writeFileAtomically(lib.file("link"), "new", nullptr, FileOwner::user));
    // The link has become a regular file of its own; a folder is still refused for this owner.
    EXPECT_FALSE(QFileInfo(lib.file("link")).isSymLink());
    EXPECT_FALSE(writeFileAtomically(lib.file("folder"), "new", nullptr, FileOwner::user));
    // Read last, after both the hard link and the symbolic link were written to: neither write may
    // have reached the victim.
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "outside");
}

TEST(AtomicFile, NewFilesTakeTheUsualModeAndReplacedOnesKeepTheirs)
{
    test::TempLibrary lib;
    // With this mask a new file created with 0666 ends up as 0640, the mode expected below.
    const mode_t previous = ::umask(027);
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        // The mask drops the file type bits and keeps the permissions; -1 stands for a failed stat
        // and equals no real mode.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    for (const FileOwner owner : {FileOwner::library, FileOwner::user}) {
        const QString path = lib.file(owner == FileOwner::library ? "own" : "users");
        ASSERT_TRUE(writeFileAtomically(path, "first", nullptr, owner));
        EXPECT_EQ(modeOf(path), 0640);
        // 0600 differs from the 0640 that a new file gets, so the last check can tell a kept mode
        // from a fresh one.
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        // The same replacement by hand: open, write to the device, then commit, which puts the new
        // content under the path.
        AtomicFile file(path, owner);
        ASSERT_TRUE(file.open());
        file.device().write("second");
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(modeOf(path), 0600);
    }
    {
        // Leaves its scope without a commit, so the destructor has to discard what was written.
        AtomicFile dropped(lib.file("dropped"));
        ASSERT_TRUE(dropped.open());
        dropped.device().write("never");
    }
    EXPECT_EQ(QDir(lib.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"own", "users"}))
        << "an uncommitted file leaves nothing behind";
    ::umask(previous);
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
    // Missing parent folders are not created; the write fails and reports why.
    EXPECT_FALSE(writeFileAtomically(lib.file("missing/dir/file"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Numbers, IgnoreTheProcessLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string returned by setlocale may be overwritten by the next
    // call.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be unavailable; the test holds either way
    // A German locale writes 0,84 through printf-style functions, so a comma here would betray a
    // dependence on it.
    EXPECT_EQ(numbers::format(0.84), "0.84");
    EXPECT_EQ(numbers::format(3.0), "3");
    EXPECT_EQ(numbers::formatFixed(0.84, 3), "0.840");
    EXPECT_EQ(numbers::format(-12LL), "-12");
    // Surrounding spaces, a leading plus and an exponent are accepted, but the rest of the text
    // must be consumed whole: "1.5x" yields nothing, not 1.5.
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

TEST(MatrixAllocator, HugePagesOnlyWhileFreeMemoryHoldsTheBlockTwice)
{
    constexpr size_t mib = size_t(1) << 20;
    // Twice the block is the exact limit: 400 MiB passes with 800 MiB free and fails with one byte
    // less. An amount of 0 also means no.
    const struct {
        size_t bytes;
        size_t free;
        bool huge;
    } cases[] = {{400 * mib, 800 * mib, true},   {400 * mib, 800 * mib - 1, false}, {400 * mib, 0, false},
                 {400 * mib, 16000 * mib, true}, {4 * mib, 7 * mib, false},         {4 * mib, 9 * mib, true}};
    for (const auto &c : cases)
        EXPECT_EQ(prefersHugePages(c.bytes, c.free), c.huge) << c.bytes << " in " << c.free;
    EXPECT_GT(freeMemoryBytes(), 0u);

    // Either way the block is usable: written and read back whole.
    std::vector<float, MatrixAllocator<float>> matrix;
    // 3 Mi + 5 floats make 12 MiB and 20 bytes, so the last values lie just past a 2 MiB boundary.
    matrix.resize(3 * mib + 5);
    for (size_t i = 0; i < matrix.size(); ++i)
        matrix[i] = float(i % 1000);
    EXPECT_EQ(matrix[3 * mib + 4], float((3 * mib + 4) % 1000));
    // The block starts on a 2 MiB boundary, the alignment a huge page of that size needs.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(matrix.data()) % (2 * mib), 0u);
}

namespace {

// Pages of the block that are mapped in, as mincore reports them.
size_t residentPages(const void *block, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // One byte per page, rounded up: with 4096-byte pages, 9 MiB + 100 bytes take 2304 full pages
    // and one partly used, 2305 in all.
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    // mincore wants a start address on a page boundary.
    if (mincore(const_cast<void *>(block), bytes, resident.data()) != 0)
        return 0;
    // Only the lowest bit says whether the page is resident; the others are reserved and must be
    // masked off.
    return size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

}  // namespace

// The owner writes rows front to back while helpers map the block in ahead of it: every row
// keeps what the owner wrote, and every page ends up mapped in.
TEST(MatrixMapping, OwnerWritesSurviveHelpersAndEveryPageIsMappedIn)
{
    constexpr size_t mib = size_t(1) << 20;
    // A row as long as the block has the owner reach every stretch at once, ahead of the helpers.
    const struct {
        size_t bytes;
        unsigned helpers;
        size_t row;
    } cases[] = {{9 * mib + 100, 4, 4608}, {9 * mib + 100, 1, 4608}, {9 * mib + 100, 0, 4608},
                 {16 * mib, 3, 3 * mib},   {64 * mib, 2, 64 * mib},  {MatrixMapping::stretchBytes, 4, 4096}};
    for (const auto &c : cases) {
        constexpr size_t stretch = MatrixMapping::stretchBytes;
        // Rounded up because aligned_alloc expects a size that is a multiple of the alignment; the
        // mapping itself is told the unrounded length.
        const size_t rounded = (c.bytes + stretch - 1) / stretch * stretch;
        char *block = static_cast<char *>(std::aligned_alloc(stretch, rounded));
        ASSERT_NE(block, nullptr);
        {
            MatrixMapping mapping(block, c.bytes, c.helpers);
            for (size_t at = 0; at < c.bytes; at += c.row) {
                // The last row may be short: 9 MiB is exactly 2048 rows of 4608 bytes, so the
                // extra 100 bytes form a row of their own.
                const size_t end = std::min(c.bytes, at + c.row);
                // reach() comes before the row is written and takes the end offset, not a length.
                mapping.reach(end);
                // The pattern runs from 1 to 251 and is never zero, so a byte cleared by a helper
                // after the owner wrote it is noticed. Its period does not divide a page, so a
                // shifted page would differ too.
                for (size_t i = at; i < end; ++i)
                    block[i] = char(1 + i % 251);
            }
            // finish() ends the helpers' work before the bytes are checked and the block is freed.
            mapping.finish();
        }
        // Counted and compared once, so a broken block gives one report and not millions.
        size_t wrong = 0;
        for (size_t i = 0; i < c.bytes; ++i)
            wrong += block[i] != char(1 + i % 251);
        EXPECT_EQ(wrong, 0u) << c.bytes << " bytes, " << c.helpers << " helpers, rows of " << c.row;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        EXPECT_EQ(residentPages(block, c.bytes), (c.bytes + page - 1) / page) << c.bytes << ", " << c.helpers;
        std::free(block);
    }
}

namespace {

// The flags of the mapping that holds `address`, as /proc/self/smaps lists them ("rd wr ... hg").
std::string mappingFlags(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // An entry of smaps opens with a line like "from-to perms ...", so the text up to the
        // first space is the address range.
        const QByteArray range = line.left(line.indexOf(' '));
        const int dash = range.indexOf('-');
        bool begins = false;
        bool ends = false;
        const uintptr_t from = range.left(dash).toULongLong(&begins, 16);
        const uintptr_t to = range.mid(dash + 1).toULongLong(&ends, 16);
        // Lines whose first word is not two hex numbers around a dash leave `inside` as it was, so
        // the VmFlags line still belongs to the last range seen. The range's end is exclusive. The
        // added blank lets a search for " hg " match the final flag as well.
        if (dash > 0 && begins && ends)
            inside = from <= at && at < to;
        else if (inside && line.startsWith("VmFlags:"))
            return line.mid(8).toStdString() + ' ';
    }
    return {};
}

}  // namespace

// Huge pages are asked for before the block's first write (afterwards the kernel would only
// assemble them later, after every plain page has cost its fault), and only while the memory to
// be had holds the block twice.
TEST(MatrixMapping, HugePagesAreAskedForBeforeTheFirstWrite)
{
    constexpr size_t bytes = size_t(8) << 20;
    char *block = static_cast<char *>(std::aligned_alloc(MatrixMapping::stretchBytes, bytes));
    ASSERT_NE(block, nullptr);
    // The bound is loose because the two figures are read one after the other, and memory use
    // moves in between.
    EXPECT_GT(availableMemoryBytes(), freeMemoryBytes() / 2);
    {
        MatrixMapping mapping(block, bytes, 2, std::chrono::milliseconds(60000));
        // The expected answer depends on the machine's memory at this moment, so the test holds on
        // small and large machines alike.
        const bool huge = prefersHugePages(bytes, availableMemoryBytes());
        // Read before reach() and the fill, because the request has to be in place by the time the
        // constructor returns.
        EXPECT_EQ(mappingFlags(block).find(" hg ") != std::string::npos, huge) << mappingFlags(block);
        mapping.reach(bytes);
        std::fill(block, block + bytes, char(5));
    }
    EXPECT_EQ(std::count(block, block + bytes, char(5)), std::ptrdiff_t(bytes));
    std::free(block);
}

// An owner that stops early (a failed load) may free the block once finish() returns, while the
// helpers were still ahead of it; what it wrote is intact.
TEST(MatrixMapping, FinishingEarlyStopsTheHelpers)
{
    constexpr size_t bytes = size_t(64) << 20;
    char *block = static_cast<char *>(std::aligned_alloc(MatrixMapping::stretchBytes, bytes));
    ASSERT_NE(block, nullptr);
    {
        MatrixMapping mapping(block, bytes, 4);
        // Only the first 5000 of 64 MiB are reached, so the helpers have nearly the whole block
        // still ahead when finish() is called.
        mapping.reach(5000);
        std::fill(block, block + 5000, char(7));
        mapping.finish();
        EXPECT_EQ(std::count(block, block + 5000, char(7)), 5000);
        // Reaching further after finish() maps in the owner's own way.
        mapping.reach(bytes);
        block[bytes - 1] = 3;
    }
    EXPECT_EQ(block[bytes - 1], 3);
    // The first bytes are counted again, since the second reach() covered the whole block and must
    // not have cleared them.
    EXPECT_EQ(std::count(block, block + 5000, char(7)), 5000);
    std::free(block);
}

TEST(MatrixAllocator, DeferredBlockIsMappedInByItsOwner)
{
    // 8 Mi floats are 32 MiB, which makes 8192 pages of 4096 bytes.
    constexpr size_t values = size_t(8) << 20;
    constexpr size_t bytes = values * sizeof(float);
    const size_t pages = bytes / size_t(sysconf(_SC_PAGESIZE));
    MatrixAllocator<float> allocator;

    float *deferred = nullptr;
    {
        const DeferredMatrixMapping deferring;
        {
            // The inner guard ends first; deferral must stay on until the outer one ends too, so a
            // plain flag cleared by each destructor would fail the next check.
            const DeferredMatrixMapping nested;
        }
        EXPECT_TRUE(DeferredMatrixMapping::active());
        deferred = allocator.allocate(values);
    }
    EXPECT_FALSE(DeferredMatrixMapping::active());
    // Deferred means that allocate() leaves the mapping to the caller. The limit of half tolerates
    // some pages that are already in.
    EXPECT_LT(residentPages(deferred, bytes), pages / 2);
    mapInMatrixBlock(deferred, MatrixAllocator<float>::blockBytes(values));
    EXPECT_EQ(residentPages(deferred, bytes), pages);
    deferred[values - 1] = 1.5f;
    EXPECT_EQ(deferred[values - 1], 1.5f);
    allocator.deallocate(deferred, values);

    // With no guard alive, allocate() itself maps in every page before it returns.
    float *mapped = allocator.allocate(values);
    EXPECT_EQ(residentPages(mapped, bytes), pages);
    allocator.deallocate(mapped, values);
}
