/*
 * Checks the ways media enter the library through the app state: a user import, the watched hot
 * folder and items from the photo picker. Each hands a request to an import runner, which most
 * tests replace by a lambda and the last ones leave as it is. The outcome arrives later through
 * the event loop, hence the waitUntil after a start. The fixture logs status texts and progress
 * names as they change, because a later text, such as that of the page reload, replaces the
 * earlier one.
 */
#include "testing/StateLibrary.hpp"

#include "app/TemporaryImportFolder.hpp"
#include "services/import/FolderWatcherService.hpp"

#include "testing/RecordingImportRunner.hpp"
#include "testing/WaitUntil.hpp"

#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>

#include <stdexcept>

using namespace orvalis;
using orvalis::test::waitUntil;

namespace {

// An item of the photo picker that delivers a given file, or fails.
class FakeProvider : public ItemProvider {
public:
    // Without a file each load fails. The types are handed back as given, so an empty list stands
    // for an item that names no type.
    FakeProvider(QStringList types, std::optional<QString> file) : types_(std::move(types)), file_(std::move(file)) {}
    QStringList registeredTypeIdentifiers() const override { return types_; }
    // The completion is called before this returns, exactly once, with either a file or an error
    // text; the requested type is ignored.
    void loadFileRepresentation(const QString &, FileCompletion completion) const override
    {
        if (file_)
            completion(*file_, std::nullopt);
        else
            completion(std::nullopt, QStringLiteral("nicht verfügbar"));
    }

private:
    QStringList types_;
    std::optional<QString> file_;
};

class ImportQueue : public test::StateLibrary {
protected:
    ImportQueue()
    {
        QObject::connect(&state, &AppState::statusMessageChanged, [this] { statuses.append(state.statusMessage()); });
        QObject::connect(&state, &AppState::importProgressChanged, [this] {
            // The progress may also have been cleared, and then there is no name to log.
            if (state.importProgress())
                progressLog.append(state.importProgress()->currentFilename);
        });
    }

    QList<QUrl> files(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            const QString path = source.file(name);
            // The name in the bytes shows later from which source a copy was made, even when two
            // files share a base name.
            writeFile(path, "bytes of " + name.toUtf8());
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    // A folder in source that the state watches as its hot folder.
    QString watchHotFolder()
    {
        const QString hot = source.file("hot");
        QDir().mkpath(hot);
        // The settings have to be stored before setupFolderWatcher, which decides by them whether
        // and what to watch.
        AppSettings settings = state.settings();
        settings.hotFolderPath = hot;
        settings.autoWatchHotFolder = true;
        state.setSettings(settings);
        state.setupFolderWatcher();
        return hot;
    }

    // Kept apart from lib, because the state refuses to watch a folder that lies in its own
    // library.
    test::TempLibrary source;
    QStringList statuses;
    QStringList progressLog;
};

// Holds the first import at a semaphore to see what the state does with a second one meanwhile:
// its text appears at once, its run waits, and its request is built from the settings in force
// when it begins.
TEST_F(ImportQueue, ImportsQueuedBackToBackRunOneAfterTheOther)
{
    test::RecordingImportRunner recorder;
    auto gate = std::make_shared<QSemaphore>(0);
    // The lambda owns a copy of the recorder, yet the test reads the counts from its local one:
    // copies share one log.
    state.setImportRunnerForTesting(
        [recorder, gate](const ImportRequest &request, const ImportService::ProgressHandler &progress) {
            recorder.record(request);
            // The call is recorded first, so the count is 1 during the first run and 2 during the
            // second.
            const bool first = recorder.count() == 1;
            const QString prefix = first ? QStringLiteral("a") : QStringLiteral("b");
            for (int i = 1; i <= 2; ++i)
                progress({i, 2, prefix + QString::number(i), i - 1, 0});
            // Waits only after both reports are out; once the test has seen 'a1' and 'a2' it knows
            // that the queue is held up.
            if (first)
                gate->acquire();
            return ImportService::ImportResult{2, 0};
        });

    state.startUserImport(files({"a.jpg"}));
    ASSERT_TRUE(waitUntil([&] { return progressLog.size() == 2; }));
    state.startUserImport(files({"b1.jpg", "b2.jpg"}));
    EXPECT_EQ(state.statusMessage(), "Importiere 2 Bild(er)...") << "shown at once, while the first still runs";
    EXPECT_TRUE(state.isImporting());

    // A setting changed while the second import waits applies to it.
    AppSettings settings = state.settings();
    settings.autoRunOCR = false;
    state.setSettings(settings);
    // Gives a second run that started too early the chance to show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.count(), 1) << "the second import waits for the first";

    bool sawIdleBetween = false;
    QObject::connect(&state, &AppState::isImportingChanged, [&] {
        // The count is still 1 only before the second run begins, so this catches the pause
        // between the two and not the end of both.
        if (!state.isImporting() && recorder.count() == 1)
            sawIdleBetween = true;
    });
    gate->release();
    // Both conditions are needed: the flag is also down between the runs, and the count reaches 2
    // while the second is still running.
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 2 && !state.isImporting(); }));

    EXPECT_EQ(progressLog, (QStringList{"a1", "a2", "b1", "b2"}));
    EXPECT_TRUE(sawIdleBetween);
    EXPECT_TRUE(recorder.run(0).request.autoOCR);
    EXPECT_FALSE(recorder.run(1).request.autoOCR);
    EXPECT_EQ(recorder.run(1).request.urls.size(), 2);
    EXPECT_EQ(recorder.run(1).request.dataRoot, lib.path());
    EXPECT_EQ(recorder.run(1).request.modelsDir, lib.path() + "/models");
    EXPECT_TRUE(statuses.contains("Importiere: 1/2 - a1"));
    EXPECT_TRUE(statuses.contains("Importiere: 2/2 - b2"));
}

