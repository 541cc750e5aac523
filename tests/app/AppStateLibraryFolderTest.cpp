// A library folder that is moved, renamed or deleted while the state has it open.

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/import/FolderWatcherService.hpp"

#include "testing/RunTask.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::waitUntil;

namespace {

// The failed import and the failed save both end with this text, each behind its own prefix.
const QString kMoved = QStringLiteral("Der Mediathek-Ordner wurde verschoben oder gelöscht.");

// Every file below folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    // Hidden files count too, so a lock or settings file left in a folder shows up just as a photo
    // does. Sorting makes two lists comparable, since the iterator promises no order.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

int64_t rowsIn(const QString &database)
{
    // Uses a service of its own that lives for this call, and an empty filter so that every row
    // counts. Call it only after the state has closed the same file.
    DatabaseService db;
    db.open(database);
    return db.countImages(SearchFilter());
}

// A state on a library of one imported photo, at base/Bilder/Orvalis, watching a hot folder.
class MovedLibrary : public ::testing::Test {
protected:
    // The watcher callbacks must be in place before initializeApp, because that is where the watch
    // on the hot folder begins. The settings come before it as well, since they name the library
    // to open and switch the watch on.
    MovedLibrary()
    {
        QDir().mkpath(library);
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        EXPECT_TRUE(photo.save(firstPhoto, "JPEG"));
        // Both files get the same pixels, yet a later import of this one is expected to add a
        // second item.
        EXPECT_TRUE(photo.save(hotPhoto, "JPEG"));
        // watching holds the folder under watch and is empty after a stop, so a test reads the
        // watcher's condition from one string.
        state.setHotFolderWatcherForTesting(
            {[this](const QString &folder, FolderWatcherService::NewFilesHandler) { watching = folder; },
             [this] { watching.clear(); }});
        AppSettings settings = state.settings();
        settings.dataDirectoryPath = library;
        settings.hotFolderPath = hot.path();
        settings.autoWatchHotFolder = true;
        settings.writeExifInPlace = false;
        state.setSettings(settings);
        runTask(state.initializeApp());
        state.startUserImport({QUrl::fromLocalFile(firstPhoto)});
        // startUserImport is not awaited, so the constructor waits for its effect. Every test then
        // starts with one row and a watched hot folder.
        EXPECT_TRUE(waitUntil([&] { return state.totalImageCount() == 1; }));
        EXPECT_EQ(watching, hot.path());
    }
    // Lets background work end while the temporary folders still exist; they go only after this
    // body, with the members.
    ~MovedLibrary() override { test::waitForWorkers(); }

