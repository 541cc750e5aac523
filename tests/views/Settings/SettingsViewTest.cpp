// The settings form on screen: what its sections show, driven through the view model, and a
// picture of each section kept under build/artifacts.

#include "services/update/UpdateController.hpp"
#include "views/Settings/SettingsViewModel.hpp"
#include "views/Update/UpdateSettingsViewModel.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/QuickItems.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Puts the settings form from its QML into a window over the library's state and checks what the
// items, found by name, show. SetUp passes the state in and takes the view model back out of the
// view. Tests change the state, that view model or an update service, then read the items' text,
// visibility and enabled flags. The photograph helper relies on the window SetUp has shown.
// TearDown drops the view before it lets the remaining tasks finish.
class SettingsScreen : public JobsLibrary {
protected:
    void SetUp() override
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl("qrc:/Orvalis/views/Settings/SettingsView.qml"));
        // The URL is a bundled resource, so the component loads without waiting and can be checked
        // at once.
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The state goes in as an initial property, so bindings already find it while the view is
        // being created. A root that is no QQuickItem casts to null and fails the next check.
        view.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}})));
        ASSERT_TRUE(view) << component.errorString().toStdString();
        window.resize(680, 560);
        // This sets only the visual parent; the view still belongs to the unique_ptr.
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(680, 560));
        window.show();
        // Later steps send keys to the window and grab its picture, so they wait until it is on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        form = view->property("viewModel").value<SettingsViewModel *>();
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override
    {
        view.reset();
        drainPendingTasks();
        // QSettings outlives the test, so a feed URL or launch switch stored by one test would be
        // the starting value of the next.
        QSettings().remove(UpdateService::feedURLKey);
        QSettings().remove(UpdateService::checkAtLaunchKey);
    }

    QQuickItem *item(const char *name) const { return findItem(view.get(), QString::fromLatin1(name)); }
    // Visibility includes the ancestors', so an item in a hidden box counts as hidden. An item
    // that does not exist counts as not shown too.
    bool shown(const char *name) const { return item(name) && item(name)->isVisible(); }
    QString text(const char *name) const { return item(name) ? item(name)->property("text").toString() : QString(); }
    bool enabled(const char *name) const { return item(name) && item(name)->isEnabled(); }

    // Scrolls the section to the top and saves a picture of the window.
    void photograph(const char *section)
    {
        QQuickItem *target = item(section);
        // A failed ASSERT leaves only this helper, so a caller's loop goes on with the next
        // section.
        ASSERT_NE(target, nullptr) << section;
        auto *flickable = findFlickable(item("settingsScroller"));
        ASSERT_NE(flickable, nullptr);
        // Mapping to the content item gives a position that does not depend on how far the form is
        // scrolled now.
        const qreal top = target->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF()).y();
        // The range ends at zero when the content is shorter than the view. With content 1400 high
        // in a view of 560 the limit is 840: a section at 1000 scrolls to 840, one at 3 to 0.
        const qreal maxY = std::max<qreal>(0, flickable->property("contentHeight").toReal() - flickable->height());
        flickable->setProperty("contentY", std::min(std::max<qreal>(0, top - 8), maxY));
        // Lets the scroll take effect before the window is grabbed.
        QCoreApplication::processEvents();
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/settings-%1.png").arg(section)));
    }
    // The keys go to the window, so the field that should receive them must have active focus
    // first.
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(&window, *c);
    }
    // Searches depth first, starting with the root itself. Matching by class name needs no private
    // Qt header and accepts subclasses as well. A null root gives null, which the caller's check
    // reports.
    static QQuickItem *findFlickable(QQuickItem *root)
    {
        if (!root)
            return nullptr;
        if (root->inherits("QQuickFlickable"))
            return root;
        for (QQuickItem *child : root->childItems())
            if (QQuickItem *found = findFlickable(child))
                return found;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the view goes before the window and the engine
    // even if a test ends early.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    SettingsViewModel *form = nullptr;
};

}  // namespace