// Each case sets a stale error, runs one import and checks the text, the flags and whether a page
// reload follows. A result of {0, 0} and a failure bring no reload; {0, 2} does, though nothing
// was imported.
TEST_F(ImportQueue, UserImportReportsItsOutcome)
{
    struct Case {
        std::optional<ImportService::ImportResult> result;  // none: the run fails
        QString status;
    };
    const Case cases[] = {
        {ImportService::ImportResult{3, 0}, "3 Bilder erfolgreich importiert"},
        {ImportService::ImportResult{1, 1}, "1 Bilder erfolgreich importiert (1 übersprungen)"},
        {ImportService::ImportResult{0, 2}, "0 Bilder erfolgreich importiert (2 übersprungen)"},
        // Nothing found is no success of nothing.
        {ImportService::ImportResult{0, 0}, "Keine importierbaren Bilder oder Videos gefunden"},
        {std::nullopt, "Importfehler: Datenträger voll"},
    };
    // One row in the library gives the reload something to show and fixes the total at 1, since
    // the replaced runner adds nothing.
    add("vorhanden.jpg");
    for (const Case &c : cases) {
        statuses.clear();
        state.setImportRunnerForTesting([c](const ImportRequest &, const ImportService::ProgressHandler &p) {
            // Sets a progress, so that its absence after the run proves that it was cleared.
            p({1, 1, "x.jpg", 0, 0});
            if (!c.result)
                throw std::runtime_error("Datenträger voll");
            return *c.result;
        });
        state.setImportErrorMessage(QStringLiteral("alt"));
        state.startUserImport(files({"x.jpg"}));
        EXPECT_FALSE(state.importErrorMessage()) << "cleared at the start";
        EXPECT_FALSE(state.lastImportResult());
        // Looks in the log, not at the current text, which the reload may already have replaced.
        ASSERT_TRUE(waitUntil([&] { return statuses.contains(c.status); })) << c.status.toStdString();
        EXPECT_FALSE(state.isImporting());
        EXPECT_FALSE(state.importProgress());
        if (c.result) {
            ASSERT_TRUE(state.lastImportResult());
            EXPECT_EQ(state.lastImportResult()->imported, c.result->imported);
            EXPECT_EQ(state.lastImportResult()->skipped, c.result->skipped);
            EXPECT_FALSE(state.importErrorMessage());
            if (c.result->foundNothing()) {
                QCoreApplication::processEvents();
                EXPECT_EQ(state.statusMessage(), c.status) << "nothing changed: no reload hides the text";
                continue;
            }
            ASSERT_TRUE(waitUntil([&] { return state.statusMessage().endsWith("angezeigt)"); }))
                << "the page reload follows";
            EXPECT_EQ(state.totalImageCount(), 1);
        } else {
            // The same cause has two wordings: 'Importfehler:' in the status, 'Fehler beim
            // Import:' in the error message.
            EXPECT_EQ(state.importErrorMessage().value_or(""), "Fehler beim Import: Datenträger voll");
            EXPECT_FALSE(state.lastImportResult());
            EXPECT_EQ(state.statusMessage(), c.status) << "no reload after a failure";
        }
    }
}

