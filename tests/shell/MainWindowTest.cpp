/*
 * Drives the main window with synthetic keys and clicks, then checks the items on screen against
 * the application state behind them. Items are looked up by their object names, so renaming one
 * breaks the tests that use it. State changes are mostly read back at once, while items that are
 * created or destroyed later are awaited with a polling wait. The two library tests also load real
 * folders through the state and share two helpers that wait for the notice and for the panes to
 * go. Several tests leave a screenshot in the artifacts folder.
 */
#include "ShellWindow.hpp"

#include "testing/RunTask.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QSignalSpy>

namespace orvalis::test {
namespace {

using MainWindow = ShellWindow;

TEST_F(MainWindow, OpensWithSidebarSectionsAndFooter)
{
    EXPECT_EQ(window->title(), "Orvalis AI");
    EXPECT_TRUE(window->isVisible());
    // GalleryLayoutTest takes 900 by 550 as its smallest window, so these bounds and that list of
    // sizes belong together.
    EXPECT_GE(window->minimumWidth(), 900);
    EXPECT_GE(window->minimumHeight(), 550);

    // Row names are built from the section titles, so a new section needs a row of its own here.
    // Other tests spell out "Papierkorb", "Importieren"-style titles are not assumed, and changing
    // a used title means changing those lookups too.
    for (AppSection section : AppSections::allCases) {
        const QString title = AppSections::title(section);
        EXPECT_NE(find("sectionRow:" + title), nullptr) << title.toStdString();
    }
    EXPECT_NE(find("galleryScreen"), nullptr);
    EXPECT_EQ(find("statusMessage")->property("text").toString(), "Bereit");
    // The property is converted to QColor, so colours are compared by value and not by how they
    // are written.
    EXPECT_EQ(find("statusDot")->property("color").value<QColor>(), QColor("#FF3B30"));
    EXPECT_NE(find("noSelection"), nullptr);
}

TEST_F(MainWindow, SidebarClickSwitchesSectionAndRunsTheSectionRules)
{
    click(find("sectionRow:Papierkorb"));
    EXPECT_EQ(state().currentSection(), AppSection::trash);
    EXPECT_TRUE(state().searchFilter().isTrashView);
    EXPECT_NE(find("galleryScreen"), nullptr);

    // A change by code runs the same rules and moves the list's selection.
    state().setCurrentSection(AppSection::map);
    QCoreApplication::processEvents();
    // The click above turned isTrashView on. Equality with a default filter proves that leaving
    // the trash by code clears it again.
    EXPECT_EQ(state().searchFilter(), SearchFilter());
    // The index counts from 0, so the map is the seventh entry. A section inserted before it
    // changes this number.
    EXPECT_EQ(find("sectionList")->property("currentIndex").toInt(), 6);
    EXPECT_NE(find("mapScreen"), nullptr);

    click(find("sectionRow:Einstellungen"));
    EXPECT_EQ(state().currentSection(), AppSection::settings);
}

TEST_F(MainWindow, TrashBadgeShowsOnlyACount)
{
    auto *badge = find("trashBadge");
    ASSERT_NE(badge, nullptr);
    // The badge item exists from the start and only its visibility follows the count, which is why
    // it can be looked up before anything is in the trash.
    EXPECT_FALSE(badge->isVisible());
    state().setTrashedCount(1);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->property("text").toString(), "1");
}

TEST_F(MainWindow, ShortcutSheetOpensFiltersAndCloses)
{
    QTest::keyClick(window, Qt::Key_Question, Qt::ControlModifier);
    EXPECT_TRUE(state().showKeyboardShortcutsSheet());
    // The state flag flips with the key press, but the sheet's objects may come later, so the
    // model is awaited before it is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QObject>("shortcutsModel") != nullptr; }));
    QObject *model = find<QObject>("shortcutsModel");
    EXPECT_EQ(model->property("itemCount").toInt(), 27);

    auto *field = find("shortcutSearchField");
    ASSERT_NE(field, nullptr);
    // Saving an image does not create directories, so the folder has to exist first. mkpath also
    // succeeds when it is already there.
    QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
    EXPECT_TRUE(window->grabWindow().save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/shortcut-sheet.png")));
    // Key events go to the window and end up at the item with focus. Without this line the letters
    // might not reach the search field.
    field->forceActiveFocus();
    for (char c : std::string("zoom"))
        QTest::keyClick(window, c);
    EXPECT_EQ(field->property("text").toString(), "zoom");
    // itemCount leaves the headings out while count includes them, so two matches under one
    // heading give 2 and 3.
    EXPECT_EQ(model->property("itemCount").toInt(), 2);
    EXPECT_EQ(model->property("count").toInt(), 3);  // one heading and its two rows
    EXPECT_TRUE(find("clearButton")->isVisible());

    click(find("clearButton"));
    EXPECT_EQ(model->property("itemCount").toInt(), 27);

    click(find("doneButton"));
    EXPECT_FALSE(state().showKeyboardShortcutsSheet());
    // Waiting until the old model is gone keeps the lookups for the fresh sheet from finding items
    // of the closed one. The pointers taken above must not be used after this.
    EXPECT_TRUE(QTest::qWaitFor([&] { return find<QObject>("shortcutsModel") == nullptr; }));

    // A fresh sheet starts with an empty search text; Escape dismisses it as well.
    state().setShowKeyboardShortcutsSheet(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("shortcutSearchField") != nullptr; }));
    EXPECT_EQ(find("shortcutSearchField")->property("text").toString(), "");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(state().showKeyboardShortcutsSheet());
}

