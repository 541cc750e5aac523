// Face scans ended by SIGKILL: after each kill the database is sound and every item with faces
// has its scan mark, and the next scan then marks every item and stores each face once.
//
// Each round scans a library of 200 generated pictures in a child process and kills it at a
// random moment of the scan. ORVALIS_FACE_SCAN_KILL_ROUNDS sets the number of scans killed
// (3 unless set) and ORVALIS_FACE_SCAN_KILL_SEED the seed of their moments (printed when random).

#include "services/faces/FaceDetectionService.hpp"

#include "testing/ChildProcess.hpp"
#include "testing/ColourFaces.hpp"
#include "testing/DatabaseTestSupport.hpp"
#include "testing/KillMoments.hpp"
#include "testing/TempLibrary.hpp"

#include "database/DatabaseService.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <thread>

using namespace orvalis;
using namespace orvalis::test;

namespace {

constexpr int kPictures = 200;
// Faces of picture i: 0, 1 or 2.
int facesOf(int i) { return i % 3; }

int expectedFaces()
{
    int faces = 0;
    for (int i = 0; i < kPictures; ++i)
        faces += facesOf(i);
    return faces;
}

// The generated pictures under data/, and a closed database that lists them, to copy per round.
void makeLibrary(const QString &library, const QString &database)
{
    const QString folder = QStringLiteral("data/imported/2024/05/01");
    ASSERT_TRUE(QDir().mkpath(library + QLatin1Char('/') + folder));
    DatabaseService db;
    db.open(database);
    for (int i = 0; i < kPictures; ++i) {
        const QString name = folder + QStringLiteral("/p%1.png").arg(i);
        ASSERT_TRUE(colourPicture(facesOf(i), 64, 48).save(library + QLatin1Char('/') + name, "PNG"));
        ImageRecord record = makeImage(name);
        record.date = QStringLiteral("2024-05-01 10:%1:%2")
                          .arg(i / 60, 2, 10, QLatin1Char('0'))
                          .arg(i % 60, 2, 10, QLatin1Char('0'));
        db.insertImage(record);
    }
    db.close();
}

// The colour detector, slowed to a few milliseconds a picture as a real one takes longer.
std::vector<DetectedFace> slowColourFaces(const QImage &picture)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return colourFaces(picture);
}

// Starts a process that scans the library as the persons screen does; it writes one byte to the
// pipe as the scan begins and one when it has ended, then exits 0.
pid_t startScan(const QString &library, const QString &database, int *pipeEnd)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(fds[1]);
        *pipeEnd = fds[0];
        return pid;
    }
    ::close(fds[0]);
    int code = 1;
    try {
        DatabaseService db;
        db.open(database);
        FaceDetectionService service(slowColourFaces, 2);
        const char byte = 's';
        (void)!::write(fds[1], &byte, 1);
        const auto result = service.scanLibraryForFaces(db, library, {});
        (void)!::write(fds[1], &byte, 1);
        code = result && result->newlyScanned == kPictures ? 0 : 2;
    } catch (...) {
        code = 3;  // the exit code says it: the parent's check fails
    }
    std::fflush(nullptr);
    ::_exit(code);
}

// What is wrong with the database after a scan ended: each problem as a line.
QStringList problems(const QString &database)
{
    QStringList found;
    const QStringList integrity = queryRows(database, "PRAGMA integrity_check");
    if (integrity != QStringList(QStringLiteral("ok")))
        found << QStringLiteral("integrity: ") + integrity.join(QLatin1Char(';'));
    const int unmarked = queryValue(database, "SELECT COUNT(DISTINCT image_id) FROM faces "
                                              "WHERE image_id NOT IN (SELECT image_id FROM face_scans);")
                             .toInt();
    if (unmarked > 0)
        found << QStringLiteral("faces without mark: %1 items").arg(unmarked);
    return found;
}

