// The settings form's view model: the data-directory switch, the hot folder, saving on change,
// backups, thumbnail regeneration, the model download and the rules that disable the buttons.

#include "views/Settings/BackupFiles.hpp"
#include "views/Settings/SettingsViewModel.hpp"

#include "platform/LibraryLock.hpp"
#include "services/import/FolderWatcherService.hpp"
#include "services/import/ThumbnailService.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/ModelFileServer.hpp"

#include <QFile>
#include <QImageReader>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// A file that cannot be opened gives a null array, which compares equal to the content of an empty
// file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders and replaces existing content. The file is closed on return, so code
// that reads it next sees all the bytes. A failed ASSERT leaves this helper, not the test that
// called it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The time can be set only on an open file. ReadWrite is used because WriteOnly alone would empty
// it.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Files that make the model count as installed (the weights as a sparse file).
void placeModelFiles(const QString &modelsDir)
{
    const QString folder = QDir(modelsDir).filePath(QString::fromLatin1(ModelDownloadService::modelFolderName));
    writeBytes(folder + "/config.json", "{}");
    writeBytes(folder + "/tokenizer.json", "{}");
    QFile weights(folder + "/model.safetensors");
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    // Sets the length without writing any data. The size is taken from the last entry of
    // requiredFiles, so that entry has to be the weights file.
    ASSERT_TRUE(weights.resize(ModelDownloadService::requiredFiles.back().expectedBytes));
}

// Fixture with the form on a real AppState and a temporary library. The folder watcher and the
// file manager are replaced by recorders, so tests read what would have been watched or revealed
// from plain lists.
class SettingsForm : public JobsLibrary {
protected:
    SettingsForm()
    {
        // Set before the form gets the state, so a watch started while the two are being connected
        // already goes to the recorder.
        state.setHotFolderWatcherForTesting(
            {[this](const QString &folder, FolderWatcherService::NewFilesHandler) { watched.append(folder); },
             [this] { ++stops; }});
        // The first function records the addresses and reports success. The second, for a single
        // URL, reports failure.
        form.setRevealBackendForTesting({[this](const QStringList &uris) {
                                             revealed.append(uris);
                                             return true;
                                         },
                                         [](const QUrl &) { return false; }});
        form.setAppState(&state);
    }
    // Runs before the members are destroyed, so tasks that still use the form end while it exists.
    ~SettingsForm() override { drainPendingTasks(); }

    // Reads the file on disk, so it shows what was saved and not what the state holds in memory.
    AppSettings storedSettings(const QString &folder) const { return AppSettings::load(folder); }

    QStringList watched;
    // Counts the stop calls. Connecting the form may add some, so a test that needs the number
    // sets it to 0 first.
    int stops = 0;
    QStringList revealed;
    SettingsViewModel form;
};

}  // namespace