    // The declaration order matters: the paths below are computed from these folders, and state,
    // declared after them, is destroyed before they are.
    test::TempLibrary base, hot, source;
    const QString library = base.file(QStringLiteral("Bilder/Orvalis"));
    const QString firstPhoto = source.file(QStringLiteral("erstes.jpg"));
    const QString hotPhoto = hot.file(QStringLiteral("neu.jpg"));
    AppState state;
    QString watching;
};

// One way of losing the library. loseIt is a plain function pointer, so its lambdas cannot capture
// anything and receive both paths as arguments.
struct FolderLoss {
    const char *name;
    // Takes the library away; returns where it lies now (empty when it is gone).
    QString (*loseIt)(const QString &library, const QString &base);
    // Whether the folder's watch is given the time to report it before the import.
    bool waitForTheWatch;
};

class LibraryFolderLoss : public MovedLibrary, public ::testing::WithParamInterface<FolderLoss> {};

TEST_P(LibraryFolderLoss, StopsTheHotFolderAndEveryWriteAndNeverMakesTheOldFolderAgain)
{
    const QStringList before = filesBelow(library + QStringLiteral("/data"));
    // One import leaves two files below data. The list is kept to compare with the same folder
    // after the move.
    ASSERT_EQ(before.size(), 2) << before.join(", ").toStdString();
    const QString movedTo = GetParam().loseIt(library, base.path());
    ASSERT_FALSE(QFileInfo::exists(library));

    // Without this wait the import may run before the watch has reported anything, so it has to
    // notice the loss by itself.
    if (GetParam().waitForTheWatch) {
        ASSERT_TRUE(waitUntil([&] { return state.isLibraryUnavailable(); }));
    }
    // The hot folder's next report, as it arrives.
    runTask(state.importFiles({QUrl::fromLocalFile(hotPhoto)}));

    EXPECT_EQ(state.libraryUnavailability(),
              (LibraryUnavailability{LibraryUnavailability::Reason::movedAway, library}));
    EXPECT_TRUE(watching.isEmpty()) << "the hot folder is no longer watched";
    EXPECT_FALSE(state.isDatabaseOpen());
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Importfehler: ") + kMoved);
    // Saving is a second way in which the old folder could come back, so the check that it is
    // still absent follows both the import and the save.
    EXPECT_FALSE(state.saveSettings());
    EXPECT_EQ(state.statusMessage(), QStringLiteral("Einstellungen nicht gespeichert: ") + kMoved);
    EXPECT_FALSE(QFileInfo::exists(library)) << "the old folder is never made again";
    EXPECT_TRUE(QFileInfo::exists(hotPhoto)) << "the hot folder's file stays where it is";

    // The state's own flag is already false above, but the service may close later. The row count
    // below opens the same file and therefore waits for that.
    ASSERT_TRUE(waitUntil([&] { return !state.database()->isOpen(); }));
    // The deleted case returns an empty path and has nothing left to compare.
    if (!movedTo.isEmpty()) {
        EXPECT_EQ(filesBelow(movedTo + QStringLiteral("/data")), before) << "nothing written to the moved library";
        EXPECT_EQ(rowsIn(movedTo + QStringLiteral("/orvalis.db")), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LibraryFolderLoss,
                         ::testing::Values(FolderLoss{"Renamed",
                                                      [](const QString &library, const QString &) {
                                                          const QString moved = library + QStringLiteral(" alt");
                                                          EXPECT_TRUE(QDir().rename(library, moved));
                                                          return moved;
                                                      },
                                                      true},
                                           FolderLoss{"FolderAboveRenamedAndImportedAtOnce",
                                                      [](const QString &, const QString &base) {
                                                          // The library folder keeps its own name here; only
                                                          // its parent changes, so base/Bilder/Orvalis becomes
                                                          // base/Fotos/Orvalis.
                                                          EXPECT_TRUE(QDir().rename(base + QStringLiteral("/Bilder"),
                                                                                    base + QStringLiteral("/Fotos")));
                                                          return base + QStringLiteral("/Fotos/Orvalis");
                                                      },
                                                      false},
                                           FolderLoss{"Deleted",
                                                      [](const QString &library, const QString &) {
                                                          EXPECT_TRUE(QDir(library).removeRecursively());
                                                          return QString();
                                                      },
                                                      true}),
                         [](const ::testing::TestParamInfo<FolderLoss> &info) { return std::string(info.param.name); });

TEST_F(MovedLibrary, AnotherFolderPutAtTheOldPlaceIsNotTakenForTheLibrary)
{
    const QString moved = library + QStringLiteral(" alt");
    ASSERT_TRUE(QDir().rename(library, moved));
    // The old path exists again, so a check for mere existence would pass and the import would
    // fill the wrong folder. There is no wait for the watch either: the import has to tell the two
    // folders apart.
    ASSERT_TRUE(QDir().mkpath(library));
    runTask(state.importFiles({QUrl::fromLocalFile(hotPhoto)}));
    EXPECT_TRUE(state.isLibraryUnavailable());
    EXPECT_TRUE(filesBelow(library).isEmpty()) << filesBelow(library).join(", ").toStdString();
}

TEST_F(MovedLibrary, OpensAgainWhereItNowLies)
{
    const QString moved = library + QStringLiteral(" alt");
    ASSERT_TRUE(QDir().rename(library, moved));
    ASSERT_TRUE(waitUntil([&] { return state.isLibraryUnavailable(); }));

    // As the settings' "Ändern..." does it.
    runTask(state.switchDataDirectory(moved));
    EXPECT_FALSE(state.isLibraryUnavailable());
    EXPECT_TRUE(state.isDatabaseOpen());
    // The row of the constructor's import is found at the new place, without importing again.
    EXPECT_EQ(state.totalImageCount(), 1);
    runTask(state.importFiles({QUrl::fromLocalFile(hotPhoto)}));
    EXPECT_EQ(state.totalImageCount(), 2);
    // Two files from the first import and two from the second, all below the new path.
    EXPECT_EQ(filesBelow(moved + QStringLiteral("/data")).size(), 4);
    EXPECT_FALSE(QFileInfo::exists(library));

    // The lock moved with the folder: another window still finds it held.
    AppState other;
    // state still holds the library at this path, so a second AppState in the same process acts as
    // the other window and must be turned away.
    test::useLibrary(other, moved);
    runTask(other.initializeApp());
    EXPECT_EQ(other.libraryUnavailability(),
              (LibraryUnavailability{LibraryUnavailability::Reason::openElsewhere, moved}));
}

}  // namespace