TEST_F(SettingsScreen, ShowsEachSectionAndKeepsAPictureOfIt)
{
    add(QStringLiteral("a.jpg"));
    runTask(state.reloadFirstPage());
    // The content is no database, yet the list below appears.
    writeFile(lib.file("backups/orvalis_backup_20250314_093005.db"), "copy");
    form->loadExistingBackups();
    // The screen's own count on appearing must land before the one set here.
    drainPendingTasks();
    state.setMissingEmbeddingsCount(12);
    QCoreApplication::processEvents();

    EXPECT_EQ(text("dataDirectoryText"), lib.path());
    // Plain text shows a path literally, even if a folder name looks like markup.
    EXPECT_EQ(item("dataDirectoryText")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(text("databaseFileText"), "orvalis.db");
    EXPECT_TRUE(enabled("changeDataDirectoryButton"));
    EXPECT_TRUE(enabled("backupButton"));
    EXPECT_TRUE(shown("backupList"));
    EXPECT_EQ(text("hotFolderText"), "Kein Ordner festgelegt");
    EXPECT_FALSE(shown("revealHotFolderButton"));
    EXPECT_FALSE(shown("heldHotFolderNote"));
    EXPECT_EQ(item("thumbnailPicker")->property("currentIndex").toInt(), 0);
    EXPECT_EQ(text("modelStatusTitle"), "SigLIP-2 KI-Modell nicht installiert");
    EXPECT_TRUE(shown("downloadButton"));
    EXPECT_FALSE(shown("downloadProgressBox"));
    EXPECT_FALSE(shown("downloadErrorRow"));
    EXPECT_EQ(text("missingBadgeText"), "12 ohne Einbettung");
    // Twelve images are waiting, but without an installed model the button stays off.
    EXPECT_FALSE(enabled("missingEmbeddingsButton")) << "no model";
    EXPECT_FALSE(enabled("autoTagButton"));
    EXPECT_TRUE(enabled("orientationButton"));

    for (const char *section :
         {"storageSection", "backupSection", "hotFolderSection", "metadataSection", "thumbnailSection", "modelSection"})
        photograph(section);

    // The smallest window still shows the form, scrolled.
    window.resize(520, 400);
    // The view has no tie to the window's size, so it is resized by hand as well.
    view->setSize(QSizeF(520, 400));
    photograph("storageSection");

    // A job elsewhere holds the directory.
    state.beginLibraryJob();
    // The button follows the state at once; no event pass is needed in between.
    EXPECT_FALSE(enabled("changeDataDirectoryButton"));
    state.endLibraryJob();
    state.setIsDatabaseOpen(false);
    EXPECT_FALSE(enabled("backupButton"));
    EXPECT_FALSE(enabled("orientationButton"));
    state.setMissingEmbeddingsCount(0);
    EXPECT_EQ(text("missingBadgeText"), "Alle Bilder eingebettet");
}

TEST_F(SettingsScreen, UpdateSectionEditsTheFeedURLAndStartsNoWorkOfItsOwn)
{
    UpdateService service;
    // The URL is stored before the view model is attached, so the field starts with it and there
    // is nothing to apply.
    service.setFeedURLString("https://updates.example.org/appcast.json");
    UpdateController controller(service);
    auto *update = view->property("updateViewModel").value<UpdateSettingsViewModel *>();
    ASSERT_NE(update, nullptr);
    update->attach(controller);
    int beeps = 0;
    // Counts the beeps, so a refusal can be told from an accepted URL.
    update->setBeepForTesting([&] { ++beeps; });
    QCoreApplication::processEvents();

    EXPECT_EQ(text("installedVersionText"), controller.currentVersion() + " (Build " + controller.currentBuild() + ")");
    EXPECT_EQ(text("feedURLField"), "https://updates.example.org/appcast.json");
    EXPECT_FALSE(enabled("applyFeedURLButton"));
    EXPECT_FALSE(shown("updateCheckMessageText"));
    EXPECT_EQ(text("checkNowButton"), "Jetzt prüfen");
    photograph("updateSection");

    // Typed into the field: a refused scheme beeps and puts the stored URL back.
    QQuickItem *field = item("feedURLField");
    ASSERT_NE(field, nullptr);
    window.requestActivate();
    field->forceActiveFocus();
    // Selecting everything first makes the typed text replace the old URL instead of adding to it.
    QTest::keySequence(&window, QKeySequence::SelectAll);
    type("http://mirror.example.org/appcast.json");
    // The button asks only whether the text differs from the stored URL; the scheme is judged on
    // Return.
    EXPECT_TRUE(enabled("applyFeedURLButton"));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(text("feedURLField"), "https://updates.example.org/appcast.json");
    EXPECT_EQ(service.feedURLString(), "https://updates.example.org/appcast.json");

    QTest::keySequence(&window, QKeySequence::SelectAll);
    type(" https://mirror.example.org/appcast.json ");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    // The URL is stored without its outer spaces while the field keeps what was typed.
    EXPECT_EQ(service.feedURLString(), "https://mirror.example.org/appcast.json");
    EXPECT_EQ(text("feedURLField"), " https://mirror.example.org/appcast.json ");
    EXPECT_TRUE(enabled("applyFeedURLButton")) << "the field differs from the stored text by its spaces";

    // Emitting the signal directly works wherever the form is scrolled, unlike a mouse click.
    QMetaObject::invokeMethod(item("resetFeedURLButton"), "clicked");
    EXPECT_EQ(service.feedURLString(), UpdateService::defaultFeedURL());
    EXPECT_EQ(text("feedURLField"), UpdateService::defaultFeedURL());
    EXPECT_FALSE(enabled("applyFeedURLButton"));

    const bool checksAtLaunch = service.checksAtLaunch();
    // In Qt, toggle() changes the switch but does not emit toggled(), which is meant for user
    // input. The signal is therefore sent separately, after the change, so a handler finds the new
    // value.
    QMetaObject::invokeMethod(item("checksAtLaunchSwitch"), "toggle");
    QMetaObject::invokeMethod(item("checksAtLaunchSwitch"), "toggled");
    EXPECT_EQ(service.checksAtLaunch(), !checksAtLaunch);

    // Sets the running state directly, so the busy texts can be checked without starting a check.
    controller.setStateForTesting(
        UpdateController::State{.updateCheckMessage = QString("Suche nach Updates…"), .isCheckingForUpdates = true});
    EXPECT_TRUE(shown("updateCheckMessageText"));
    EXPECT_EQ(text("updateCheckMessageText"), "Suche nach Updates…");
    EXPECT_EQ(text("checkNowButton"), "Prüfe…");
    EXPECT_FALSE(enabled("checkNowButton"));
}
