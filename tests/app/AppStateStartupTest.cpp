/*
 * Checks how an AppState starts on a library folder: new, filled, unreadable, in use by another
 * window, or left behind by an interrupted import. A test points the state at a folder and runs
 * initializeApp(), which opens the database and loads counts and the first page. The vectors are
 * loaded in the background after that, so waitUntilIndexed() has to come before checks on the
 * engine or the final status. A failed start leaves the state usable but closed, and
 * initializeApp() can be run again later.
 */
#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/import/FolderWatcherService.hpp"

#include "testing/RecordingImportRunner.hpp"
#include "testing/RunTask.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::useLibrary;

namespace {
// Tests the flag before waiting, so a run that has already ended does not leave it waiting for a
// signal that has passed. The loop is needed because the signal reports a change, not the end.
QCoro::Task<> waitUntilIndexed(AppState &state)
{
    while (state.isIndexingVectors())
        co_await qCoro(&state, &AppState::isIndexingVectorsChanged);
}
}  // namespace

TEST(Startup, NewLibraryIsCreatedAndOpened)
{
    test::TempLibrary lib;
    AppState state;
    // Nothing in the test creates this nested folder, so the start has to make the folders as well
    // as the database.
    const QString folder = lib.file("neu/Orvalis");
    useLibrary(state, folder);
    runTask(state.initializeApp());
    EXPECT_TRUE(state.isDatabaseOpen());
    EXPECT_TRUE(QFileInfo::exists(folder + "/orvalis.db"));
    runTask(waitUntilIndexed(state));
    EXPECT_TRUE(state.isVectorEngineReady());
    EXPECT_EQ(state.statusMessage(), "0 Bilder | 0 KI-Embeddings bereit");
}

TEST(Startup, ExistingLibraryLoadsPageCountsAndVectors)
{
    test::TempLibrary lib;
    {
        // The block ends this connection before the AppState opens the same file.
        DatabaseService db;
        db.open(lib.file("orvalis.db"));
        for (int i = 0; i < 3; ++i) {
            ImageRecord r;
            r.filename = QStringLiteral("data/%1.jpg").arg(i);
            const int64_t id = db.insertImage(r);
            // The third item goes to the trash and gets no vector, which leaves two live items,
            // one trashed and two vectors.
            if (i == 2) {
                db.trashImage(id);
                continue;
            }
            EmbeddingRecord e;
            e.imageId = id;
            e.kind = EmbeddingRecord::standardKind();
            // A single 1 at position i gives the two items different vectors of unit length.
            e.vector = std::vector<float>(1152, 0.0f);
            e.vector[static_cast<size_t>(i)] = 1.0f;
            db.saveEmbedding(e);
        }
    }
    AppState state;
    useLibrary(state, lib.path());
    runTask(state.initializeApp());
    EXPECT_EQ(state.totalImageCount(), 2);
    EXPECT_EQ(state.trashedCount(), 1);
    EXPECT_EQ(state.images().size(), 2) << "the first page does not wait for the vectors";
    runTask(waitUntilIndexed(state));
    EXPECT_EQ(state.vectorEngine()->count(), 2);
    EXPECT_EQ(state.statusMessage(), "2 Bilder | 2 KI-Embeddings bereit");
}

