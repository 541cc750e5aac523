/*
 * Drives the viewer window with real key presses and mouse events over pictures, a video and
 * recognised text, and compares what is on screen with the sheet's state. The fixture writes media
 * files into a temporary library and hands the matching records to the shell's state, which opens
 * the viewer. Loading, zooming and text analysis run on after the call that starts them, so each
 * measurement first waits for its condition. The video part is skipped where FFmpeg or the media
 * backend is unavailable. Screenshots are saved along the way as artifacts.
 */
#include "ShellWindow.hpp"

#include "testing/Patience.hpp"
#include "testing/LiveTextFixtures.hpp"
#include "testing/TempLibrary.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"
#include "views/Viewer/LiveTextController.hpp"

#include <QClipboard>
#include <QDir>
#include <QPainter>
#include <QFileInfo>
#include <QImage>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace orvalis::test {
namespace {

// The shell is set up first and then given the temporary library as its data directory, so a
// record's file name is relative to lib.
class ViewerWindow : public ShellWindow {
protected:
    void SetUp() override
    {
        ShellWindow::SetUp();
        AppSettings settings = state().settings();
        settings.dataDirectoryPath = lib.path();
        state().setSettings(settings);
    }

    // Writes a plain JPEG of the given size and returns the record that describes it, so the
    // record's dimensions and the file's agree.
    ImageRecord photo(int64_t id, const QString &name, int width, int height)
    {
        ImageRecord r;
        r.id = id;
        r.filename = QStringLiteral("data/imported/") + name;
        r.width = width;
        r.height = height;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        // QImage::save() does not create folders, so the path must exist first.
        QDir().mkpath(QFileInfo(lib.file(r.filename)).absolutePath());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(lib.file(r.filename), "JPEG", 90);
        return r;
    }

    // A one-second test video made with FFmpeg; none when FFmpeg is missing or fails.
    std::optional<ImageRecord> video(int64_t id)
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            return std::nullopt;
        ImageRecord r;
        r.id = id;
        r.filename = QStringLiteral("data/imported/clip.mp4");
        QDir().mkpath(QFileInfo(lib.file(r.filename)).absolutePath());
        QProcess process;
        // The test pattern is 160 × 120 at 10 frames a second for one second, so about ten frames.
        // -y overwrites an existing file instead of asking, which would block the process.
        process.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                               "-c:v", "mpeg4", "-pix_fmt", "yuv420p", lib.file(r.filename)});
        // A start that fails, a timeout and an error code all count as no video, so the caller can
        // skip instead of failing.
        if (!process.waitForFinished(kEventLimitMs) || process.exitCode() != 0)
            return std::nullopt;
        return r;
    }

    QQuickWindow *viewer() { return shell.viewers().window(); }
    DetailViewerSheet *sheet() { return shell.viewers().sheet(); }
    // Only for items that exist while the viewer is open; the result of the search is dereferenced
    // unchecked.
    QString text(const char *name) { return findIn<QObject>(viewer(), name)->property("text").toString(); }
    void key(int key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(viewer(), Qt::Key(key), modifiers); }
    void saveArtifact(const QString &name)
    {
        // grabWindow() renders the current frame, so callers wait for the layout they want to keep
        // before saving it.
        QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
        EXPECT_TRUE(viewer()->grabWindow().save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/") + name));
    }

    TempLibrary lib;
};

