// Permanent deletions ended by SIGKILL: after the next start the database is sound, all rows a
// deletion chose are there or none is, every row has its file, and every file of the media
// area belongs to a row (or is one the clean-up without the trash leaves there on purpose).
//
// Each round runs one operation of the state in a child process (this program again, as the
// case KillChild.Run) and kills it at a random moment of the operation.
// ORVALIS_DELETE_KILL_ROUNDS sets the kills per operation (3 unless set) and
// ORVALIS_DELETE_KILL_SEED the seed of their moments (printed when random).

#include "app/trash/PermanentDeletion.hpp"

#include "testing/ChildProcess.hpp"
#include "testing/KillMoments.hpp"
#include "testing/DatabaseTestSupport.hpp"
#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/DataPath.hpp"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <thread>

// Starts each deletion operation in a child process, kills it partway with SIGKILL, opens the
// library again as a new start would, and checks rows against files. Parent and child share an
// environment variable naming the operation, the library and a pipe, and the pipe carries one byte
// before the operation and one after it. Two undisturbed runs measure how long the operation
// takes, and the kill delays are drawn from that span. A round counts as a kill when the first
// byte arrived, the second did not and a signal ended the child. Each library is built before the
// child starts and checked after the restart, never while the child runs.
extern char **environ;

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Its value is three lines: operation, library path and the number of the pipe's write end.
// KillChild.Run skips itself unless it finds exactly three.
constexpr char kChildVariable[] = "ORVALIS_DELETE_KILL_CHILD";
// Each count stays below 26, so the fill letters in makeLibrary do not repeat within a group.
constexpr int kTrashed = 24;
constexpr int kDuplicates = 24;
constexpr int kKept = 4;
// The trash view deletes this many of the trashed items.
constexpr int kSelected = 16;

// chosenNames and runOperation both branch on these strings. A name unknown to them would choose
// all trashed items yet run the duplicates clean-up, so a new operation needs a branch in each.
const QStringList kOperations{"duplicates-trash", "duplicates-keep", "empty-trash", "trash-view"};