// Each round switches to a new folder, compares the settings with the table and switches back. The
// table holds both the settings file found there and the values expected afterwards.
TEST_F(SettingsForm, SwitchesToAFolderWithExistingMissingOrBrokenSettings)
{
    struct Case {
        const char *name;
        // The null array stands for no file at all and is told apart with isNull, not isEmpty.
        QByteArray settingsFile;  // null: none
        QString databaseFileName;
        int64_t thumbnails;
        bool ocr;
        bool heldHotFolder;
    };
    // In the first case 1024 and false come from the file, but its database name leads out of the
    // folder and is replaced by "orvalis.db". In the second, 800 comes from the options in use
    // before the switch.
    const Case cases[] = {
        {"existing, with an unsafe database name and a watched hot folder",
         R"({"databaseFileName": "../../elsewhere.db", "maxThumbnailDimension": 1024, "autoRunOCR": false,
             "hotFolderPath": "/srv/eingang", "autoWatchHotFolder": true, "dataDirectoryPath": "/anderswo"})",
         "orvalis.db", 1024, false, true},
        {"missing: the current options are carried over and written", QByteArray(), "orvalis.db", 800, true, false},
        {"broken: a fresh record, the file left as it is", "{ kaputt", "orvalis.db", 512, true, false},
    };
    // Gives the photo of each round its own name, as the test's library is used again every time.
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings current = state.settings();
        // 800 is set only where the options have to be carried over. In the first case the 512 in
        // use must give way to the file's 1024.
        current.maxThumbnailDimension = c.settingsFile.isNull() ? 800 : 512;
        current.autoRunOCR = true;
        state.setSettings(current);
        // A focused and a selected image of the old library. Their ids mean nothing in the next
        // one, so the switch has to clear both.
        const ImageRecord focused = add(QStringLiteral("a%1.jpg").arg(++number));
        state.setSelectedImage(focused);
        state.setSelectedImageIds({focused.id});

        TempLibrary next;
        if (!c.settingsFile.isNull())
            writeBytes(AppSettings::settingsFileURL(next.path()), c.settingsFile);
        // A backup that is already in the new folder, which the form has to list after the switch
        // without being asked.
        writeBytes(next.file("backups/orvalis_backup_20250101_000000.db"), "copy");
        // Forgets earlier watches, so that whatever is in the list afterwards was started by the
        // switch.
        watched.clear();
        runTask(form.switchDataDirectory(next.path()));

        const AppSettings now = state.settings();
        // The folder that was chosen wins over the path written in its settings file
        // ("/anderswo").
        EXPECT_EQ(now.dataDirectoryPath, next.path());
        EXPECT_EQ(now.databaseFileName, c.databaseFileName);
        EXPECT_EQ(now.maxThumbnailDimension, c.thumbnails);
        EXPECT_EQ(now.autoRunOCR, c.ocr);
        // False even where the file says true. The folder is only held until the user confirms it,
        // and the form says so.
        EXPECT_FALSE(now.autoWatchHotFolder);
        EXPECT_EQ(form.hasHeldHotFolder(), c.heldHotFolder);
        EXPECT_TRUE(watched.isEmpty()) << "no folder of adopted settings is watched unasked";
        EXPECT_TRUE(state.isDatabaseOpen());
        EXPECT_TRUE(QFileInfo::exists(next.file("orvalis.db")));
        EXPECT_FALSE(QFileInfo::exists(next.file("../elsewhere.db")));
        // The path is also kept outside the library, in the application's own settings.
        EXPECT_EQ(QSettings().value("OrvalisDataDirectory").toString(), next.path());
        EXPECT_FALSE(state.selectedImage());
        EXPECT_TRUE(state.selectedImageIds().isEmpty());
        EXPECT_EQ(form.existingBackups(), QStringList{next.file("backups/orvalis_backup_20250101_000000.db")});
        if (c.settingsFile.isNull()) {
            // Without a file, the options carried over must be on disk too, not just in memory.
            EXPECT_EQ(storedSettings(next.path()).maxThumbnailDimension, 800);
        } else if (c.settingsFile.startsWith("{ kaputt")) {
            // Byte for byte the same: a file that cannot be read is not overwritten by the fresh
            // record.
            EXPECT_EQ(fileBytes(AppSettings::settingsFileURL(next.path())), c.settingsFile);
        }

        if (c.heldHotFolder) {
            EXPECT_EQ(form.heldHotFolderText(), "/srv/eingang");
            // The user's word: the watch goes on, is saved and the note goes.
            form.setAutoWatchHotFolder(true);
            // Switching the watch on is the confirmation. It starts the held folder, which did not
            // have to be chosen again.
            EXPECT_EQ(watched, QStringList{"/srv/eingang"});
            EXPECT_TRUE(storedSettings(next.path()).autoWatchHotFolder);
            EXPECT_FALSE(form.hasHeldHotFolder());
            form.setAutoWatchHotFolder(false);
        }
        // Back to the test's own library for the next case, once the new library's vectors are
        // loaded (a switch is refused while they load).
        ASSERT_TRUE(settle([&] { return form.canChangeDataDirectory(); }));
        // The new library is a local of this round and goes at its end, so the state has to leave
        // that folder first.
        runTask(form.switchDataDirectory(lib.path()));
        ASSERT_EQ(state.settings().dataDirectoryPath, lib.path());
        // Going back loads vectors as well, and the next round's switch would be refused while
        // that runs.
        ASSERT_TRUE(settle([&] { return !state.isIndexingVectors(); }));
    }
}