// The next scan: every item marked, every face stored once.
QStringList problemsAfterRescan(const QString &library, const QString &database)
{
    QStringList found;
    {
        DatabaseService db;
        db.open(database);
        FaceDetectionService service(colourFaces, 2);
        if (!service.scanLibraryForFaces(db, library, {}))
            found << QStringLiteral("rescan: did not run");
    }
    const int marked = queryValue(database, "SELECT COUNT(*) FROM face_scans;").toInt();
    if (marked != kPictures)
        found << QStringLiteral("rescan: %1 of %2 items marked").arg(marked).arg(kPictures);
    const int faces = queryValue(database, "SELECT COUNT(*) FROM faces;").toInt();
    if (faces != expectedFaces())
        found << QStringLiteral("rescan: %1 faces, expected %2").arg(faces).arg(expectedFaces());
    return found;
}

}  // namespace

TEST(FaceScanKill, EveryItemWithFacesKeepsItsMark)
{
    const int rounds = qEnvironmentVariableIsSet("ORVALIS_FACE_SCAN_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("ORVALIS_FACE_SCAN_KILL_ROUNDS")
                           : 3;
    const unsigned seed = qEnvironmentVariableIsSet("ORVALIS_FACE_SCAN_KILL_SEED")
                              ? qEnvironmentVariable("ORVALIS_FACE_SCAN_KILL_SEED").toUInt()
                              : std::random_device()();
    std::cout << "face scan kill seed " << seed << ", " << rounds << " rounds" << std::endl;

    TempLibrary library;
    const QString pristine = library.file(QStringLiteral("pristine.db"));
    makeLibrary(library.path(), pristine);
    const auto freshDatabase = [&](const TempLibrary &round) {
        const QString database = round.file(QStringLiteral("orvalis.db"));
        EXPECT_TRUE(QFile::copy(pristine, database));
        return database;
    };

    // The faster of two uninterrupted scans gives the span the kills are spread over.
    qint64 span = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 2; ++run) {
        TempLibrary round;
        const QString database = freshDatabase(round);
        int fromChild = -1;
        const pid_t child = startScan(library.path(), database, &fromChild);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(awaitSignal(fromChild)) << "the child ended before the scan";
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(awaitSignal(fromChild)) << "the scan did not end";
        span = std::min(span, clock.nsecsElapsed() / 1000);
        ::close(fromChild);
        const int status = waitFor(child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
        const QStringList left = problems(database) + problemsAfterRescan(library.path(), database);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
    }

    KillMoments moments(span, seed);
    int killed = 0;
    int round = 0;
    int withFaces = 0;
    QStringList found;
    // Scans that ended before their kill do not count; a few more rounds make up for them.
    for (; killed < rounds && round < 3 * rounds; ++round) {
        TempLibrary scratch;
        const QString database = freshDatabase(scratch);
        const qint64 delay = moments.next();
        const std::string name = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + ", kill after " +
                                 std::to_string(delay) + " µs)";
        int fromChild = -1;
        const pid_t child = startScan(library.path(), database, &fromChild);
        ASSERT_GT(child, 0);
        const bool started = awaitSignal(fromChild);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        const int status = waitFor(child);
        const bool ended = awaitSignal(fromChild);
        ::close(fromChild);
        if (started && !ended && WIFSIGNALED(status))
            ++killed;
        else if (started && ended)
            moments.endedBeforeTheKill();
        withFaces += queryValue(database, "SELECT COUNT(*) FROM faces;").toInt() > 0 ? 1 : 0;
        const QStringList afterKill = problems(database);
        EXPECT_TRUE(afterKill.isEmpty()) << name << ": " << afterKill.join(QLatin1Char('\n')).toStdString();
        const QStringList afterRescan = problemsAfterRescan(library.path(), database);
        EXPECT_TRUE(afterRescan.isEmpty()) << name << ": " << afterRescan.join(QLatin1Char('\n')).toStdString();
        found << afterKill << afterRescan;
    }
    EXPECT_EQ(killed, rounds) << "too many scans ended before their kill";
    std::cout << killed << " of " << round << " scans killed before they ended (span " << span << " µs), " << withFaces
              << " with faces stored; " << found.filter(QStringLiteral("faces without mark")).size()
              << " left faces without a mark, " << found.filter(QStringLiteral("rescan")).size()
              << " rescans fell short, " << found.filter(QStringLiteral("integrity")).size() << " damaged databases"
              << std::endl;
}