// Replaces the watcher by two lambdas that log start and stop, and goes through combinations of
// the settings. Each setup makes exactly one call, a stop even if nothing was watched. The second
// half then calls the captured handler by hand, as the watcher would with new files.
TEST_F(ImportQueue, FolderWatcherFollowsTheSettingsAndRefusesTheLibrary)
{
    struct Call {
        QString action;
        QString folder;
    };
    QList<Call> calls;
    FolderWatcherService::NewFilesHandler handler;
    state.setHotFolderWatcherForTesting({[&](const QString &folder, FolderWatcherService::NewFilesHandler h) {
                                             calls.append(Call{"start", folder});
                                             handler = std::move(h);
                                         },
                                         [&] {
                                             calls.append(Call{"stop", {}});
                                         }});

    const QString outside = source.file("hot");
    QDir().mkpath(outside);
    QDir().mkpath(lib.file("data/inbox"));
    struct Case {
        bool on;
        std::optional<QString> folder;
        QString expected;  // "start" or "stop"
        bool refused;
    };
    // Three folders are refused: the library, one inside it and the one that contains it. In each
    // the watcher would meet files of the library's own tree.
    const Case cases[] = {
        {true, std::nullopt, "stop", false},
        {false, outside, "stop", false},
        {true, lib.path(), "stop", true},
        {true, lib.file("data/inbox"), "stop", true},
        {true, QFileInfo(lib.path()).absolutePath(), "stop", true},
        {true, outside, "start", false},
    };
    for (const Case &c : cases) {
        calls.clear();
        // Put back for each case, or the refusal text of one would be taken for that of the next.
        state.setStatusMessage("Bereit");
        AppSettings settings = state.settings();
        settings.autoWatchHotFolder = c.on;
        settings.hotFolderPath = c.folder;
        state.setSettings(settings);
        state.setupFolderWatcher();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].action, c.expected) << c.folder.value_or("-").toStdString();
        EXPECT_EQ(state.statusMessage().startsWith("Hot-Folder wird nicht überwacht"), c.refused);
    }
    // Still the entry of the last case, the only one that starts the watcher and fills handler;
    // the rest of the test needs it to stay last.
    EXPECT_EQ(calls[0].folder, outside);

    test::RecordingImportRunner recorder;
    state.setImportRunnerForTesting(
        [recorder](const ImportRequest &request, const ImportService::ProgressHandler &progress) {
            recorder.record(request);
            EXPECT_FALSE(progress) << "the hot-folder import reports no progress";
            return ImportService::ImportResult{3, 0};
        });
    ASSERT_TRUE(handler);
    statuses.clear();
    handler({}, {});
    EXPECT_TRUE(statuses.isEmpty());
    handler(files({"1.jpg", "2.jpg", "3.jpg"}), {});
    EXPECT_EQ(state.statusMessage(), "3 neue Datei(en) im Hot-Folder erkannt. Importiere...");
    ASSERT_TRUE(waitUntil([&] { return statuses.contains("3 Medien automatisch importiert (0 übersprungen)"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(state.statusMessage(), "3 Medien automatisch importiert (0 übersprungen)") << "stays after the reload";
    EXPECT_FALSE(state.isImporting());
    // This result belongs to imports the user starts; a hot-folder run leaves it empty.
    EXPECT_FALSE(state.lastImportResult());
    EXPECT_EQ(recorder.count(), 1);

    // Names that are no UTF-8 alone still make a run, which counts them.
    handler({}, {QStringLiteral("/hot/\\xFF.jpg")});
    EXPECT_EQ(state.statusMessage(), "1 neue Datei(en) im Hot-Folder erkannt. Importiere...");
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 2; }));
    EXPECT_TRUE(recorder.run(1).request.urls.isEmpty());
    EXPECT_EQ(recorder.run(1).request.undecodableNames, QStringList("/hot/\\xFF.jpg"));
}