// The kinds of work that block a change of folder are tried one by one, then two jobs at once, and
// last the switch itself.
TEST_F(SettingsForm, NoDirectoryChangeWhileAJobRuns)
{
    TempLibrary next;
    QSignalSpy rules(&form, &SettingsViewModel::rulesChanged);
    // Turns a job on, checks that the switch is refused and leaves the folder unchanged, then
    // turns the job off and checks that a change is possible again.
    const auto tries = [&](const std::function<void(bool)> &job) {
        job(true);
        EXPECT_FALSE(form.canChangeDataDirectory());
        runTask(form.switchDataDirectory(next.path()));
        EXPECT_EQ(state.settings().dataDirectoryPath, lib.path());
        job(false);
        EXPECT_TRUE(form.canChangeDataDirectory());
    };
    tries([&](bool on) { on ? state.beginLibraryJob() : state.endLibraryJob(); });
    tries([&](bool on) { state.setIsIndexingVectors(on); });
    tries([&](bool on) { state.setIsImporting(on); });
    // Three jobs, each going on and off, make six changes. More signals are allowed; fewer would
    // leave a button in its old state.
    EXPECT_GE(rules.count(), 6);

    // Two jobs: the change waits for both.
    state.beginLibraryJob();
    state.beginLibraryJob();
    state.endLibraryJob();
    // Jobs are counted, not just flagged: two begun and one ended leaves one, which still blocks.
    EXPECT_FALSE(form.canChangeDataDirectory());
    state.endLibraryJob();
    EXPECT_TRUE(form.canChangeDataDirectory());

    // The switch itself is such a job, for this form and any other.
    SettingsViewModel other;
    // A second form on the same state. It can know of the switch only through the state, not
    // through the first form.
    other.setAppState(&state);
    bool sawGuard = false;
    // The settings change while the switch is still running, so this is a moment to look at the
    // other form. Once the value is true it stays true, whatever later signals find.
    QObject::connect(&state, &AppState::settingsChanged, &form,
                     [&] { sawGuard = sawGuard || !other.canChangeDataDirectory(); });
    runTask(form.switchDataDirectory(next.path()));
    EXPECT_TRUE(sawGuard);
    EXPECT_EQ(state.settings().dataDirectoryPath, next.path());
    // The switch has to end its own job, or every later change would be refused.
    EXPECT_FALSE(state.isLibraryJobRunning());
}