// The result is relative to the library and serves both as the stored row name and as the file
// path: prefix "t" and 3 give data/imported/2025/03/05/t3.jpg.
QString nameOf(const QString &prefix, int i)
{
    return QStringLiteral("data/imported/2025/03/05/%1%2.jpg").arg(prefix).arg(i);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The dated folders do not exist in a fresh library, and QFile does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Trashed items "t…", duplicates to delete "d…" and items that stay "k…", each with media
// file, thumbnail and sidecar.
void makeLibrary(const QString &library)
{
    DatabaseService db;
    db.open(library + QStringLiteral("/orvalis.db"));
    const auto addAll = [&](const QString &prefix, int count, bool trashed) {
        for (int i = 0; i < count; ++i) {
            ImageRecord r;
            // The stored name stays relative; the library path is put in front just for the file
            // work below.
            r.filename = nameOf(prefix, i);
            r.date = QStringLiteral("2025-03-05 10:00:00");
            r.id = db.insertImage(r);
            const QString media = library + QLatin1Char('/') + r.filename;
            // Item 0 is filled with 'a', item 23 with 'x'.
            writeFile(media, QByteArray(4096, char('a' + i % 26)));
            writeFile(thumbnailPathFor(media), "thumb");
            XMPService::shared().exportXMP(r, media);
            if (trashed)
                db.trashImage(r.id);
        }
    };
    addAll(QStringLiteral("t"), kTrashed, true);
    addAll(QStringLiteral("d"), kDuplicates, false);
    addAll(QStringLiteral("k"), kKept, false);
}

// The stored names an operation deletes.
QSet<QString> chosenNames(const QString &operation)
{
    QSet<QString> names;
    // The prefix covers both duplicates operations, which choose the same items and differ in what
    // becomes of the files.
    const bool duplicates = operation.startsWith(QLatin1String("duplicates"));
    // "duplicates-keep" yields d0 to d23, "trash-view" t0 to t15 and "empty-trash" t0 to t23. The
    // child picks its records by this set and the parent checks against it, so both sides agree
    // without passing names.
    const int count = duplicates ? kDuplicates : operation == QLatin1String("trash-view") ? kSelected : kTrashed;
    for (int i = 0; i < count; ++i)
        names << nameOf(duplicates ? QStringLiteral("d") : QStringLiteral("t"), i);
    return names;
}

// Starts this program as the child that runs the operation; it writes one byte to the pipe
// just before the operation begins and one when it has ended. Its own report goes nowhere.
pid_t startDeletion(const QString &operation, const QString &library, int *ready)
{
    // The parent keeps the read end fds[0]. The write end is made without close-on-exec, so it
    // survives the spawn under the same number, which is why the number can be passed as text.
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // For example "empty-trash", the library path and "5", split by newlines. A newline in the
    // path would give the child more than three parts.
    const QByteArray value =
        (operation + QLatin1Char('\n') + library + QLatin1Char('\n') + QString::number(fds[1])).toUtf8();
    std::vector<std::string> environment{std::string(kChildVariable) + "=" + value.toStdString()};
    // The child runs its one case whole: ctest's shard of the parent would leave it out.
    const auto skipped = [](const char *entry) {
        // The parent's own entries of these names are dropped, so the value placed first in the
        // list is the one the child sees.
        for (const char *name :
             {kChildVariable, "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE="})
            if (std::strncmp(entry, name, std::strlen(name)) == 0)
                return true;
        return false;
    };
    for (char **entry = environ; *entry; ++entry) {
        if (!skipped(*entry))
            environment.emplace_back(*entry);
    }
    // These pointers lead into the strings of environment, so that vector must be complete before
    // the first is taken and must stay unchanged until the spawn.
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // On Linux this link leads to the running executable, so the child is the same build wherever
    // the test was started from.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=KillChild.Run";
    char *argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is left alone, so messages written there by the child still show.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::fflush(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure by its return value and pid is then unspecified, so it is set to
    // -1 for the caller's check.
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    // The parent's copy of the write end has to be closed here. While it is open the pipe never
    // reaches its end after the child dies, and a wait for the second byte would block.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    *ready = fds[0];
    return pid;
}

// The flag is tested before each wait, so indexing that has already ended does not wait for a
// signal that will not come, and a signal sent while the flag is still set leads to another wait.
QCoro::Task<> waitUntilIndexed(AppState &state)
{
    while (state.isIndexingVectors())
        co_await qCoro(&state, &AppState::isIndexingVectorsChanged);
}

// The next start of the program on the library.
void restart(const QString &library)
{
    AppState state;
    AppSettings settings = state.settings();
    // The path must be in the settings before initializeApp, which opens the library found there.
    settings.dataDirectoryPath = library;
    state.setSettings(settings);
    // A plan left by the killed child is expected to be dealt with by the end of this call;
    // problems() reports one that remains.
    runTask(state.initializeApp());
    EXPECT_TRUE(state.isDatabaseOpen()) << state.statusMessage().toStdString();
    runTask(waitUntilIndexed(state));
    // The checks read through connections of their own: the start's reads end first.
    drainPendingTasks();
    // Closed before the checks open the same database file.
    state.database()->close();
}

// What is wrong with the library after the operation: each problem as a line.
QStringList problems(const QString &library, const QString &operation)
{
    // The test counts problems by the text before the first colon, so the wording here and the
    // keys in its summary must match. "plan left" has no colon and is its own key.
    QStringList found;
    const QString dbPath = library + QStringLiteral("/orvalis.db");
    // SQLite answers with the single row "ok" for a sound database and with descriptions of the
    // damage otherwise.
    const QStringList integrity = queryRows(dbPath, "PRAGMA integrity_check");
    if (integrity != QStringList(QStringLiteral("ok")))
        found << QStringLiteral("integrity: ") + integrity.join(QLatin1Char(';'));
    const QStringList rows = queryRows(dbPath, "SELECT filename FROM images");
    const QSet<QString> chosen = chosenNames(operation);
    const QDir root(library);
    // The three paths one row accounts for, relative to the library so that they compare with the
    // paths of the directory walk. The thumbnail and sidecar paths come from the program's own
    // functions.
    const auto filesOf = [&library, &root](const QString &name) {
        const QString media = library + QLatin1Char('/') + name;
        return QSet<QString>{name, root.relativeFilePath(thumbnailPathFor(media)),
                             root.relativeFilePath(XMPService::shared().sidecarURL(media))};
    };
    QSet<QString> accounted;
    int chosenLeft = 0;
    for (const QString &row : rows) {
        accounted.unite(filesOf(row));
        if (!QFileInfo::exists(library + QLatin1Char('/') + row))
            found << QStringLiteral("row without file: ") + row;
        // Counts the chosen rows that are still there; a row of another item adds nothing.
        chosenLeft += chosen.contains(row) ? 1 : 0;
    }
    // With 16 chosen, 0 or 16 rows left is right, while 7 gives "partial deletion: 7 of 16 rows
    // left".
    if (chosenLeft != 0 && chosenLeft != chosen.size())
        found << QStringLiteral("partial deletion: %1 of %2 rows left").arg(chosenLeft).arg(chosen.size());
    // Here the rows go and their files stay, so the files of deleted rows are expected and must
    // not be reported as files without a row.
    if (operation == QLatin1String("duplicates-keep")) {
        for (const QString &name : chosen)
            accounted.unite(filesOf(name));
    }
    // Hidden and system entries are included so that a temporary file left by the kill is found
    // too.
    QDirIterator it(library + QStringLiteral("/data"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (!accounted.contains(relative))
            found << QStringLiteral("file without row: ") + relative;
    }
    // The folder itself counts, even when empty.
    if (QFileInfo::exists(library + QLatin1Char('/') + QLatin1String(permanentDeletion::kPlanFolderName)))
        found << QStringLiteral("plan left");
    return found;
}

// Runs the operation in this process, as the screens do.
void runOperation(const QString &operation, const QString &library, int ready)
{
    // The database is opened by hand and initializeApp is not called, so the steps of a full start
    // are no part of what gets killed.
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = library;
    settings.writeExifInPlace = false;
    state.setSettings(settings);
    state.database()->open(library + QStringLiteral("/orvalis.db"));
    state.setIsDatabaseOpen(true);
    const QSet<QString> chosen = chosenNames(operation);
    SearchFilter filter;
    // The duplicates are not in the trash and the other chosen items are, so the filter has to
    // follow the operation for the fetch to find them.
    filter.isTrashView = !operation.startsWith(QLatin1String("duplicates"));
    QList<ImageRecord> records;
    // The 1000 is well above the 52 rows makeLibrary adds, so no chosen record is cut off.
    for (const ImageRecord &r : state.database()->fetchImages(filter, 1000, 0)) {
        if (chosen.contains(r.filename))
            records << r;
    }
    // The byte's value carries no meaning; its arrival does. Fetching the records comes before it,
    // so that work is outside the measured time.
    const char byte = 'r';
    (void)!::write(ready, &byte, 1);
    if (operation == QLatin1String("empty-trash")) {
        runTask(state.emptyTrash(true));
    } else if (operation == QLatin1String("trash-view")) {
        // The trash view passes no records: deleteSelectedImages works from what the state holds,
        // so the selection must be set first.
        state.setSearchFilter(filter);
        QSet<int64_t> ids;
        for (const ImageRecord &r : records)
            ids.insert(r.id);
        state.setSelectedImageIds(ids);
        runTask(state.deleteSelectedImages());
    } else {
        // The flag is true for "duplicates-trash" and false for "duplicates-keep", whose files
        // problems() expects to remain.
        runTask(state.batchCleanupDuplicates(records, operation == QLatin1String("duplicates-trash")));
    }
    (void)!::write(ready, &byte, 1);
    ::close(ready);
}

}  // namespace

TEST(KillChild, Run)
{
    // An unset variable splits into one empty part, so an ordinary run of the suite skips this
    // case.
    const QStringList parts = qEnvironmentVariable(kChildVariable).split(QLatin1Char('\n'));
    if (parts.size() != 3)
        GTEST_SKIP() << "runs only as the child of the deletion kill test";
    runOperation(parts[0], parts[1], parts[2].toInt());
    // _exit runs no destructors and flushes no buffers, so the output is flushed by hand. The
    // status is 0 even if gtest recorded a failure here; the parent judges by the library instead.
    std::fflush(nullptr);
    ::_exit(0);
}

// For each operation, two full runs give the time span and prove that the deletion works
// undisturbed; then come the rounds with kills.
TEST(DeletionKill, RandomKillsLeaveNoOrphansAndNoRowsWithoutFiles)
{
    // Text that is not a number reads as 0, which means no kill rounds.
    const int rounds = qEnvironmentVariableIsSet("ORVALIS_DELETE_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("ORVALIS_DELETE_KILL_ROUNDS")
                           : 3;
    const unsigned seed = qEnvironmentVariableIsSet("ORVALIS_DELETE_KILL_SEED")
                              ? qEnvironmentVariable("ORVALIS_DELETE_KILL_SEED").toUInt()
                              : std::random_device()();
    std::cout << "deletion kill seed " << seed << ", " << rounds << " kills per operation" << std::endl;
    // One generator serves the operations in their listed order, so a seed repeats the same draws.
    // The span is measured anew each time, so the delays can still differ.
    std::mt19937 random(seed);

    for (const QString &operation : kOperations) {
        const std::string op = operation.toStdString();
        // The faster of two uninterrupted operations gives the span the kills are spread over.
        qint64 span = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 2; ++run) {
            TempLibrary library;
            makeLibrary(library.path());
            int ready = -1;
            const pid_t child = startDeletion(operation, library.path(), &ready);
            ASSERT_GT(child, 0);
            ASSERT_TRUE(awaitSignal(ready)) << op << ": the child ended before the operation";
            // Started after the first byte, so the child's start and set-up are not measured.
            QElapsedTimer clock;
            clock.start();
            EXPECT_TRUE(awaitSignal(ready)) << op << ": the operation did not end";
            // Nanoseconds become microseconds: 2,500,000 ns is 2500 µs. Taking the smaller value
            // makes kills after the end of the operation less likely.
            span = std::min(span, clock.nsecsElapsed() / 1000);
            ::close(ready);
            const int status = waitFor(child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op;
            // The undisturbed run passes the same restart and checks, so a problem that has
            // nothing to do with kills shows up here first.
            restart(library.path());
            const QStringList left = problems(library.path(), operation);
            EXPECT_TRUE(left.isEmpty()) << op << ": " << left.join(QLatin1Char('\n')).toStdString();
            // problems() also accepts a library where nothing was deleted, so the absence of the
            // chosen rows is checked separately.
            const QStringList rows = queryRows(library.file("orvalis.db"), "SELECT filename FROM images");
            for (const QString &name : chosenNames(operation))
                EXPECT_FALSE(rows.contains(name)) << op << ": " << name.toStdString() << " was not deleted";
        }

        test::KillMoments moments(span, random());
        int killed = 0;
        int round = 0;
        std::map<std::string, int> kinds;
        int rowsKept = 0;
        // A child that ends before its kill does not count and is replaced, up to three times the
        // wanted number: 3 kills may take 9 tries.
        for (; killed < rounds && round < 3 * rounds; ++round) {
            TempLibrary library;
            makeLibrary(library.path());
            const qint64 delay = moments.next();
            const std::string name = op + " round " + std::to_string(round) + " (seed " + std::to_string(seed) +
                                     ", kill after " + std::to_string(delay) + " µs)";
            int ready = -1;
            const pid_t child = startDeletion(operation, library.path(), &ready);
            ASSERT_GT(child, 0);
            // If the child died early, the kill and the wait below still run, so no process stays
            // behind, and the round does not count.
            const bool started = awaitSignal(ready);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(child, SIGKILL);
            // The child must be reaped before the pipe is read again. By then no write end is
            // open, so the read finds either the second byte or the end of the pipe and cannot
            // hang.
            const int status = waitFor(child);
            // Killed during the operation: it never said it had ended.
            const bool ended = awaitSignal(ready);
            ::close(ready);
            // A child killed after its second byte but before its exit was also ended by a signal,
            // yet its operation was complete, so it is not counted.
            const bool killedNow = started && !ended && WIFSIGNALED(status);
            killed += killedNow ? 1 : 0;
            if (started && ended)
                moments.endedBeforeTheKill();
            // Rounds that do not count are restarted and checked as well.
            restart(library.path());
            const QStringList found = problems(library.path(), operation);
            EXPECT_TRUE(found.isEmpty()) << name << ": " << found.join(QLatin1Char('\n')).toStdString();
            for (const QString &line : found)
                ++kinds[line.section(QLatin1Char(':'), 0, 0).toStdString()];
            const QStringList rows = queryRows(library.file("orvalis.db"), "SELECT filename FROM images");
            // Since a partial deletion is reported above, one chosen name is enough to tell
            // whether the rows were still there.
            rowsKept += killedNow && rows.contains(*chosenNames(operation).cbegin()) ? 1 : 0;
        }
        // Fails when the tries run out before enough kills hit their operation.
        EXPECT_EQ(killed, rounds) << op << ": too many operations ended before their kill";
        std::cout << op << ": " << killed << " of " << round << " operations killed (span " << span << " µs), "
                  << rowsKept << " before the rows went; after the restarts " << kinds["file without row"]
                  << " files without a row, " << kinds["row without file"] << " rows without a file, "
                  << kinds["partial deletion"] << " partial deletions, " << kinds["plan left"] << " plans left, "
                  << kinds["integrity"] << " damaged databases" << std::endl;
    }
}