TEST_F(MainWindow, MenuKeysSwitchSectionsAndTheResetKeyLeavesTheGalleryToItsToolbar)
{
    QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(state().currentSection(), AppSection::importer);
    EXPECT_NE(find("importScreen"), nullptr);

    // Outside the gallery this key switches to the gallery. Once there it resets the search, so
    // the same key press is tested twice with different results.
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(state().currentSection(), AppSection::gallery);

    // In the gallery the menu command is disabled and the toolbar's "Alle anzeigen" owns the
    // key: it fires (two enabled owners would fire neither) and empties the search.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("galleryToolbar") != nullptr; }));
    SearchFilter filter;
    filter.query = "wald";
    // A non-empty query is needed here, otherwise the wait below would succeed without the key
    // doing anything.
    state().setSearchFilter(filter);
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchFilter().query.isEmpty(); }));
}

TEST_F(MainWindow, SettingsKeyOpensTheSettingsWindow)
{
    // The settings window exists, hidden, before it is first opened, so the pointer can be taken
    // ahead of the key press.
    auto *settings = find<QQuickWindow>("settingsWindow");
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->isVisible());
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->title(), "Einstellungen");
    EXPECT_EQ(settings->size(), QSize(680, 560));
    EXPECT_GE(settings->minimumWidth(), 520);
    EXPECT_GE(settings->minimumHeight(), 400);

    // Closing it is no quit request.
    int asked = 0;
    // The handler counts requests and cancels them, so a wrongly triggered quit would show up in
    // the counter without ending the application.
    shell.delegate().setTerminateHandler([&] {
        ++asked;
        return TerminateReply::terminateCancel;
    });
    settings->close();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(asked, 0);
}

TEST_F(MainWindow, InspectorToggleHidesAndShowsThePane)
{
    auto *pane = find("inspectorPane");
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    click(find("inspectorToggle"));
    EXPECT_FALSE(pane->isVisible());
    click(find("inspectorToggle"));
    EXPECT_TRUE(pane->isVisible());
}

TEST_F(MainWindow, EveryQuitGoesThroughTheTerminationHook)
{
    int asked = 0;
    TerminateReply reply = TerminateReply::terminateCancel;
    // reply is captured by reference, so assigning it later changes the answer without installing
    // a new handler.
    shell.delegate().setTerminateHandler([&] {
        ++asked;
        return reply;
    });
    QSignalSpy terminating(&shell.delegate(), &ApplicationDelegate::willTerminate);

    window->close();
    EXPECT_EQ(asked, 1);
    // A cancelled close must leave the window open and send no willTerminate. The key then asks
    // again, taking the counter from 1 to 2.
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(terminating.count(), 0);

    // With the new answer the third request goes through: asked reaches 3, and willTerminate is
    // sent exactly once over the whole test.
    reply = TerminateReply::terminateNow;
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(terminating.count(), 1);
}

