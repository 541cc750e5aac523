// Imports ended by SIGKILL: after the next start's clean-up the database is sound, every row
// has its complete file, every media file belongs to a row, nothing staged is left over, and
// importing the files that did not make it gives them their own names.
//
// ORVALIS_IMPORT_KILL_ROUNDS sets the number of imports killed (5 unless set) and
// ORVALIS_IMPORT_KILL_SEED the seed of their moments (printed when random).

#include "testing/KillMoments.hpp"
#include "testing/Patience.hpp"
#include "testing/DatabaseTestSupport.hpp"
#include "testing/ImageFixtures.hpp"
#include "testing/ImportFixtures.hpp"
#include "testing/TempLibrary.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/AutoTaggingService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/import/ImportService.hpp"
#include "services/import/ThumbnailService.hpp"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

constexpr int kFileCount = 6;

// Starts a process that opens the library as start-up does and imports the files as a
// hot-folder run does (no text recognition, no model); exits 0 when every file was imported.
pid_t startImport(const QString &library, const QStringList &files)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int code = 1;
    try {
        DatabaseService db;
        db.open(library + QStringLiteral("/orvalis.db"));
        ImportService::finishInterruptedImports(library, db);
        SigLIPService encoder;
        AutoTaggingService tagging(encoder);
        ThumbnailService thumbnails;
        ImportService importer(encoder, tagging, thumbnails);
        importer.setTodayForTesting([] { return kImportDay; });
        QList<QUrl> urls;
        for (const QString &file : files)
            urls << QUrl::fromLocalFile(file);
        const auto result = importer.importFiles(urls, library, library + QStringLiteral("/models"), false, false, 512,
                                                 db, nullptr, {});
        code = result.imported == files.size() ? 0 : 2;
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The next start: open the database and finish or remove what the run left behind.
void restart(const QString &library)
{
    DatabaseService db;
    db.open(library + QStringLiteral("/orvalis.db"));
    ImportService::finishInterruptedImports(library, db);
}

// What is wrong with the library after a run: each problem as a line.
QStringList problems(const QString &library, const QString &sources)
{
    QStringList found;
    const QString dbPath = library + QStringLiteral("/orvalis.db");
    if (QFileInfo::exists(dbPath)) {
        const QStringList integrity = queryRows(dbPath, "PRAGMA integrity_check");
        if (integrity != QStringList(QStringLiteral("ok")))
            found << QStringLiteral("integrity: ") + integrity.join(QLatin1Char(';'));
    }
    const QStringList rows =
        QFileInfo::exists(dbPath) ? queryRows(dbPath, "SELECT filename FROM images") : QStringList();
    QSet<QString> accounted;
    for (const QString &row : rows) {
        const QFileInfo file(library + QLatin1Char('/') + row);
        accounted << row << QFileInfo(row).path() + QStringLiteral("/thumbnail_") + file.fileName();
        if (!file.exists())
            found << QStringLiteral("row without file: ") + row;
        else if (readAll(file.filePath()) != readAll(sources + QLatin1Char('/') + file.fileName()))
            found << QStringLiteral("incomplete copy: ") + row;
    }
    const QDir root(library);
    QDirIterator it(library + QStringLiteral("/data"),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = root.relativeFilePath(it.filePath());
        if (it.fileInfo().isDir()) {
            if (it.fileName() == QLatin1String(ImportService::stagingFolderName))
                found << QStringLiteral("staging folder left: ") + relative;
        } else if (!accounted.contains(relative)) {
            found << QStringLiteral("file without row: ") + relative;
        }
    }
    return found;
}

class ImportCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < kFileCount; ++i) {
            const QString path = sources.file(QStringLiteral("photo%1.jpg").arg(i));
            ASSERT_TRUE(writeJpeg(path, quadrantImage(64 + 8 * i, 48)));
            files << path;
        }
    }

    // After a restart, importing the files that did not make it gives each its own name.
    // Returns what was wrong after the restart.
    QStringList expectRecoveredAndComplete(const QString &library, const std::string &round)
    {
        restart(library);
        const QStringList found = problems(library, sources.path());
        EXPECT_TRUE(found.isEmpty()) << round << ": " << found.join(QLatin1Char('\n')).toStdString();
        const QString dbPath = library + QStringLiteral("/orvalis.db");
        const QStringList recorded = queryRows(dbPath, "SELECT filename FROM images");
        ++rowsAtRestart[size_t(std::min<qsizetype>(recorded.size(), kFileCount))];
        QStringList missing;
        QStringList expected;
        for (const QString &file : files) {
            expected << kDay + QLatin1Char('/') + QFileInfo(file).fileName();
            if (!recorded.contains(expected.last()))
                missing << file;
        }
        if (!missing.isEmpty()) {
            const int status = waitFor(startImport(library, missing));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round << ": the import after the restart";
        }
        EXPECT_EQ(queryRows(dbPath, "SELECT filename FROM images ORDER BY filename"), expected) << round;
        const QStringList left = problems(library, sources.path());
        EXPECT_TRUE(left.isEmpty()) << round << ": " << left.join(QLatin1Char('\n')).toStdString();
        return found;
    }

    TempLibrary sources;
    QStringList files;
    // How often a restart found 0, 1, … rows: where the kills landed.
    std::vector<int> rowsAtRestart = std::vector<int>(kFileCount + 1, 0);
};

}  // namespace