TEST_F(SettingsForm, RefusesAHotFolderThatOverlapsTheDataDirectory)
{
    TempLibrary elsewhere;
    // Created on disk, so that this case refers to a folder that really exists.
    QDir().mkpath(lib.file("data/inbox"));
    struct Case {
        const char *name;
        QString folder;
        bool taken;
    };
    // The parent is refused as well, because the library lies inside it. The path ending in
    // "/data/.." names the library itself, so comparing the strings would not be enough. The
    // accepted folder has to come last, since the loop expects no hot folder to be set in the rows
    // before it.
    const Case cases[] = {
        {"the data directory", lib.path(), false},
        {"inside it", lib.file("data/inbox"), false},
        {"containing it", QFileInfo(lib.path()).absolutePath(), false},
        {"the same, spelt with a trailing part", lib.path() + "/data/..", false},
        {"elsewhere", elsewhere.path(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.setStatusMessage("Bereit");
        // Cleared for each row, so that a watch belongs to the row that started it.
        watched.clear();
        EXPECT_EQ(form.chooseHotFolder(QUrl::fromLocalFile(c.folder)), c.taken);
        EXPECT_EQ(state.settings().hotFolderPath.has_value(), c.taken);
        EXPECT_EQ(watched.isEmpty(), !c.taken);
        if (!c.taken) {
            EXPECT_TRUE(state.statusMessage().startsWith("Hot-Folder abgelehnt: "))
                << state.statusMessage().toStdString();
        }
    }
    EXPECT_EQ(state.settings().hotFolderPath, elsewhere.path());
    EXPECT_TRUE(state.settings().autoWatchHotFolder);
    // Read back from disk: accepting a folder saves both the path and the watch.
    EXPECT_EQ(storedSettings(lib.path()).hotFolderPath, elsewhere.path());
    EXPECT_TRUE(storedSettings(lib.path()).autoWatchHotFolder);
    EXPECT_TRUE(form.revealHotFolder());
    // The file manager gets a file URL and not a plain path.
    EXPECT_EQ(revealed, QStringList{QUrl::fromLocalFile(elsewhere.path()).toString()});
    EXPECT_FALSE(form.chooseHotFolder(QUrl())) << "a cancelled chooser changes nothing";
}

TEST_F(SettingsForm, EveryWatchedSettingIsSavedWhenItChanges)
{
    form.setWriteExifInPlace(true);
    EXPECT_TRUE(storedSettings(lib.path()).writeExifInPlace);
    // The index stands for an edge length: 2 is 1024 here, and the regeneration test below uses 1
    // for 800.
    form.setMaxThumbnailDimensionIndex(2);
    EXPECT_EQ(storedSettings(lib.path()).maxThumbnailDimension, 1024);
    EXPECT_EQ(form.maxThumbnailDimensionIndex(), 2);
    form.setAutoRunOCR(false);
    form.setAutoRunAutoTagging(false);
    EXPECT_FALSE(storedSettings(lib.path()).autoRunOCR);
    EXPECT_FALSE(storedSettings(lib.path()).autoRunAutoTagging);

    // The watch without a folder: saved, and nothing to watch.
    stops = 0;
    // With no folder set, the wish is still stored as true, while the watcher is told to stop and
    // not to start.
    form.setAutoWatchHotFolder(true);
    EXPECT_TRUE(storedSettings(lib.path()).autoWatchHotFolder);
    EXPECT_GE(stops, 1);
    EXPECT_TRUE(watched.isEmpty());
    EXPECT_EQ(form.hotFolderText(), "Kein Ordner festgelegt");

    // A change made elsewhere is saved by the form all the same.
    AppSettings edited = state.settings();
    // Goes past the form's setters, so the save has to hang on the state's change of settings.
    // Saving in the setters alone would miss this one.
    edited.writeExifInPlace = false;
    state.setSettings(edited);
    EXPECT_FALSE(storedSettings(lib.path()).writeExifInPlace);
}

TEST_F(SettingsForm, AWindowRefusedByTheLibraryLockWritesNoSettings)
{
    // This first change is saved and gives the file a known content to compare with later.
    form.setAutoRunOCR(false);
    QFile file(AppSettings::settingsFileURL(lib.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Takes the lock as another window would and holds it until the test ends. initializeApp below
    // then cannot get it and leaves the database closed.
    const LibraryLock otherWindow(lib.path());
    ASSERT_EQ(otherWindow.state(), LibraryLock::State::held);
    runTask(state.initializeApp());
    ASSERT_FALSE(state.isDatabaseOpen());
    // The change takes effect in memory but must not reach the file, which belongs to the window
    // holding the lock.
    form.setWriteExifInPlace(true);
    EXPECT_TRUE(state.settings().writeExifInPlace) << "kept for this window";
    EXPECT_EQ(state.statusMessage(),
              "Einstellungen nicht gespeichert: Die Mediathek ist bereits in einem anderen Fenster geöffnet.");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(SettingsForm, BackupNamesAndTheListingRule)
{
    // Month 3, hour 9 and second 5 are padded to two digits, so names of the same length sort by
    // time.
    EXPECT_EQ(backups::fileName(QDateTime(QDate(2025, 3, 14), QTime(9, 30, 5))), "orvalis_backup_20250314_093005.db");

    const QString folder = lib.file("backups");
    // Each file's time is this base plus its minutes, which sets the order without waiting between
    // writes.
    const QDateTime base(QDate(2025, 1, 1), QTime(12, 0));
    const struct {
        const char *name;
        // The four accepted files have the minutes 30, 10, 5 and 0. The others, with 40 to 70, are
        // newer, so one let in by mistake would stand at the front of the list.
        int minutes;
    } entries[] = {{"old.db", 0},      {"newest.db", 30}, {"middle.db", 10},   {"upper.DB", 40},
                   {".hidden.db", 50}, {"notes.txt", 60}, {"copy.db.bak", 70}, {"a.tar.db", 5}};
    for (const auto &entry : entries) {
        writeBytes(folder + "/" + entry.name, "x");
        setModified(folder + "/" + entry.name, base.addSecs(entry.minutes * 60));
    }
    // A folder whose name ends in .db, which must not be listed as a backup.
    QDir().mkpath(folder + "/folder.db");
    const auto listed = backups::list(folder);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed,
              (QStringList{folder + "/newest.db", folder + "/middle.db", folder + "/a.tar.db", folder + "/old.db"}));
    // A missing folder gives no list at all, which differs from an empty list. The form relies on
    // that difference below.
    EXPECT_FALSE(backups::list(lib.file("nirgends")));

    // Six and more: the four newest are shown, all stay on disk.
    writeBytes(folder + "/other.db", "x");
    // One minute before the base, which makes it the oldest file.
    setModified(folder + "/other.db", base.addSecs(-60));
    form.loadExistingBackups();
    // The four from above and other.db make five. The model shows four of them, and other.db is
    // the one left out.
    EXPECT_EQ(form.existingBackups().size(), 5);
    EXPECT_EQ(form.shownBackups()->rowCount(), 4);
    EXPECT_EQ(form.shownBackups()->data(form.shownBackups()->index(0), BackupListModel::FileNameRole).toString(),
              "newest.db");
    EXPECT_FALSE(
        form.shownBackups()->data(form.shownBackups()->index(0), BackupListModel::SizeTextRole).toString().isEmpty());

    // A folder that cannot be listed leaves the list as it was.
    QDir(folder).removeRecursively();
    // The folder is gone, so the listing fails, and the form keeps its five entries instead of
    // showing none.
    form.loadExistingBackups();
    EXPECT_EQ(form.existingBackups().size(), 5);
}

TEST_F(SettingsForm, ABackupIsMadeListedAndReported)
{
    add(QStringLiteral("a.jpg"));
    ASSERT_TRUE(form.canBackup());
    QList<bool> busy;
    // Records each change of the flag. One run has to give exactly true and then false, so the
    // button is released again.
    QObject::connect(&form, &SettingsViewModel::isBackingUpChanged, &form, [&] { busy.append(form.isBackingUp()); });
    runTask(form.backUp());
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    ASSERT_EQ(form.existingBackups().size(), 1);
    const QString made = form.existingBackups().first();
    EXPECT_TRUE(QFileInfo(made).fileName().startsWith("orvalis_backup_"));
    EXPECT_EQ(form.backupStatusMessage(), "Backup erfolgreich erstellt: " + QFileInfo(made).fileName());
    EXPECT_EQ(state.statusMessage(), "Backup erfolgreich gespeichert");
    // Opens the copy as a database and counts its one image, which shows that the backup is usable
    // and not merely present.
    DatabaseService copy;
    copy.open(made);
    EXPECT_EQ(copy.countImages(SearchFilter()), 1);
    copy.close();

    // A backups "folder" that is a file: the store's failure, the list and the status line kept.
    TempLibrary blocked;
    // A file with the name of the backups folder, so the folder cannot be created there.
    writeBytes(blocked.file("backups"), "no folder");
    AppSettings settings = state.settings();
    // Only the path in the settings changes. The database that is open remains the test library's,
    // so what fails is writing the copy.
    settings.dataDirectoryPath = blocked.path();
    state.setSettings(settings);
    runTask(form.backUp());
    EXPECT_TRUE(form.backupStatusMessage().value_or("").startsWith("Backup-Fehler: Backup fehlgeschlagen: "))
        << form.backupStatusMessageText().toStdString();
    EXPECT_EQ(form.existingBackups(), QStringList{made});
    // Still the text of the first backup: a failure is reported in the form's own message only.
    EXPECT_EQ(state.statusMessage(), "Backup erfolgreich gespeichert");

    // Closed database: no backup starts.
    state.setIsDatabaseOpen(false);
    // The form follows the state's flag. A run that is asked for anyway ends at once and leaves
    // the last message alone.
    EXPECT_FALSE(form.canBackup());
    const auto before = form.backupStatusMessage();
    runTask(form.backUp());
    EXPECT_EQ(form.backupStatusMessage(), before);
}

TEST_F(SettingsForm, RegenerationKeepsTheThumbnailOfAnUnreadableOriginalAndCountsIt)
{
    const ImageRecord good = addPhoto(QStringLiteral("good.jpg"), 1200, 900);
    const ImageRecord bad = addPhoto(QStringLiteral("bad.jpg"), 1200, 900);
    // Makes both thumbnails from intact originals first, so that there is something to keep when
    // one original can no longer be read.
    for (const ImageRecord &r : {good, bad})
        ASSERT_FALSE(ThumbnailService::shared().loadThumbnail(r, lib.path(), 512).isNull());
    // The bytes from before the run; the comparison at the end shows that the failed image's
    // thumbnail was not touched.
    const QByteArray badThumbnail = fileBytes(thumbnailPath(bad));
    writeBytes(mediaPath(bad), "no longer an image");
    // Loads both images into the state, which gives the run its total of 2.
    runTask(state.reloadFirstPage());
    ASSERT_EQ(state.images().size(), 2);
    form.setMaxThumbnailDimensionIndex(1);

    // Collects the count at each change during the run. The last value must be 2, so the failed
    // image moves the progress on too.
    QList<qint64> shownCounts;
    QObject::connect(&form, &SettingsViewModel::regenerationChanged, &form, [&] {
        if (form.isRegenerating())
            shownCounts.append(form.progressCount());
    });
    ASSERT_TRUE(form.canRegenerate());
    // The call returns a running task, and the form already shows 0 of 2 before the test waits for
    // it. The checks in between therefore see the form at work.
    auto running = form.regenerateThumbnails();
    EXPECT_TRUE(form.isRegenerating());
    EXPECT_FALSE(form.canRegenerate()) << "one run at a time";
    EXPECT_EQ(form.regenerateButtonText(), "Erstelle HD-Thumbnails (0/2)...");
    runTask(std::move(running));

    EXPECT_FALSE(form.isRegenerating());
    EXPECT_EQ(form.progressCount(), 2);
    EXPECT_EQ(shownCounts.last(), 2);
    EXPECT_EQ(state.statusMessage(), "1 von 2 Thumbnails in HD neu erstellt, 1 fehlgeschlagen");
    // Index 1 means a longest edge of 800, and 1200 x 900 scaled to that is 800 x 600.
    EXPECT_EQ(QImageReader(thumbnailPath(good)).size(), QSize(800, 600));
    EXPECT_EQ(fileBytes(thumbnailPath(bad)), badThumbnail);

    // All made: the plain success text.
    writePhoto(mediaPath(bad), 1200, 900, Qt::red);
    // The second original is a picture again, so both succeed, and the text drops the part about
    // failures.
    runTask(form.regenerateThumbnails());
    EXPECT_EQ(state.statusMessage(), "2 Thumbnails erfolgreich in HD neu erstellt");

    form.clearThumbnailCache();
    EXPECT_EQ(state.statusMessage(), "Thumbnail-Cache geleert");
}

// Each row sets the whole situation and then compares six rules. Apart from the first and the
// closed database, a row changes one condition, so a wrong result points to the rule that reads
// it.
TEST_F(SettingsForm, DisableRules)
{
    placeModelFiles(lib.file("models"));
    form.checkModelStatus();
    ASSERT_TRUE(form.isModelInstalled());
    const ImageRecord one = add(QStringLiteral("a.jpg"));

    struct Case {
        const char *name;
        // The seven inputs: database open, index job running, index loaded, model installed,
        // records loaded, library job running, import running.
        bool open, indexing, ready, model, loaded, job, importing;
        // The six expected answers, in the order in which the loop checks them.
        bool change, backup, regenerate, missing, tag, orientation;
    };
    // In these rows, changing the folder depends only on running work and is possible with a
    // closed database. The other five need it open. Tagging also needs the model and the loaded
    // index, missing embeddings need the model and no index job, and regeneration needs loaded
    // records.
    const Case cases[] = {
        // name                      open   idx    ready  model  loaded job   import  change backup regen  miss   tag    orient
        {"all idle and ready", true, false, true, true, true, false, false, true, true, true, true, true, true},
        {"database closed", false, false, true, true, true, false, false, true, false, false, false, false, false},
        {"index job running", true, true, true, true, true, false, false, false, true, true, false, true, false},
        {"index not loaded", true, false, false, true, true, false, false, true, true, true, true, false, true},
        {"model not installed", true, false, true, false, true, false, false, true, true, true, false, false, true},
        {"no loaded records", true, false, true, true, false, false, false, true, true, false, true, true, true},
        {"a library job elsewhere", true, false, true, true, true, true, false, false, true, true, true, true, true},
        {"an import running", true, false, true, true, true, false, true, false, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every input is set in each round, so nothing is left over from the row before.
        state.setIsDatabaseOpen(c.open);
        state.setIsIndexingVectors(c.indexing);
        state.setIsVectorEngineReady(c.ready);
        if (!c.model)
            QDir(lib.file("models")).removeRecursively();
        else
            placeModelFiles(lib.file("models"));
        // Whether the model is installed is read from disk, so the form has to look again after
        // the files have come or gone.
        form.checkModelStatus();
        state.setImages(c.loaded ? QList<ImageRecord>{one} : QList<ImageRecord>{});
        if (c.job)
            state.beginLibraryJob();
        state.setIsImporting(c.importing);

        EXPECT_EQ(form.canChangeDataDirectory(), c.change);
        EXPECT_EQ(form.canBackup(), c.backup);
        EXPECT_EQ(form.canRegenerate(), c.regenerate);
        EXPECT_EQ(form.canIndexMissing(), c.missing);
        EXPECT_EQ(form.canAutoTag(), c.tag);
        EXPECT_EQ(form.canRepairOrientation(), c.orientation);

        // Jobs are counted, so one left open would block the folder change in every later row.
        if (c.job)
            state.endLibraryJob();
    }

    // A refused start does nothing at all: the closed database reports no success.
    state.setIsDatabaseOpen(false);
    // Called although the button would be disabled. The method has to check the rule itself, and
    // leaves no status text behind.
    runTask(form.indexMissingEmbeddings());
    EXPECT_FALSE(form.missingEmbeddingStatusText());
    EXPECT_FALSE(form.isIndexingMissing());
}

TEST_F(SettingsForm, MissingEmbeddingsThatCannotBeComputedAreNotReportedAsDone)
{
    // The weights are a hole, so no vector can be made.
    placeModelFiles(lib.file("models"));
    // The files have the right names and size, so the model counts as installed and the job may
    // start. It fails only when it needs a vector.
    form.checkModelStatus();
    addPhoto(QStringLiteral("a.jpg"));
    addPhoto(QStringLiteral("b.jpg"));
    QList<QString> labels;
    // Collects the button's text at each change, from the start of the job to its end.
    QObject::connect(&form, &SettingsViewModel::missingJobChanged, &form,
                     [&] { labels.append(form.missingButtonText()); });
    runTask(form.indexMissingEmbeddings());
    // The text appears before the missing images have been counted, so the total is still 0.
    EXPECT_EQ(labels.first(), "Berechne Einbettungen (0/0)...");
    // The count moves on for images that failed as well, so it reaches 2 of 2 without a single
    // vector. The status text has to tell the difference, and the badge still says 2.
    EXPECT_TRUE(labels.contains("Berechne Einbettungen (2/2)..."));
    EXPECT_EQ(form.missingEmbeddingStatusText(), "Keine der fehlenden Einbettungen konnte berechnet werden.");
    EXPECT_EQ(form.missingBadgeText(), "2 ohne Einbettung");
    EXPECT_FALSE(form.isIndexingMissing());
}

TEST_F(SettingsForm, ModelDownloadAgainstALocalServerLoadsTheIndexOnce)
{
    FileServer server;
    ModelDownloadService service;
    // Set before the first download, so that the requests go to the local server.
    service.setBaseUrlForTesting(server.baseUrl());
    form.setDownloadServiceForTesting(&service);
    SettingsViewModel other;
    // Both forms share one service, so each of them hears of the end of a download that only one
    // of them started.
    other.setDownloadServiceForTesting(&service);
    other.setAppState(&state);
    // Records the status texts from here on. The list must still be empty after the failure and
    // hold the loading text once after the success.
    const auto texts = recordStatusTexts();

    // A failure: the service's text, the model still missing, the status line untouched.
    server.answer("config.json", {404, "not here", FileServer::Mode::full});
    runTask(form.downloadModel());
    EXPECT_FALSE(form.isModelInstalled());
    EXPECT_EQ(service.errorMessageText(), "Server antwortete mit HTTP 404 für config.json");
    EXPECT_TRUE(texts->isEmpty());

    // A success; the weights are there already at their size.
    server.answer("config.json", {200, "{}", FileServer::Mode::full});
    const QString weights = lib.file("models/siglip2-so400m-patch16-naflex/model.safetensors");
    QFile file(weights);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A weights file of the expected length is taken as already downloaded, so the local server
    // does not have to send one.
    ASSERT_TRUE(file.resize(ModelDownloadService::requiredFiles.back().expectedBytes));
    file.close();
    runTask(form.downloadModel());
    // The end of the download starts loading the index, which goes on after downloadModel has
    // returned.
    ASSERT_TRUE(settle([&] { return !state.isIndexingVectors(); }));
    drainPendingTasks();
    EXPECT_TRUE(form.isModelInstalled());
    EXPECT_TRUE(other.isModelInstalled()) << "the other form follows the end of the download";
    EXPECT_FALSE(form.installedModelSize().value_or("").isEmpty());
    EXPECT_TRUE(texts->contains("SigLIP-2 Modell erfolgreich heruntergeladen"));
    // Two forms learn of the new model, but the index must be loaded once, not once for each form.
    EXPECT_EQ(texts->count("Lade KI-Embeddings in den Suchindex..."), 1) << texts->join('\n').toStdString();
    EXPECT_TRUE(state.isVectorEngineReady());
    EXPECT_EQ(form.downloadPercentText(), "100%");
    EXPECT_TRUE(form.revealModelFolder());
    EXPECT_EQ(revealed, QStringList{QUrl::fromLocalFile(lib.file("models/siglip2-so400m-patch16-naflex")).toString()});
}