TEST(Startup, UnopenableDatabaseIsReported)
{
    test::TempLibrary lib;
    QFile junk(lib.file("orvalis.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists but holds no database. A missing file would not do, since the start would
    // simply create one.
    junk.write(QByteArray(4096, 'x'));
    // Closing writes out the buffered bytes before the state opens the file.
    junk.close();
    AppState state;
    useLibrary(state, lib.path());
    runTask(state.initializeApp());
    EXPECT_FALSE(state.isDatabaseOpen());
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Öffnen: ")) << state.statusMessage().toStdString();
}

// Follows a second state through the whole time the library is taken: no open database, no
// watcher, no import and no write, each with the same reason. It then takes the library over once
// the first state is gone.
TEST(Startup, SecondWindowOnAnOpenLibraryLeavesItAlone)
{
    test::TempLibrary lib, hot, source;
    // Held by pointer so that the first window can be destroyed in the middle of the test, which
    // frees the library.
    auto first = std::make_unique<AppState>();
    useLibrary(*first, lib.path());
    runTask(first->initializeApp());
    ASSERT_TRUE(first->isDatabaseOpen());

    AppState second;
    QStringList watched;
    second.setHotFolderWatcherForTesting(
        {[&](const QString &folder, FolderWatcherService::NewFilesHandler) { watched.append(folder); }, [] {}});
    const test::RecordingImportRunner recorder;
    second.setImportRunnerForTesting(recorder.importingAll());
    AppSettings settings = second.settings();
    settings.dataDirectoryPath = lib.path();
    // Watching is switched on with an existing folder, so the library being in use is what holds
    // it back.
    settings.autoWatchHotFolder = true;
    settings.hotFolderPath = hot.path();
    second.setSettings(settings);
    runTask(second.initializeApp());
    const QString inUse = QStringLiteral("Die Mediathek ist bereits in einem anderen Fenster geöffnet.");
    EXPECT_FALSE(second.isDatabaseOpen());
    EXPECT_FALSE(second.database()->isOpen());
    EXPECT_EQ(second.statusMessage(), QStringLiteral("Fehler beim Öffnen: ") + inUse);
    // Even a direct call, outside the start, must not begin to watch.
    second.setupFolderWatcher();
    EXPECT_TRUE(watched.isEmpty());

    // Neither a user import nor a hot-folder import runs.
    const QString photo = source.file(QStringLiteral("a.jpg"));
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(photo).open(QIODevice::WriteOnly);
    second.startUserImport({QUrl::fromLocalFile(photo)});
    // startUserImport() gives no task to await, so the test polls the flag. This way reports
    // through importErrorMessage(), whereas importFiles() below uses the status message.
    ASSERT_TRUE(test::waitUntil([&] { return !second.isImporting(); }));
    EXPECT_EQ(second.importErrorMessage(), QStringLiteral("Fehler beim Import: ") + inUse);
    runTask(second.importFiles({QUrl::fromLocalFile(photo)}));
    EXPECT_EQ(second.statusMessage(), QStringLiteral("Importfehler: ") + inUse);
    // A count of 0 shows that both imports were stopped before the runner was called.
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(lib.file(QStringLiteral("data"))));
    // The state says why, and refuses every other write with the same reason.
    EXPECT_EQ(second.libraryUnavailability(),
              (LibraryUnavailability{LibraryUnavailability::Reason::openElsewhere, lib.path()}));
    // No such item was loaded. The reason returned must be the library in use, not the unknown id.
    ImageRecord shown;
    shown.id = 1;
    EXPECT_EQ(runTask(second.toggleFavorite(shown)), OperationResult::failure(inUse));
    EXPECT_EQ(runTask(second.tagImages({1}, {QStringLiteral("Urlaub")})), OperationResult::failure(inUse));
    EXPECT_FALSE(second.saveSettings());
    EXPECT_EQ(second.statusMessage(), QStringLiteral("Einstellungen nicht gespeichert: ") + inUse);

    // Once the first window has gone, the library opens here.
    runTask(waitUntilIndexed(*first));
    first.reset();
    runTask(second.initializeApp());
    EXPECT_TRUE(second.isDatabaseOpen());
    EXPECT_FALSE(second.isLibraryUnavailable());
    // Exactly one entry: the refused start and the direct call added none, and the successful
    // start sets up the watcher by itself.
    EXPECT_EQ(watched, QStringList{hot.path()});
    runTask(waitUntilIndexed(second));
}

TEST(Startup, CopiesLeftByAnInterruptedImportAreFinishedOrRemoved)
{
    test::TempLibrary lib;
    const QString day = QStringLiteral("data/imported/2025/03/05");
    // The staging folder lies inside the day's folder, so finishing a copy means moving it up one
    // level.
    const QString staging = lib.file(day + QLatin1Char('/') + QLatin1String(ImportService::stagingFolderName));
    ASSERT_TRUE(QDir().mkpath(staging));
    {
        DatabaseService db;
        db.open(lib.file("orvalis.db"));
        ImageRecord recorded;
        // The row already gives the final path, while the copy is still in staging, as after an
        // import cut off between the two steps.
        recorded.filename = day + QStringLiteral("/recorded.jpg");
        db.insertImage(recorded);
    }
    // One copy has a row in the database and the other has none; that alone decides what becomes
    // of them.
    for (const char *name : {"recorded.jpg", "unrecorded.jpg"}) {
        QFile copy(staging + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("copy");
    }
    AppState state;
    useLibrary(state, lib.path());
    runTask(state.initializeApp());
    EXPECT_TRUE(state.isDatabaseOpen());
    // The recorded copy now lies where its row says.
    EXPECT_TRUE(QFileInfo::exists(lib.file(day + QStringLiteral("/recorded.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(lib.file(day + QStringLiteral("/unrecorded.jpg"))));
    // With the unrecorded copy neither moved nor left in staging, it is gone, and the emptied
    // folder with it.
    EXPECT_FALSE(QFileInfo::exists(staging));
}
