// The shared library tile behind its commands interface: the menu's entries reach the screen's
// commands (submenu entries too), and the file actions report what goes wrong.

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/metadata/XMPService.hpp"
#include "views/Common/ThumbnailCellData.hpp"
#include "views/Common/TileCommands.hpp"

#include "testing/QuickItems.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/WaitUntil.hpp"
#include "testing/WarningRecorder.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvalis::test {

namespace {

// A screen's commands that show one record and note the marks they are asked for; the album
// entry and the file actions are the interface's own.
class ScreenCommands : public TileCommands {
public:
    // Any other id gives nothing, which is how a test asks for a record the screen does not show.
    std::optional<ImageRecord> cellRecord(int64_t id) const override
    {
        return id == record.id ? std::optional<ImageRecord>(record) : std::nullopt;
    }
    // Marks are noted as text such as "rating 7 3" and not written, so a test can compare the id
    // and the value in one string.
    void setRating(qint64 id, int rating) override { calls << QStringLiteral("rating %1 %2").arg(id).arg(rating); }
    void setColorLabel(qint64 id, const QString &label) override
    {
        calls << QStringLiteral("label %1 %2").arg(id).arg(label);
    }
    // The flag is signed: rejecting an image arrives as -1.
    void setPickFlag(qint64 id, int flag) override { calls << QStringLiteral("flag %1 %2").arg(id).arg(flag); }

    ImageRecord record;
    QStringList calls;
};

// The entry of a menu (or of its submenus) with this text.
QObject *menuEntry(QObject *menu, const QString &text)
{
    // The menu is a QML type, so its entries are reached by property and method name through the
    // meta-object system.
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
        // itemAt may leave the pointer null; such an index is passed over.
        if (!item)
            continue;
        // An entry's own text is tried before its submenu, so the search goes depth first in menu
        // order and the first match wins. Entries without a submenu give a null pointer below and
        // end the descent.
        if (item->property("text").toString() == text)
            return item;
        if (auto *sub = item->property("subMenu").value<QObject *>()) {
            if (QObject *found = menuEntry(sub, text))
                return found;
        }
    }
    return nullptr;
}

