#include "ShellWindow.hpp"

#include "testing/TempLibrary.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace orvalis::test {
namespace {

class ViewerWindow : public ShellWindow {
protected:
    void SetUp() override
    {
        ShellWindow::SetUp();
        AppSettings settings = state().settings();
        settings.dataDirectoryPath = lib.path();
        state().setSettings(settings);
    }

    ImageRecord photo(int64_t id, const QString &name, int width, int height)
    {
        ImageRecord r;
        r.id = id;
        r.filename = QStringLiteral("data/imported/") + name;
        r.width = width;
        r.height = height;
        r.date = QStringLiteral("2024-05-01 10:00:00");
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
        process.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                               "-c:v", "mpeg4", "-pix_fmt", "yuv420p", lib.file(r.filename)});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return std::nullopt;
        return r;
    }

    QQuickWindow *viewer() { return shell.viewers().window(); }
    DetailViewerSheet *sheet() { return shell.viewers().sheet(); }
    QString text(const char *name) { return findIn<QObject>(viewer(), name)->property("text").toString(); }
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(viewer(), Qt::Key(key), modifiers);
    }
    void saveArtifact(const QString &name)
    {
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
    if (clip)
        page.append(*clip);
    state().setImages(page);

    state().openViewerWindow(wide);
    ASSERT_NE(viewer(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet()->isLoading(); }));
    auto *picture = findIn(viewer(), "viewerImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->property("pictureWidth").toInt(), 640);
    EXPECT_EQ(text("viewerSize"), "• 640 × 480 px");
    EXPECT_EQ(text("zoomText"), "100%");
    EXPECT_FALSE(findIn(viewer(), "zoomOutButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "previousButton")->isEnabled());
    saveArtifact("viewer-picture.png");

    // Zoom in with both key spellings, then fit; the picture grows with the zoom.
    const double fittedWidth = picture->width();
    key(Qt::Key_Plus, Qt::ControlModifier);
    key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(text("zoomText"), "156%");
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(picture->width() - fittedWidth * 1.56) < 1.0; }));
    saveArtifact("viewer-zoomed.png");
    key(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(text("zoomText"), "100%");

    // A turn shows at once, turned on screen.
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sheet()->displayQuarters(), 1);
    EXPECT_DOUBLE_EQ(picture->rotation(), 90);
    key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sheet()->displayQuarters(), 0);

    key(Qt::Key_Right);
    EXPECT_EQ(sheet()->currentImageId(), 2);
    EXPECT_EQ(viewer()->title(), "hoch");
    EXPECT_EQ(state().selectedImage()->id, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture->property("pictureWidth").toInt() == 300; }));
    EXPECT_TRUE(findIn(viewer(), "previousButton")->isEnabled());

    if (!clip) {
        key(Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }));
        GTEST_SKIP() << "FFmpeg could not make the test video; video playback not tried";
    }
    key(Qt::Key_Right);
    EXPECT_EQ(sheet()->currentImageId(), 3);
    EXPECT_FALSE(findIn(viewer(), "rotateLeftButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "zoomInButton")->isEnabled());
    EXPECT_FALSE(findIn(viewer(), "nextButton")->isEnabled());
    QQuickItem *player = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (player = findIn(viewer(), "videoPlayerView")) != nullptr; }));
    auto *media = player->property("mediaPlayer").value<QObject *>();
    ASSERT_NE(media, nullptr);
    static_cast<void>(QTest::qWaitFor([&] { return media->property("duration").toLongLong() > 0 || media->property("error").toInt() != 0; }));
    if (media->property("error").toInt() != 0)
        GTEST_SKIP() << "the media backend cannot play here: " << media->property("errorString").toString().toStdString();
    EXPECT_GE(media->property("duration").toLongLong(), 900);
    click(findIn(viewer(), "playPauseButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media->property("position").toLongLong() > 0; }));

    // Leaving the video pauses it.
    key(Qt::Key_Left);
    EXPECT_EQ(sheet()->currentImageId(), 2);
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer() == nullptr; }));
}

}  // namespace
}  // namespace orvalis::test