// Sends six picked items through: three share the name IMG.jpg, one fails, two share README and
// give no type. The state copies them to a folder of its own, imports the copies and removes the
// folder. The recorder has to note files and contents during the run, as they are gone afterwards.
TEST_F(ImportQueue, PickedItemsAreCopiedNumberedImportedAndCleanedUp)
{
    test::RecordingImportRunner recorder;
    state.setImportRunnerForTesting(recorder.importingAll());
    QList<QUrl> sources = files({"a/IMG.jpg", "b/IMG.jpg", "c/IMG.jpg", "a/README", "b/README"});
    ItemProviderList providers;
    for (int i = 0; i < 3; ++i)
        providers.append(std::make_shared<FileItemProvider>(sources[i].toLocalFile()));
    providers.append(std::make_shared<FakeProvider>(QStringList{"image/jpeg"}, std::nullopt));
    providers.append(std::make_shared<FakeProvider>(QStringList{}, sources[3].toLocalFile()));
    providers.append(std::make_shared<FakeProvider>(QStringList{}, sources[4].toLocalFile()));

    QStringList preparation;
    QObject::connect(&state, &AppState::importPreparationProgressChanged, [&] {
        if (const auto &p = state.importPreparationProgress())
            preparation.append(QStringLiteral("%1/%2 %3").arg(p->current).arg(p->total).arg(p->currentFilename));
    });
    state.importPhotosProviders(providers);
    EXPECT_TRUE(state.isImporting());
    EXPECT_EQ(state.statusMessage(), "Bereite 6 Bild(er) aus Fotos vor...");
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 1 && !state.isImporting(); }));

    // A failed item still advances the count, so it reaches 6/6 though only five files are
    // imported. The names are the original ones, before numbering.
    EXPECT_EQ(preparation, (QStringList{"0/6 Starte...", "1/6 IMG.jpg", "2/6 IMG.jpg", "3/6 IMG.jpg",
                                        "4/6 Fehler beim Laden", "5/6 README", "6/6 README"}));
    const auto run = recorder.run(0);
    ASSERT_EQ(run.request.urls.size(), 5);
    EXPECT_EQ(run.existingFiles.size(), 5) << "the copies exist while they are imported";
    QStringList names;
    for (const QUrl &url : run.request.urls)
        names.append(url.fileName());
    // The number goes before the extension: the second IMG.jpg becomes IMG_1.jpg, and README,
    // which has none, becomes README_1.
    EXPECT_EQ(names, (QStringList{"IMG.jpg", "IMG_1.jpg", "IMG_2.jpg", "README", "README_1"}));
    EXPECT_EQ(run.contents.value(1), "bytes of b/IMG.jpg");

    const QFileInfo folder(QFileInfo(run.request.urls[0].toLocalFile()).absolutePath());
    EXPECT_EQ(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The rest of the name after the prefix must be a UUID in capital letters.
    const QString uuid = folder.fileName().mid(kPhotosImportFolderPrefix.size());
    EXPECT_TRUE(folder.fileName().startsWith(kPhotosImportFolderPrefix));
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    EXPECT_FALSE(folder.exists()) << "removed once its import has ended";
    EXPECT_EQ(state.lastImportResult()->imported, 5);
}

TEST_F(ImportQueue, PickedItemsThatAllFailEndWithoutImport)
{
    test::RecordingImportRunner recorder;
    state.setImportRunnerForTesting(recorder.importingAll());
    // Other folders with this prefix may already lie in the temporary directory, so the later list
    // is compared with this one rather than with an empty one.
    const QStringList before = QDir(QDir::tempPath()).entryList({kPhotosImportFolderPrefix + "*"}, QDir::Dirs);

    state.importPhotosProviders({});
    EXPECT_FALSE(state.isImporting()) << "an empty pick changes nothing";
    EXPECT_EQ(state.statusMessage(), "Bereit");

    // Two ways to fail: the first provider reports an error, the second points to a file that does
    // not exist.
    state.importPhotosProviders({std::make_shared<FakeProvider>(QStringList{"image/png"}, std::nullopt),
                                 std::make_shared<FileItemProvider>(source.file("fehlt.jpg"))});
    ASSERT_TRUE(waitUntil([&] { return !state.isImporting(); }));
    EXPECT_EQ(state.statusMessage(), "Keine Bilder aus Fotos empfangen");
    EXPECT_FALSE(state.importPreparationProgress());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.count(), 0);
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({kPhotosImportFolderPrefix + "*"}, QDir::Dirs), before);
}