// Shows one tile in a real window, with ScreenCommands in place of a screen and a library holding
// one image and one manual album. The constructor cannot use ASSERT, so a tile that failed to load
// leaves cell null, and tests that use the tile check it first.
class ThumbnailTile : public StateLibrary {
protected:
    ThumbnailTile()
    {
        commands.record = add(QStringLiteral("a.jpg"));
        commands.setAppState(&state);
        const int64_t collection = state.database()->createCollection(QStringLiteral("Reisen"), std::nullopt, "blue");
        albumId = state.database()->createAlbum(collection, std::nullopt, QStringLiteral("Sommer"), std::nullopt,
                                                "blue", false, std::nullopt);
        // The album was written straight to the database; only after this reload does
        // manualAlbums(), read below for the tile's menu, include it.
        runTask(state.reloadCollectionsAndAlbums());

        // Qt takes the graphics API only before the first window is made, so this has to come
        // ahead of the QQuickView.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource.
        view->setInitialProperties({{"commands", QVariant::fromValue<QObject *>(&commands)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Common/ImageThumbnailCell.qml")));
        EXPECT_EQ(view->status(), QQuickView::Ready);
        cell = view->rootObject();
        if (!cell)
            return;
        cell->setProperty("image", thumbnailCellData(commands.record));
        cell->setProperty("albums", albumChoices(state.manualAlbums()));
        cell->setWidth(200);
        cell->setHeight(260);
        view->resize(420, 700);
        view->show();
        // Warnings from loading and showing the tile are dropped; typeErrors() then speaks only of
        // what a test did.
        recorder.clear();
    }
    ~ThumbnailTile() override
    {
        // The tile uses commands, so it goes first. Pending tasks are then finished while commands
        // and the state still exist.
        view.reset();
        drainPendingTasks();
    }

    // Opens the tile's menu as a right click does and gives it.
    QObject *openMenu()
    {
        // The point lies inside the 200 by 260 tile.
        QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
        QObject *menu = nullptr;
        // The menu opens some time after the click. Only one that reports itself opened is taken,
        // and if none does before the wait ends, null is returned for the caller to assert on.
        waitUntil([&] {
            for (QObject *child : cell->children()) {
                if (child->inherits("QQuickMenu") && child->property("opened").toBool())
                    menu = child;
            }
            return menu != nullptr;
        });
        return menu;
    }
    // Chooses an entry as a click on it does.
    static void choose(QObject *entry) { QMetaObject::invokeMethod(entry, "clicked"); }

    // Picks out script errors such as TypeError or ReferenceError by the word they share.
    QStringList typeErrors() const { return recorder.warnings().filter(QStringLiteral("Error")); }

    // Declared before the view, so it is already recording when the QML is loaded.
    WarningRecorder recorder;
    ScreenCommands commands;
    int64_t albumId = 0;
    std::unique_ptr<QQuickView> view;
    QQuickItem *cell = nullptr;
};

}  // namespace

TEST_F(ThumbnailTile, SubmenuEntriesReachTheCommands)
{
    ASSERT_TRUE(cell);
    const int64_t id = commands.record.id;
    struct Case {
        const char *entry;
        QString call;  // empty: the album entry, checked in the library
    };
    for (const Case &c :
         {Case{"3 Sterne", QStringLiteral("rating %1 3").arg(id)}, Case{"Rot", QStringLiteral("label %1 red").arg(id)},
          Case{"Abgelehnt / Reject (X)", QStringLiteral("flag %1 -1").arg(id)}, Case{"Sommer", QString()}}) {
        // Emptied for each case, so the list compared below holds this entry's call and nothing
        // else.
        commands.calls.clear();
        QObject *menu = openMenu();
        ASSERT_TRUE(menu) << c.entry;
        QObject *entry = menuEntry(menu, QString::fromUtf8(c.entry));
        ASSERT_TRUE(entry) << c.entry;
        choose(entry);
        // Adding to an album is not overridden in ScreenCommands, so no call is noted; the status
        // message and the album's count of 1 show that the link was really written.
        if (c.call.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] {
                return state.statusMessage() == QStringLiteral("Bild zum Album hinzugefügt");
            })) << state.statusMessage().toStdString();
            ASSERT_EQ(state.manualAlbums().size(), 1);
            EXPECT_EQ(state.manualAlbums().first().imageCount, 1);
        } else {
            EXPECT_TRUE(waitUntil([&] { return !commands.calls.isEmpty(); })) << c.entry;
            EXPECT_EQ(commands.calls, QStringList{c.call}) << c.entry;
        }
        // An entry can reach its command and still raise an error in its handler, so this is
        // checked apart from the call.
        EXPECT_TRUE(typeErrors().isEmpty()) << c.entry << ": " << typeErrors().join('\n').toStdString();
        // The menu goes once it has closed.
        EXPECT_TRUE(waitUntil([&] {
            for (QObject *child : cell->children()) {
                if (child->inherits("QQuickMenu"))
                    return false;
            }
            return true;
        })) << c.entry;
    }
}

TEST_F(ThumbnailTile, AFailedAlbumWriteIsReportedNotPraised)
{
    ASSERT_TRUE(cell);
    // A known text beforehand, so the message found afterwards must come from the failed write.
    state.setStatusMessage(QStringLiteral("Bereit"));
    // Closed only now, since the fixture needs the database to set up its album.
    state.database()->close();
    runTask(commands.addToAlbumTask(commands.record, albumId));
    EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Album-Fehler: ")))
        << state.statusMessage().toStdString();
}

