/*
 * Opens photos through the shell's state and checks which viewer window the manager then shows,
 * with what title, size, playlist and keyboard focus. The fixture starts the whole shell and
 * points its data directory at a temporary library, so the relative file names in the records
 * resolve there. The manager tracks one current window: a shown one is reused, a minimised one is
 * left alone and replaced, and a closed one is forgotten. Focus changes, loading and the
 * destruction of windows finish in the event loop, so the tests wait for them.
 */
#include "ShellWindow.hpp"

#include "testing/TempLibrary.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

namespace orvalis::test {
namespace {

class ViewerWindows : public ShellWindow {
protected:
    void SetUp() override
    {
        // The base loads the main window first. The settings are then copied, changed and set as a
        // whole, so the other values stay as they were.
        ShellWindow::SetUp();
        AppSettings settings = state().settings();
        settings.dataDirectoryPath = lib.path();
        state().setSettings(settings);
    }

    // Without a title the field stays unset, and the viewer names the window after the file:
    // data/b.jpg becomes "b".
    static ImageRecord record(int64_t id, const QString &filename, const QString &title = {})
    {
        ImageRecord r;
        r.id = id;
        r.filename = filename;
        if (!title.isEmpty())
            r.title = title;
        return r;
    }

    QQuickWindow *viewer() { return shell.viewers().window(); }

    // Computed at the time of the call from the main window's current frame and screen, so it
    // follows the main window if that moves.
    QRect expectedRect() const
    {
        return viewerWindowRect(window->frameGeometry(), window->screen()->availableGeometry());
    }

    TempLibrary lib;
};

TEST_F(ViewerWindows, OpensTheRecordSizedFromTheMainWindowAndTakesFocus)
{
    state().openViewerWindow(record(7, "data/imported/strand.jpg", "Am Strand"));
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(state().selectedImage()->id, 7);
    EXPECT_EQ(viewer()->title(), "Am Strand");
    EXPECT_EQ(viewer()->property("imageId").toLongLong(), 7);
    ASSERT_NE(shell.viewers().sheet(), nullptr);
    EXPECT_EQ(shell.viewers().sheet()->currentImageId(), 7);
    EXPECT_EQ(viewer()->geometry(), expectedRect());
    EXPECT_EQ(viewer()->minimumSize(), QSize(480, 360));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == viewer(); }));
    EXPECT_FALSE(shell.viewers().playlist().has_value());

    // A stored name that leaves the data directory is not opened.
    state().openViewerWindow(record(8, "../outside.jpg"));
    // The window is still reused and renamed; only the loading ends without a picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shell.viewers().sheet()->isLoading(); }));
    EXPECT_FALSE(shell.viewers().sheet()->hasPicture());
    EXPECT_EQ(viewer()->title(), "outside");
}

TEST_F(ViewerWindows, OpenKeyShowsTheSelectedPhotoOfTheLibrary)
{
    QDir().mkpath(lib.file("data/imported"));
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(lib.file("data/imported/see.png")));
    state().setImages({record(5, "data/imported/see.png", "See")});
    state().setSelectedImageIds({5});

    // Sent to the main window, where the selected record 5 decides what opens.
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(viewer()->title(), "See");
    auto *image = findIn(viewer(), "viewerImage");
    ASSERT_NE(image, nullptr);
    // The picture is loaded after the window opens, so its width is awaited; the height is then
    // known too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->property("pictureWidth").toInt() == 64; }));
    EXPECT_EQ(image->property("pictureHeight").toInt(), 48);

    // Menu keys act in the viewer window as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == viewer(); }));
    QTest::keyClick(viewer(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(state().currentSection(), AppSection::importer);
}

TEST_F(ViewerWindows, ReusesTheShownWindowAndEnlargesItOnlyWhenShrunk)
{
    state().openViewerWindow(record(1, "data/a.jpg"));
    QQuickWindow *first = viewer();
    ASSERT_NE(first, nullptr);
    // Large enough to be kept: the next record must leave both position and size alone. The 500 ×
    // 380 set further down counts as shrunk, although it is still above the minimum of 480 × 360.
    const QRect moved(30, 40, 700, 500);
    first->setGeometry(moved);

    const QList<ImageRecord> playlist{record(2, "data/b.jpg"), record(3, "data/c.jpg")};
    state().openViewerWindow(playlist[0], playlist);
    EXPECT_EQ(viewer(), first);
    EXPECT_EQ(first->title(), "b");
    EXPECT_EQ(first->geometry(), moved);
    ASSERT_TRUE(shell.viewers().playlist().has_value());
    EXPECT_EQ(shell.viewers().playlist()->size(), 2);

    first->setGeometry(QRect(30, 40, 500, 380));
    // Opened without a playlist this time, and the window returns to the size derived from the
    // main window.
    state().openViewerWindow(record(3, "data/c.jpg"));
    EXPECT_EQ(viewer(), first);
    EXPECT_EQ(first->geometry(), expectedRect());
}

TEST_F(ViewerWindows, CloseButtonClosesOnlyItsOwnWindow)
{
    state().openViewerWindow(record(1, "data/a.jpg"));
    // QPointer turns null when the window is destroyed, which lets the test observe the deletion
    // without touching freed memory.
    QPointer<QQuickWindow> minimised = viewer();
    minimised->showMinimized();

    state().openViewerWindow(record(2, "data/b.jpg"));
    QPointer<QQuickWindow> current = viewer();
    // A minimised window is not reused, so two viewer windows now exist and only the second is the
    // manager's.
    ASSERT_NE(current, minimised);
    ASSERT_TRUE(minimised);
    EXPECT_TRUE(minimised->isVisible());

    // The old window's close button closes the old window, and the manager keeps the new one.
    click(findIn(minimised, "viewerCloseButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !minimised; }));
    EXPECT_EQ(viewer(), current);
    EXPECT_TRUE(current->isVisible());
    state().openViewerWindow(record(3, "data/c.jpg"));
    EXPECT_EQ(viewer(), current);

    // Closing the current window forgets it; the next show builds a fresh one.
    click(findIn(current, "viewerCloseButton"));
    // The manager lets go at once, while the window object itself is destroyed later in the event
    // loop.
    EXPECT_EQ(viewer(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !current; }));
    state().openViewerWindow(record(4, "data/d.jpg"));
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(viewer()->title(), "d");
}

TEST_F(ViewerWindows, MainWindowUpdatesDoNotTakeTheFocusBack)
{
    state().openViewerWindow(record(1, "data/a.jpg"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == viewer(); }));

    auto *accessor = find<QObject>("windowAccessor");
    ASSERT_NE(accessor, nullptr);
    // Changes a property that acts on the main window while the viewer has the focus; applying it
    // must not activate the main window.
    accessor->setProperty("minWidth", 950);
    window->update();
    state().setStatusMessage("Neu gezeichnet");
    // There is no signal for focus that stays put, so the event loop gets 50 ms in which a wrong
    // activation would show.
    QTest::qWait(50);
    EXPECT_EQ(QGuiApplication::focusWindow(), viewer());
    EXPECT_EQ(window->minimumWidth(), 950);

    // The minimum is only ever raised.
    accessor->setProperty("minWidth", 600);
    EXPECT_EQ(window->minimumWidth(), 950);
}

}  // namespace
}  // namespace orvalis::test