// The notice stands in the main area once it shows.
QQuickItem *shownNotice(QQuickWindow *window)
{
    QQuickItem *notice = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        // The lookup is repeated on each poll because the notice may not exist yet. A timeout
        // yields null, which the callers assert on.
        notice = findIn(window, QStringLiteral("libraryNotice"));
        return notice && notice->isVisible();
    });
    return shown ? notice : nullptr;
}

// The panes the notice replaces are deleted later, once the event loop comes round.
bool panesGone(QQuickWindow *window)
{
    // True only when all three panes are gone within the same poll. False means at least one was
    // still found when the wait ran out.
    return QTest::qWaitFor([&] {
        return !findIn(window, QStringLiteral("galleryScreen")) && !findIn(window, QStringLiteral("sectionList")) &&
               !findIn(window, QStringLiteral("inspectorPane"));
    });
}

TEST_F(MainWindow, ASecondWindowOnAnOpenLibrarySaysSoInPlaceOfThePanesAndOffersToQuit)
{
    TempLibrary base;
    const QString library = base.file(QStringLiteral("Orvalis"));
    AppState other;
    useLibrary(other, library);
    // The other state must open the folder first and stay alive, since the notice depends on the
    // library being in use when the window's state loads it.
    runTask(other.initializeApp());
    ASSERT_NE(find("galleryScreen"), nullptr);
    useLibrary(state(), library);
    runTask(state().initializeApp());

    ASSERT_NE(shownNotice(window), nullptr);
    EXPECT_EQ(find("libraryNoticeTitle")->property("text").toString(),
              "Die Mediathek ist bereits in einem anderen Fenster geöffnet.");
    EXPECT_EQ(find("libraryNoticePath")->property("text").toString(), library);
    // Changing the folder is not offered here, unlike in the moved-folder case, where this button
    // is shown and clicked.
    EXPECT_FALSE(find("libraryNoticeSettings")->isVisible());
    EXPECT_TRUE(panesGone(window)) << "no empty gallery, no sidebar, no inspector";
    // Normally this key opens the import section, so staying in the gallery shows that the command
    // is disabled.
    QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(state().currentSection(), AppSection::gallery) << "the import command is off";
    QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
    EXPECT_TRUE(window->grabWindow().save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/library-open-elsewhere.png")));

    shell.delegate().setTerminateHandler([] { return TerminateReply::terminateNow; });
    QSignalSpy terminating(&shell.delegate(), &ApplicationDelegate::willTerminate);
    click(find("libraryNoticeQuit"));
    EXPECT_EQ(terminating.count(), 1);
}

TEST_F(MainWindow, ALibraryFolderMovedAwaySaysWhatHappenedAndOffersTheSettings)
{
    TempLibrary base;
    const QString library = base.file(QStringLiteral("Orvalis"));
    useLibrary(state(), library);
    runTask(state().initializeApp());
    ASSERT_NE(find("galleryScreen"), nullptr);
    // Nothing is called on the state after the rename, so the notice has to appear by itself
    // within the wait below.
    ASSERT_TRUE(QDir().rename(library, library + QStringLiteral(" alt")));

    ASSERT_NE(shownNotice(window), nullptr);
    EXPECT_EQ(find("libraryNoticeTitle")->property("text").toString(),
              "Der Mediathek-Ordner wurde verschoben oder gelöscht.");
    // The notice names the path that was opened, not the folder's new name ending in " alt".
    EXPECT_EQ(find("libraryNoticePath")->property("text").toString(), library);
    EXPECT_TRUE(find("libraryNoticeAdvice")->property("text").toString().contains("„Ändern...“"));
    EXPECT_TRUE(panesGone(window));
    QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
    EXPECT_TRUE(window->grabWindow().save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/library-moved-away.png")));

    click(find("libraryNoticeSettings"));
    EXPECT_TRUE(find<QQuickWindow>("settingsWindow")->isVisible());
}

TEST_F(MainWindow, ScreenshotIsKeptAsArtifact)
{
    state().setStatusMessage("Mediathek geladen");
    state().setTrashedCount(3);
    QCoreApplication::processEvents();
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    // The window size is in device-independent pixels and the grabbed image in physical ones. At a
    // ratio of 2, a 900 by 550 window gives an image of 1800 by 1100.
    EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio());
    QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
    EXPECT_TRUE(image.save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/main-window.png")));
}

}  // namespace
}  // namespace orvalis::test