TEST_F(ThumbnailTile, SidecarExportWritesThePacketOrReportsWhyNot)
{
    // A plain file where a folder is expected; a path below it cannot be created by anyone,
    // whatever the permissions.
    const QString blocker = lib.file(QStringLiteral("blocker"));
    writeFile(blocker, "a file, not a folder");
    // A folder that already bears the name of the target file.
    QDir().mkpath(lib.file(QStringLiteral("taken.xmp")));
    struct Case {
        const char *name;
        QString target;
        bool written;
    };
    for (const Case &c : {Case{"writable folder", lib.file(QStringLiteral("out/a.xmp")), true},
                          Case{"folder missing", lib.file(QStringLiteral("missing/deeper/a.xmp")), false},
                          Case{"parent is a file", blocker + QStringLiteral("/a.xmp"), false},
                          Case{"target is a folder", lib.file(QStringLiteral("taken.xmp")), false}}) {
        // Only the first case gets its folder. "missing/deeper" stays absent, so the export must
        // fail there and not create the path itself.
        if (c.written)
            QDir().mkpath(QFileInfo(c.target).absolutePath());
        state.setStatusMessage(QStringLiteral("Bereit"));
        // The export is done when the call returns, so the file and the message can be checked
        // without waiting.
        const bool ok = commands.exportSidecar(commands.record.id, QUrl::fromLocalFile(c.target));
        EXPECT_EQ(ok, c.written) << c.name;
        if (c.written) {
            QFile file(c.target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(QString::fromUtf8(file.readAll()), XMPService::shared().generateXMP(commands.record)) << c.name;
            // Success is silent: the message set before the export stays as it was.
            EXPECT_EQ(state.statusMessage(), QStringLiteral("Bereit")) << c.name;
        } else {
            EXPECT_TRUE(state.statusMessage().startsWith(QStringLiteral("Fehler beim Exportieren des XMP-Sidecars: ")))
                << c.name << ": " << state.statusMessage().toStdString();
            // The prefix alone would also pass the check above; a longer message proves that a
            // reason was added.
            EXPECT_GT(state.statusMessage().size(), QStringLiteral("Fehler beim Exportieren des XMP-Sidecars: ").size())
                << c.name << ": the reason follows";
        }
    }
    // A record the screen does not show writes nothing.
    EXPECT_FALSE(commands.exportSidecar(commands.record.id + 100, QUrl::fromLocalFile(lib.file("out/b.xmp"))));
    // The "out" folder exists since the first case above, so the unknown id is the only thing that
    // can have stopped this write.
    EXPECT_FALSE(QFileInfo::exists(lib.file("out/b.xmp")));
}

// The save dialog suggests the image's name as the file name, in the pictures folder, or in the
// home folder where the pictures folder does not exist (a fresh home).
TEST_F(ThumbnailTile, SidecarDialogSuggestsTheImagesNameInAFolderThatExists)
{
    ASSERT_TRUE(cell);
    // On Linux, QStandardPaths reads the pictures folder from this file, so writing it moves the
    // folder for the test.
    const QString userDirs =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/user-dirs.dirs");
    // A guard and not a last line, because a failing ASSERT leaves the test early and the file
    // would stay behind for others.
    const auto forget = qScopeGuard([&] { QFile::remove(userDirs); });
    struct Case {
        const char *name;
        bool picturesExist;
        QString start;
    };
    // A pictures folder of the test's own, named as the desktop names it.
    const QString pictures = lib.file(QStringLiteral("Bilder"));
    for (const Case &c :
         {Case{"pictures folder", true, pictures}, Case{"no pictures folder", false, QDir::homePath()}}) {
        if (c.picturesExist)
            QDir().mkpath(pictures);
        else
            QDir(pictures).removeRecursively();
        writeFile(userDirs, QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(pictures).toUtf8());
        // Holds in both cases: the path is taken from the file whether or not the folder exists,
        // so finding out that it is missing is left to the suggestion.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
        QObject *menu = openMenu();
        ASSERT_TRUE(menu);
        QObject *entry = menuEntry(menu, QStringLiteral("XMP-Sidecar exportieren…"));
        ASSERT_TRUE(entry);
        choose(entry);
        // The dialog is a widget window outside the tile's view, so it is looked for among the
        // application's top-level widgets. Hidden ones are skipped, as a closed dialog may still
        // exist.
        const auto shownDialog = [] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                    return dialog;
            return static_cast<QFileDialog *>(nullptr);
        };
        ASSERT_TRUE(waitUntil([&] { return shownDialog() != nullptr; })) << c.name;
        QFileDialog *files = shownDialog();
        const QUrl suggestion = commands.sidecarSuggestion(commands.record.id);
        // The image is a.jpg, so a.xmp is suggested: in Bilder in the first case, in the home
        // folder in the second.
        EXPECT_EQ(suggestion, QUrl::fromLocalFile(c.start + QStringLiteral("/a.xmp")))
            << c.name << ": " << suggestion.toString().toStdString();
        // The dialog itself is checked too, since a right suggestion is of no use if the dialog
        // opens elsewhere or with another name selected.
        EXPECT_EQ(files->directory().absolutePath(), c.start)
            << c.name << ": " << files->directory().absolutePath().toStdString();
        EXPECT_EQ(files->selectedFiles(), QStringList{suggestion.toLocalFile()})
            << c.name << ": " << files->selectedFiles().join(QLatin1Char(',')).toStdString();
        // Rejected so that nothing is exported; the wait keeps the next case from picking up this
        // dialog in place of its own.
        files->reject();
        ASSERT_TRUE(waitUntil([&] { return shownDialog() == nullptr; })) << c.name;
    }
    // The last case ran without the folder, so one found here would have been made by the
    // suggestion or the dialog.
    EXPECT_FALSE(QFileInfo::exists(pictures)) << "the dialog makes no folder";
}

}  // namespace orvalis::test