TEST(ItemProviders, TypeChoicePrefersImagesThenMovies)
{
    // An image type wins even behind a movie type, and a movie type over others. A sole unknown
    // type is taken as it is, and an empty list gives the general image type.
    const struct {
        QStringList registered;
        QString chosen;
    } cases[] = {
        {{"application/pdf", "video/mp4", "image/png"}, "image/png"},
        {{"application/pdf", "video/quicktime"}, "video/quicktime"},
        {{"image/x-canon-cr2"}, "image/x-canon-cr2"},
        {{"x-unbekannt/typ"}, "x-unbekannt/typ"},
        {{}, ItemProvider::imageTypeIdentifier},
    };
    for (const auto &c : cases)
        EXPECT_EQ(preferredTypeIdentifier(c.registered), c.chosen) << c.registered.join(",").toStdString();
}

// A folder is removed only if it lies in the temporary directory and carries a known prefix. The
// first two folders each meet one of the two conditions and are refused, as is the empty path;
// removing the own folder includes its content.
TEST(TemporaryImportFolders, OnlyOwnFoldersAreRemoved)
{
    test::TempLibrary elsewhere;
    const QString foreign = elsewhere.file(kDropImportFolderPrefix + "X");
    QDir().mkpath(foreign);
    EXPECT_FALSE(removeTemporaryImportFolder(foreign)) << "not in the temporary directory";
    const QString unprefixed = QDir(QDir::tempPath()).filePath("OrvalisFremd_" + QUuid::createUuid().toString());
    QDir().mkpath(unprefixed);
    EXPECT_FALSE(removeTemporaryImportFolder(unprefixed));
    EXPECT_TRUE(QDir(unprefixed).removeRecursively());
    EXPECT_FALSE(removeTemporaryImportFolder(QString()));

    const QString own = createTemporaryImportFolder(kDropImportFolderPrefix);
    QFile file(own + "/a.png");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(removeTemporaryImportFolder(own));
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

// Nothing here calls setupFolderWatcher: initializeApp has to see to it from the stored settings.
TEST_F(ImportQueue, StartUpWatchesTheConfiguredHotFolder)
{
    QStringList started;
    state.setHotFolderWatcherForTesting(
        {[&](const QString &folder, FolderWatcherService::NewFilesHandler) { started.append(folder); }, [] {}});
    AppSettings settings = state.settings();
    settings.autoWatchHotFolder = true;
    settings.hotFolderPath = source.path();
    state.setSettings(settings);
    test::runTask(state.initializeApp());
    EXPECT_EQ(started, QStringList{source.path()});
    // The vector load goes on in the background; the state must outlive it.
    ASSERT_TRUE(waitUntil([&] { return !state.isIndexingVectors(); }));
}

}  // namespace

// The real import run behind the queue: a user import and a file landing in the hot folder
// both end as library items with their thumbnails.
TEST_F(ImportQueue, RealImportsReachTheLibraryFromTheUserAndTheHotFolder)
{
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    const QString picked = source.file("urlaub.jpg");
    ASSERT_TRUE(photo.save(picked, "JPEG"));
    state.startUserImport({QUrl::fromLocalFile(picked)});
    ASSERT_TRUE(waitUntil([&] { return state.lastImportResult().has_value(); }));
    EXPECT_EQ(state.lastImportResult()->imported, 1);

    // Watched only now, and the photo is saved after that, so it arrives as a new file.
    const QString hot = watchHotFolder();
    ASSERT_TRUE(photo.save(hot + "/neu.jpg", "JPEG"));
    ASSERT_TRUE(waitUntil([&] { return statuses.contains("1 Medien automatisch importiert (0 übersprungen)"); }));
    // Both files hold the same picture under different names, and both are kept.
    EXPECT_EQ(state.database()->countImages(SearchFilter()), 2);

    QStringList thumbnails;
    for (const ImageRecord &r : state.database()->fetchImages(SearchFilter(), 10, 0))
        if (QFileInfo::exists(thumbnailPath(r)))
            thumbnails.append(QFileInfo(r.filename).fileName());
    thumbnails.sort();
    EXPECT_EQ(thumbnails, (QStringList{"neu.jpg", "urlaub.jpg"}));
}