TEST_F(ImportCrash, KillDuringTheInsertLeavesNoCopy)
{
    // A trigger that keeps the insert of the third file busy, so the kill lands between its
    // copy and its row.
    TempLibrary library;
    {
        DatabaseService db;
        db.open(library.file(QStringLiteral("orvalis.db")));
    }
    runRaw(library.file(QStringLiteral("orvalis.db")),
           "CREATE TRIGGER slow_insert BEFORE INSERT ON images WHEN new.filename LIKE '%/photo2.jpg' BEGIN "
           "SELECT count(*) FROM (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
           "WHERE x < 2000000000) SELECT x FROM n); END;");
    const pid_t child = startImport(library.path(), files);

    // Wait for the third copy, staged or under its name.
    const auto copied = [&] {
        return QFileInfo::exists(library.file(kDay + QStringLiteral("/photo2.jpg"))) ||
               QFileInfo::exists(library.file(kDay + QLatin1Char('/') +
                                              QLatin1String(ImportService::stagingFolderName) +
                                              QStringLiteral("/photo2.jpg")));
    };
    QElapsedTimer clock;
    clock.start();
    while (!copied() && clock.elapsed() < kEventLimitMs)
        QThread::msleep(2);
    ASSERT_TRUE(copied()) << "the third file was never copied";
    QThread::msleep(100);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(waitFor(child))) << "the import ended before the kill";

    runRaw(library.file(QStringLiteral("orvalis.db")), "DROP TRIGGER slow_insert;");
    expectRecoveredAndComplete(library.path(), "kill during the insert");
}

TEST_F(ImportCrash, RandomKillsLeaveNoOrphansAndNoMissingFiles)
{
    const int rounds = qEnvironmentVariableIsSet("ORVALIS_IMPORT_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("ORVALIS_IMPORT_KILL_ROUNDS")
                           : 5;
    const unsigned seed = qEnvironmentVariableIsSet("ORVALIS_IMPORT_KILL_SEED")
                              ? qEnvironmentVariable("ORVALIS_IMPORT_KILL_SEED").toUInt()
                              : std::random_device()();
    std::cout << "import kill seed " << seed << ", " << rounds << " rounds" << std::endl;

    // The faster of two uninterrupted runs gives the span the kills are spread over.
    qint64 span = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 2; ++run) {
        TempLibrary library;
        QElapsedTimer clock;
        clock.start();
        const int status = waitFor(startImport(library.path(), files));
        span = std::min(span, clock.nsecsElapsed() / 1000);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QStringList left = problems(library.path(), sources.path());
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
    }

    // The last quarter of a run is mostly the process ending.
    test::KillMoments moments(span * 3 / 4, seed);
    int killed = 0;
    QStringList found;
    // Rounds whose import ended before the kill do not count; a few more make up for them.
    int round = 0;
    for (; killed < rounds && round < 3 * rounds; ++round) {
        TempLibrary library;
        const qint64 delay = moments.next();
        const std::string name = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + ", kill after " +
                                 std::to_string(delay) + " µs)";
        const pid_t child = startImport(library.path(), files);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        if (WIFSIGNALED(waitFor(child)))
            ++killed;
        else
            moments.endedBeforeTheKill();
        found << expectRecoveredAndComplete(library.path(), name);
    }
    const auto count = [&found](const char *kind) {
        return found.filter(QRegularExpression(QStringLiteral("^") + QLatin1String(kind))).size();
    };
    EXPECT_EQ(killed, rounds) << "too many imports ended before their kill";
    std::cout << killed << " of " << round << " imports killed before they ended; after the restarts "
              << count("file without row") << " files without a row, " << count("row without file")
              << " rows without a file, " << count("incomplete copy") << " incomplete copies, "
              << count("staging folder left") << " staging folders left, " << count("integrity") << " damaged databases"
              << std::endl;
    std::cout << "rows found at the restarts (0 to " << files.size() << "):";
    for (int count : rowsAtRestart)
        std::cout << ' ' << count;
    std::cout << std::endl;
}