TEST_F(ViewerWindow, ShowsStepsZoomsAndPlaysThroughTheKeys)
{
    const ImageRecord wide = photo(1, "weit.jpg", 640, 480);
    const ImageRecord tall = photo(2, "hoch.jpg", 300, 500);
    const auto clip = video(3);
    QList<ImageRecord> page{wide, tall};
    // Without the clip the page ends at the second picture, and the test stops after the picture
    // checks.
    if (clip)
        page.append(*clip);
    state().setImages(page);

    state().openViewerWindow(wide);
    ASSERT_NE(viewer(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer()));
    // The title and controls exist before the picture does; its size can be read only once loading
    // has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet()->isLoading(); }));
    auto *picture = findIn(viewer(), "viewerImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->property("pictureWidth").toInt(), 640);
    EXPECT_EQ(text("viewerSize"), "• 640 × 480 px");
    EXPECT_EQ(text("zoomText"), "100%");
    // The fitted size is the smallest zoom, and the first record of the page has nothing before
    // it.
    EXPECT_FALSE(findIn(viewer(), "zoomOutButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "previousButton")->isEnabled());
    saveArtifact("viewer-picture.png");

    // Zoom in with both key spellings, then fit; the picture grows with the zoom.
    const double fittedWidth = picture->width();
    key(Qt::Key_Plus, Qt::ControlModifier);
    key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(text("zoomText"), "156%");
    // The text gives the new zoom at once, while the picture's width gets there later and is
    // awaited within one pixel.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(picture->width() - fittedWidth * 1.56) < 1.0; }));
    saveArtifact("viewer-zoomed.png");
    key(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(text("zoomText"), "100%");

    // A turn shows at once, turned on screen.
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // Quarter turns are counted clockwise, so one is 90 degrees, and the turn to the left brings
    // the count back to 0.
    EXPECT_EQ(sheet()->displayQuarters(), 1);
    EXPECT_DOUBLE_EQ(picture->rotation(), 90);
    key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sheet()->displayQuarters(), 0);

    key(Qt::Key_Right);
    // Stepping changes the viewer, its title and the selection of the library together.
    EXPECT_EQ(sheet()->currentImageId(), 2);
    EXPECT_EQ(viewer()->title(), "hoch");
    EXPECT_EQ(state().selectedImage()->id, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture->property("pictureWidth").toInt() == 300; }));
    EXPECT_TRUE(findIn(viewer(), "previousButton")->isEnabled());

    // The viewer is closed before skipping, so the Escape key is tested here too. GTEST_SKIP
    // returns from the test, but the checks above have already counted.
    if (!clip) {
        key(Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }));
        GTEST_SKIP() << "FFmpeg could not make the test video; video playback not tried";
    }
    key(Qt::Key_Right);
    EXPECT_EQ(sheet()->currentImageId(), 3);
    // A video can be neither turned nor zoomed, and as the last record it has no next one.
    EXPECT_FALSE(findIn(viewer(), "rotateLeftButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "zoomInButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "nextButton")->isEnabled());
    QQuickItem *player = nullptr;
    // The player appears only after the step to the video. The assignment inside the condition
    // keeps the item found by the last poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (player = findIn(viewer(), "videoPlayerView")) != nullptr; }));
    auto *media = player->property("mediaPlayer").value<QObject *>();
    ASSERT_NE(media, nullptr);
    // Waits for either outcome and ignores a timeout on purpose: then the duration is still 0 with
    // no error, and the check for 900 ms below fails with that value.
    static_cast<void>(QTest::qWaitFor(
        [&] { return media->property("duration").toLongLong() > 0 || media->property("error").toInt() != 0; }));
    if (media->property("error").toInt() != 0)
        GTEST_SKIP() << "the media backend cannot play here: "
                     << media->property("errorString").toString().toStdString();
    // The clip lasts one second; 900 ms leaves room for how the container rounds its duration.
    EXPECT_GE(media->property("duration").toLongLong(), 900);
    click(findIn(viewer(), "playPauseButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media->property("position").toLongLong() > 0; }));

    // Leaving the video pauses it.
    key(Qt::Key_Left);
    EXPECT_EQ(sheet()->currentImageId(), 2);
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }));
}

// The overlay's items (Repeater delegates join the item tree only).
QList<QQuickItem *> liveTextItems(QQuickItem *root)
{
    // Walks the visual tree breadth first through childItems(), since a search through QObject
    // children would miss the delegates. The order of the result is that of the tree, so callers
    // match items by itemIndex.
    QList<QQuickItem *> found;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == QLatin1String("liveTextItem") && item->isVisible())
            found << item;
        pending.append(item->childItems());
    }
    return found;
}