// What the run passes over reaches the user: from a folder in the result's details, from the hot
// folder in its counts.
TEST_F(ImportQueue, PassedOverFilesAreCountedWithTheirReasons)
{
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    const QString chosen = source.file("gewählt");
    QDir().mkpath(chosen);
    ASSERT_TRUE(photo.save(chosen + "/gut.jpg", "JPEG"));
    writeFile(chosen + "/leer.jpg", QByteArray());
    // Opening a named pipe for reading blocks until a writer comes, and none does here, so the
    // import must judge the entry by its type before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(chosen + "/rohr.jpg").constData(), 0600), 0);
    state.startUserImport({QUrl::fromLocalFile(chosen)});
    ASSERT_TRUE(waitUntil([&] { return state.lastImportResult().has_value(); }));
    EXPECT_EQ(*state.lastImportResult(), (ImportResult{1, 2}));
    QList<SkippedFile> skipped = state.lastImportResult()->skippedFiles;
    std::sort(skipped.begin(), skipped.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    EXPECT_EQ(skipped, (QList<SkippedFile>{{chosen + "/leer.jpg", "Die Datei ist leer (0 Byte)."},
                                           {chosen + "/rohr.jpg", "Der Eintrag ist keine reguläre Datei."}}));

    const QString hot = watchHotFolder();
    ASSERT_TRUE(photo.save(hot + "/neu.jpg", "JPEG"));
    writeFile(hot + "/leer.jpg", QByteArray());
    ASSERT_EQ(::mkfifo(QFile::encodeName(hot + "/rohr.jpg").constData(), 0600), 0);
    // A link whose target never comes to an end: reading it whole would not finish.
    ASSERT_TRUE(QFile::link("/dev/zero", hot + "/null.jpg"));
    // The four may come in more than one report; the counts add up.
    const QRegularExpression counts("^(\\d+) Medien automatisch importiert \\((\\d+) übersprungen\\)$");
    // Sums both numbers over all matching texts: one report of 1 imported and 1 skipped, then one
    // of 0 and 2, would give 1 and 3.
    const auto total = [&] {
        int imported = 0, skippedCount = 0;
        for (const QString &status : statuses) {
            const QRegularExpressionMatch match = counts.match(status);
            if (match.hasMatch()) {
                imported += match.captured(1).toInt();
                skippedCount += match.captured(2).toInt();
            }
        }
        return std::pair{imported, skippedCount};
    };
    ASSERT_TRUE(waitUntil([&] { return total() == std::pair{1, 3}; }, 20000)) << statuses.join(" | ").toStdString();
    EXPECT_EQ(state.database()->countImages(SearchFilter()), 2);
}

// Qt scales a large image in slices on its global pool, from whatever thread asks, and waits for
// them. With that pool at one thread, as on a one-core machine, the import and its thumbnails
// must still finish: nothing of the run may hold that thread while it waits.
TEST_F(ImportQueue, LargePhotosGetTheirThumbnailsWhenQtsPoolHasOneThread)
{
    // Has to happen before the import starts, so that the whole run meets the one-thread pool.
    const auto qtPool = test::narrowedPool(*QThreadPool::globalInstance(), 1);

    QList<QUrl> photos;
    for (int i = 0; i < 2; ++i) {
        QImage photo(2400, 1600, QImage::Format_RGB32);
        photo.fill(QColor::fromHsv(90 * i, 200, 180));
        const QString path = source.file(QStringLiteral("gross_%1.jpg").arg(i));
        ASSERT_TRUE(photo.save(path, "JPEG"));
        photos.append(QUrl::fromLocalFile(path));
    }
    state.startUserImport(photos);
    // A stuck run ends this wait by time-out and fails the test here.
    ASSERT_TRUE(waitUntil([&] { return state.lastImportResult().has_value(); }))
        << "the import waits for Qt's only thread, which it holds";
    EXPECT_EQ(state.lastImportResult()->imported, 2);
    // The thumbnails are expected as soon as the result is set; no further wait is made for them.
    for (const ImageRecord &r : state.database()->fetchImages(SearchFilter(), 10, 0))
        EXPECT_TRUE(QFileInfo::exists(thumbnailPath(r))) << r.filename.toStdString();
}