// The smallest upright rectangle around the points, which must not be empty. Minimum and maximum
// are needed because after a turn the corner that was top left no longer is.
QRectF boundsOf(const QList<QPointF> &points)
{
    double left = points.first().x(), right = left, top = points.first().y(), bottom = top;
    for (const QPointF &p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

TEST_F(ViewerWindow, LiveTextSelectsCopiesAndFollowsZoomPanAndTurns)
{
    // A sign: two lines of German text and a QR code beside them.
    const QString link = QStringLiteral("https://example.org/fahrplan");
    QImage sign(1400, 700, QImage::Format_RGB32);
    sign.fill(Qt::white);
    {
        QPainter painter(&sign);
        // The text starts at the left edge and the code at x = 1000, so they lie side by side on
        // the 1400 pixels of the sign.
        painter.drawImage(0, 100,
                          printedLines({QStringLiteral("Grüße aus Köln"), QStringLiteral("Straße und Brücke")}));
        painter.drawImage(1000, 150, qrCode(link, 9));
    }
    ImageRecord record;
    record.id = 1;
    record.filename = QStringLiteral("data/imported/schild.png");
    record.width = sign.width();
    record.height = sign.height();
    QDir().mkpath(QFileInfo(lib.file(record.filename)).absolutePath());
    // The .png ending selects a lossless format, which keeps the edges of letters and code sharp
    // for the recognition.
    ASSERT_TRUE(sign.save(lib.file(record.filename)));
    state().setImages({record});
    // The cache is shared beyond one window; emptied, it forces a real analysis of this file.
    LiveTextController::clearCacheForTesting();

    state().openViewerWindow(record);
    ASSERT_NE(viewer(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer()));
    // A minute outlasts the turned measurements below, so the turn stays pending and the file
    // keeps its orientation, which checkBoxes relies on for one quarter.
    sheet()->setCommitDelayForTesting(60000);
    // Copying is offered only once text has been found.
    EXPECT_FALSE(findIn(viewer(), "copyTextButton")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet()->hasLiveText(); }, kEventLimitMs));
    EXPECT_EQ(sheet()->liveTextExtracted(), QStringLiteral("Grüße aus Köln\nStraße und Brücke\n") + link);
    auto *controller = findIn<LiveTextController>(viewer(), "liveTextController");
    ASSERT_NE(controller, nullptr);
    // Three words in each of the two lines and the code make 3 + 3 + 1 = 7 items.
    ASSERT_EQ(controller->count(), 7);
    auto *overlay = findIn(viewer(), "liveTextOverlay");
    ASSERT_TRUE(overlay && overlay->isVisible());
    // The controller can have its entries before the overlay has made an item for each.
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveTextItems(overlay).size() == 7; }));

    // The header offers highlighting and copying all of it.
    QQuickItem *copyAll = findIn(viewer(), "copyTextButton");
    QQuickItem *highlight = findIn(viewer(), "highlightTextToggle");
    QQuickItem *toggle = findIn(viewer(), "liveTextToggle");
    ASSERT_TRUE(copyAll->isVisible());
    // The group has made room for the two.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Each button must start at or after the right edge of the one before it. A click aimed
        // while the group is still widening could land on a neighbour.
        return highlight->mapToScene({0, 0}).x() >= toggle->mapToScene({toggle->width(), 0}).x() &&
               copyAll->mapToScene({0, 0}).x() >= highlight->mapToScene({highlight->width(), 0}).x();
    }));
    click(highlight);
    EXPECT_TRUE(sheet()->highlightAllText());
    saveArtifact("viewer-live-text-highlighted.png");
    click(copyAll);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet()->liveTextExtracted());

    // A drag from the first word to the third selects the line, and Ctrl+C copies exactly it.
    const auto centreOf = [&](int index) {
        // The items are looked up anew at each call, and itemIndex ties each to its entry in the
        // controller. An unknown index gives the point (0, 0).
        const QList<QQuickItem *> items = liveTextItems(overlay);
        for (QQuickItem *item : items) {
            if (item->property("itemIndex").toInt() == index)
                return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        }
        return QPoint();
    };
    // Index 0 is "Grüße" and index 2 is "Köln". The move over the middle word makes it a real
    // drag, and the end 3 pixels below the centre shows that it need not follow the line exactly.
    QTest::mousePress(viewer(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseMove(viewer(), centreOf(1));
    QTest::mouseMove(viewer(), centreOf(2) + QPoint(0, 3));
    QTest::mouseRelease(viewer(), Qt::LeftButton, {}, centreOf(2) + QPoint(0, 3));
    EXPECT_EQ(controller->selectedText(), QStringLiteral("Grüße aus Köln"));
    saveArtifact("viewer-live-text-selected.png");
    key(Qt::Key_C, Qt::ControlModifier);
    // The clipboard held the whole text before, so equality proves that the key copied the
    // selection and replaced it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Grüße aus Köln"));

    // Each box lies over its own pixels of the picture at every zoom and pan.
    auto *picture = findIn(viewer(), "viewerImage");
    auto *flick = findIn(viewer(), "viewerFlickable");
    // Compares every overlay item with where the picture itself puts the same region, for an
    // upright picture (0) or one turned clockwise once (1). The ASSERTs leave only this lambda, so
    // the test goes on with the next view.
    const auto checkBoxes = [&](int quarters, const char *label) {
        const QList<QQuickItem *> items = liveTextItems(overlay);
        ASSERT_EQ(items.size(), controller->count()) << label;
        for (int i = 0; i < controller->count(); ++i) {
            // Box coordinates are fractions of the picture as displayed, from 0 to 1, and so
            // independent of the zoom.
            const QRectF box = controller->items()[i].box;
            QQuickItem *shown = nullptr;
            for (QQuickItem *item : items) {
                if (item->property("itemIndex").toInt() == i)
                    shown = item;
            }
            ASSERT_NE(shown, nullptr) << label;
            // The item is one pixel larger than its box on each side. That margin is taken off in
            // window coordinates, so it is the same at every zoom.
            const QRectF onScreen =
                shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height())).adjusted(1, 1, -1, -1);
            // The box's corners in the file's picture: a clockwise turn shows (u, v) of the file at (1 - v, u).
            QList<QPointF> corners;
            for (const QPointF &c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
                // The inverse of that turn. A displayed corner at (0.2, 0.1) comes from (0.1, 0.8)
                // in the file, and turning that again gives (1 - 0.8, 0.1) = (0.2, 0.1).
                const QPointF file = quarters == 1 ? QPointF(c.y(), 1 - c.x()) : c;
                // mapToScene() applies the picture's own rotation, zoom and scroll position, so
                // the point is given in its unturned width and height.
                corners << picture->mapToScene(QPointF(file.x() * picture->width(), file.y() * picture->height()));
            }
            const QRectF expected = boundsOf(corners);
            // Allows a little over half a pixel for rounding; a box that drifts with zoom or pan
            // exceeds it.
            EXPECT_NEAR(onScreen.left(), expected.left(), 0.6) << label << " " << i;
            EXPECT_NEAR(onScreen.top(), expected.top(), 0.6) << label << " " << i;
            EXPECT_NEAR(onScreen.width(), expected.width(), 0.6) << label << " " << i;
            EXPECT_NEAR(onScreen.height(), expected.height(), 0.6) << label << " " << i;
        }
    };
    // The zoom is relative to the fitted size. The pans are fractions of the scrollable distance:
    // 0 is the left or top end, 1 the right or bottom end.
    struct View {
        double zoom, panX, panY;
        const char *label;
    };
    const double fittedWidth = picture->width();
    for (const View &v :
         {View{1.0, 0, 0, "fitted"}, View{2.0, 0, 0, "2x, top left"}, View{2.0, 1, 1, "2x, bottom right"},
          View{4.76, 0.3, 0.7, "4.76x, panned"}, View{8.0, 1, 0, "8x, top right"}}) {
        sheet()->setZoomScale(v.zoom);
        // The zoom must have ended, otherwise the content size read below would still be changing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(picture->width() - fittedWidth * v.zoom) < 0.5; }));
        // Content that fits gives a negative difference, which becomes 0, and the position is then
        // left alone. With content 1600 wide in a view of 1000, maxX is 600 and a pan of 0.3
        // scrolls to 180.
        const double maxX = std::max(0.0, flick->property("contentWidth").toDouble() - flick->width());
        const double maxY = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
        if (maxX > 0)
            flick->setProperty("contentX", v.panX * maxX);
        if (maxY > 0)
            flick->setProperty("contentY", v.panY * maxY);
        checkBoxes(0, v.label);
    }
    sheet()->setZoomScale(1.0);

    // A turn turns the words and the code with the picture, without another analysis.
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet()->hasLiveText() && !controller->isAnalyzing(); }, kEventLimitMs));
    EXPECT_TRUE(sheet()->liveTextExtracted()->endsWith(link));
    // Measured once the zoom back to 1 has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Lying on its side, the picture spans the content with its height, so the two agree once
        // the new fit has settled. The magnification must be back at 1 as well, or turnedWidth
        // would be a wrong base.
        return std::abs(flick->parentItem()->property("magnification").toDouble() - 1.0) < 1e-9 &&
               std::abs(picture->height() - flick->property("contentWidth").toDouble()) < 0.5;
    }));
    const double turnedWidth = flick->property("contentWidth").toDouble();
    for (const View &v : {View{1.0, 0, 0, "turned, fitted"}, View{3.05, 0.5, 0.5, "turned, 3.05x"}}) {
        sheet()->setZoomScale(v.zoom);
        // Follows the content's width here, because the picture's own width now runs vertically.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::abs(flick->property("contentWidth").toDouble() - turnedWidth * v.zoom) < 0.5; }));
        const double maxX = std::max(0.0, flick->property("contentWidth").toDouble() - flick->width());
        const double maxY = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
        if (maxX > 0)
            flick->setProperty("contentX", v.panX * maxX);
        if (maxY > 0)
            flick->setProperty("contentY", v.panY * maxY);
        // One quarter, so the expected corners are converted back to the unturned file first.
        checkBoxes(1, v.label);
    }
    key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    // The turn to the left cancels the one to the right, so nothing is left to be written to the
    // file.
    EXPECT_EQ(sheet()->pendingQuarters(), 0);

    // Switched off: no highlight toggle, no copy button, no selection.
    click(findIn(viewer(), "liveTextToggle"));
    // Switching off hides both buttons that depend on the text, although the text had already been
    // recognised.
    EXPECT_FALSE(sheet()->isLiveTextEnabled());
    EXPECT_FALSE(findIn(viewer(), "copyTextButton")->isVisible());
    EXPECT_FALSE(findIn(viewer(), "highlightTextToggle")->isVisible());
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }));
}

}  // namespace
}  // namespace orvalis::test
