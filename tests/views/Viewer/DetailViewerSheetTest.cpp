#include "views/Viewer/DetailViewerSheet.hpp"

#include "platform/ImageIO.hpp"
#include "views/Viewer/ViewerRules.hpp"
#include "testing/JobsLibrary.hpp"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTimer>

#include <QTest>

#include <memory>
#include <numeric>

using namespace orvalis;
using orvalis::test::drainPendingTasks;
using orvalis::test::waitUntil;

namespace {

class Viewer : public test::JobsLibrary {
protected:
    void TearDown() override
    {
        sheets.clear();
        drainPendingTasks();
    }

    DetailViewerSheet &open(const ImageRecord &record, std::optional<QList<ImageRecord>> playlist = std::nullopt)
    {
        sheets.push_back(std::make_unique<DetailViewerSheet>(record, state, std::move(playlist), true, [] {}));
        DetailViewerSheet &sheet = *sheets.back();
        sheet.setCommitDelayForTesting(commitDelay);
        if (decoder)
            sheet.setDecoderForTesting(decoder);
        if (preview)
            sheet.setPreviewLoaderForTesting(preview);
        sheet.start();
        return sheet;
    }

    // A photo recorded as 10000 x 7500, opened; resets counts the times its picture is reset.
    DetailViewerSheet &openLarge(const QString &name, int &resets)
    {
        ImageRecord large = addPhoto(name);
        large.width = 10000;
        large.height = 7500;
        DetailViewerSheet &sheet = open(large);
        QObject::connect(&sheet, &DetailViewerSheet::pictureReset, [&resets] { ++resets; });
        return sheet;
    }

    // The file's orientation tag (1 when it has none).
    int orientation(const ImageRecord &r) const
    {
        return ImageSource::open(mediaPath(r))->properties()->orientation.value_or(1);
    }

    static bool settled(const DetailViewerSheet &sheet)
    {
        return !sheet.isLoading() && !sheet.isSavingRotation() && sheet.pendingQuarters() == 0;
    }

    int commitDelay = 600;
    DetailViewerSheet::Decoder decoder;
    DetailViewerSheet::PreviewLoader preview;
    std::vector<std::unique_ptr<DetailViewerSheet>> sheets;
};

// Waits on the event loop.
QCoro::Task<> pause(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

// A decode that takes the time its file name asks for ("slow" 400 ms, else 20 ms) and gives a
// picture as wide as the path is long, so results can be told apart.
QCoro::Task<std::optional<QImage>> slowDecode(QString path, int)
{
    co_await pause(path.contains("slow") ? 400 : 20);
    QImage image(path.size(), 10, QImage::Format_RGB32);
    image.fill(Qt::gray);
    co_return image;
}

// A decode of a file as large as its name says ("big": 10000 x 7500, else 640 x 480), bounded as
// asked, after the time its name asks for ("slow" 300 ms, else 20 ms); it notes every bound and
// fails for "broken".
struct SizedDecoder {
    std::shared_ptr<std::vector<int>> bounds = std::make_shared<std::vector<int>>();

    DetailViewerSheet::Decoder decoder() const
    {
        return [bounds = bounds](QString path, int maxPixelSize) -> QCoro::Task<std::optional<QImage>> {
            bounds->push_back(maxPixelSize);
            co_await pause(path.contains("slow") ? 300 : 20);
            if (path.contains("broken"))
                co_return std::nullopt;
            const QSize whole = path.contains("big") ? QSize(10000, 7500) : QSize(640, 480);
            QImage image(boundedSize(whole, maxPixelSize), QImage::Format_RGB32);
            image.fill(Qt::gray);
            co_return image;
        };
    }
};

// The thumbnails kept for items whose name holds "thumb", 512 x 384, after the time asked.
DetailViewerSheet::PreviewLoader previewLoader(int milliseconds)
{
    return [milliseconds](ImageRecord record, QString) -> QCoro::Task<QImage> {
        co_await pause(milliseconds);
        if (!record.filename.contains("thumb"))
            co_return QImage();
        QImage preview(512, 384, QImage::Format_RGB32);
        preview.fill(Qt::darkGray);
        co_return preview;
    };
}

}  // namespace

// The item's thumbnail shows at once, in the place of the whole picture, until the picture is
// decoded, at the size the text recognition needs, as one picture (fitted once).
TEST_F(Viewer, TheThumbnailStandsInUntilThePictureIsDecoded)
{
    SizedDecoder sized;
    decoder = sized.decoder();
    preview = previewLoader(0);
    int resets = 0;
    DetailViewerSheet &sheet = openLarge(QStringLiteral("big-slow-thumb.jpg"), resets);
    ASSERT_TRUE(waitUntil([&] { return sheet.hasPicture(); }));
    EXPECT_TRUE(sheet.isLoading());
    EXPECT_TRUE(sheet.isShowingPreview());
    EXPECT_TRUE(sheet.fullImage().isNull());
    EXPECT_EQ(sheet.picture().size(), QSize(512, 384));
    EXPECT_EQ(sheet.pictureSize(), QSize(10000, 7500));
    EXPECT_EQ(resets, 1);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    EXPECT_FALSE(sheet.isShowingPreview());
    EXPECT_EQ(sheet.picture().size(), QSize(3072, 2304));
    EXPECT_EQ(sheet.pictureSize(), QSize(10000, 7500));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(*sized.bounds, std::vector<int>{viewer::kMinDecodeSide});

    // A thumbnail that comes after the picture is not shown; a file that cannot be decoded
    // shows the failure, not its thumbnail.
    preview = previewLoader(150);
    DetailViewerSheet &late = open(addPhoto("quick-thumb.jpg"));
    ASSERT_TRUE(waitUntil([&] { return !late.isLoading(); }));
    QTest::qWait(250);
    EXPECT_EQ(late.picture().size(), QSize(640, 480));
    preview = previewLoader(0);
    DetailViewerSheet &broken = open(addPhoto("broken-slow-thumb.jpg"));
    ASSERT_TRUE(waitUntil([&] { return broken.isShowingPreview(); }));
    ASSERT_TRUE(waitUntil([&] { return !broken.isLoading(); }));
    EXPECT_FALSE(broken.hasPicture());
}

// Magnified beyond what the decoded copy holds, the picture is decoded once for the whole zoom
// range and swapped in place; a copy of the whole file, or at the ceiling, is never decoded
// again; leaving the item drops a sharper copy under way.
TEST_F(Viewer, ZoomingInDecodesASharperCopyOnce)
{
    SizedDecoder sized;
    decoder = sized.decoder();
    int resets = 0;
    DetailViewerSheet &sheet = openLarge(QStringLiteral("big.jpg"), resets);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    EXPECT_EQ(resets, 1);
    resets = 0;
    sheet.setDrawnSize(1500, 1.0);
    sheet.setDrawnSize(1500, 1.95);
    EXPECT_FALSE(sheet.isLoading());
    sheet.setDrawnSize(1500, 2.44);
    EXPECT_TRUE(sheet.isLoading());
    sheet.setDrawnSize(1500, 3.05);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    EXPECT_EQ(sheet.fullImage().size(), QSize(8192, 6144));
    EXPECT_EQ(resets, 0);
    sheet.setDrawnSize(1600, 8.0);
    EXPECT_FALSE(sheet.isLoading());
    EXPECT_EQ(*sized.bounds, (std::vector<int>{viewer::kMinDecodeSide, viewer::kMaxPixelSize}));

    DetailViewerSheet &small = open(addPhoto("small.jpg"));
    ASSERT_TRUE(waitUntil([&] { return !small.isLoading(); }));
    small.setDrawnSize(1500, 8.0);
    EXPECT_FALSE(small.isLoading());

    ImageRecord slow = addPhoto("big-slow.jpg");
    slow.width = 10000;
    slow.height = 7500;
    const ImageRecord next = addPhoto("next.jpg");
    state.setImages({slow, next});
    DetailViewerSheet &leaving = open(slow);
    ASSERT_TRUE(waitUntil([&] { return !leaving.isLoading(); }));
    leaving.setDrawnSize(1500, 4.0);
    ASSERT_TRUE(leaving.isLoading());
    leaving.navigateToNext();
    ASSERT_TRUE(waitUntil([&] { return !leaving.isLoading(); }));
    QTest::qWait(400);
    EXPECT_EQ(leaving.fullImage().size(), QSize(640, 480));
}

TEST_F(Viewer, StepsThroughThePageWithoutWrapAndWritesTheSelection)
{
    const ImageRecord a = addPhoto("a.jpg"), b = addPhoto("b.jpg"), c = addPhoto("c.jpg");
    state.setImages({a, b, c});
    DetailViewerSheet &sheet = open(b);
    EXPECT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    EXPECT_EQ(sheet.fullImage().size(), QSize(64, 48));
    EXPECT_EQ(sheet.sizeText(), "• 64 × 48 px");

    sheet.navigateToNext();
    EXPECT_EQ(sheet.currentImage().id, c.id);
    EXPECT_EQ(state.selectedImage()->id, c.id);
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{c.id});
    EXPECT_FALSE(sheet.canNavigateNext());
    sheet.navigateToNext();
    EXPECT_EQ(sheet.currentImage().id, c.id);

    // The page's newer copy is shown.
    ImageRecord edited = a;
    edited.title = QStringLiteral("Neuer Titel");
    state.setImages({edited, b, c});
    sheet.navigateToPrevious();
    sheet.navigateToPrevious();
    EXPECT_EQ(sheet.currentImage().title, QStringLiteral("Neuer Titel"));
    EXPECT_FALSE(sheet.canNavigatePrevious());
    sheet.navigateToPrevious();
    EXPECT_EQ(sheet.currentImage().id, a.id);

    // A playlist without the item falls back to the page; an item in neither list stays put.
    DetailViewerSheet &other = open(b, QList<ImageRecord>{c});
    EXPECT_EQ(other.currentIndex(), 1);
    other.navigateToNext();
    EXPECT_EQ(other.currentImage().id, c.id);
    DetailViewerSheet &listed = open(c, QList<ImageRecord>{a, c});
    listed.navigateToPrevious();
    EXPECT_EQ(listed.currentImage().id, a.id);
    state.setImages({});
    DetailViewerSheet &lost = open(b);
    EXPECT_FALSE(lost.canNavigatePrevious());
    EXPECT_FALSE(lost.canNavigateNext());
    lost.navigateToNext();
    EXPECT_EQ(lost.currentImage().id, b.id);
}

TEST_F(Viewer, SupersededDecodesAreDroppedAndTheOldPictureStays)
{
    decoder = slowDecode;
    const ImageRecord slow = addPhoto("slow.jpg"), quick = addPhoto("quick-one.jpg"), last = addPhoto("slow-last.jpg");
    state.setImages({slow, quick, last});
    DetailViewerSheet &sheet = open(slow);
    EXPECT_TRUE(sheet.isLoading());
    EXPECT_TRUE(sheet.fullImage().isNull());

    // Two quick steps: the first item's decode ends after the second one's and is ignored.
    sheet.navigateToNext();
    EXPECT_EQ(sheet.loadGeneration(), 2);
    EXPECT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    const int quickWidth = sheet.fullImage().width();
    EXPECT_EQ(quickWidth, mediaPath(quick).size());
    QTest::qWait(500);
    EXPECT_EQ(sheet.fullImage().width(), quickWidth);

    // Stepping on: the previous picture stays on screen while the next decodes, zoom goes back.
    sheet.setZoomScale(3.0);
    sheet.navigateToNext();
    EXPECT_TRUE(sheet.isLoading());
    EXPECT_EQ(sheet.fullImage().width(), quickWidth);
    EXPECT_DOUBLE_EQ(sheet.zoomScale(), 1.0);
    EXPECT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
    EXPECT_EQ(sheet.fullImage().width(), mediaPath(last).size());

    // A file that cannot be decoded leaves no picture and ends the loading.
    decoder = {};
    QFile::remove(mediaPath(quick));
    DetailViewerSheet &broken = open(quick);
    EXPECT_TRUE(waitUntil([&] { return !broken.isLoading(); }));
    EXPECT_FALSE(broken.hasPicture());
}

TEST_F(Viewer, VideosAreNeitherDecodedNorTurned)
{
    ImageRecord video;
    video.filename = QStringLiteral("data/imported/clip.mp4");
    video.id = state.database()->insertImage(video);
    DetailViewerSheet &sheet = open(video);
    EXPECT_FALSE(sheet.isLoading());
    EXPECT_EQ(sheet.videoSource(), QUrl::fromLocalFile(lib.file(video.filename)));
    sheet.rotate(1);
    sheet.zoomIn();
    EXPECT_EQ(sheet.rotationQuarters(), 0);
    EXPECT_EQ(sheet.pendingQuarters(), 0);
    EXPECT_DOUBLE_EQ(sheet.zoomScale(), 1.0);
}

// Each case turns an item of 64 x 48, then does what `then` says, and checks the file, the
// stored size and the viewer's counters once everything has settled.
TEST_F(Viewer, RotationSequences)
{
    enum class Then { wait, navigateAway, navigateAwayAndBack, close, failWait, secondViewer };
    struct Case {
        const char *name;
        std::vector<int> turns;
        Then then;
        int fileOrientation;  // afterwards; 1 = untouched
        int rotation, saved;  // of the viewer, when it still shows the item
    };
    const std::vector<Case> cases{
        {"worked sequence", {1, 1}, Then::wait, 3, 2, 2},
        {"four turns", {1, 1, 1, 1}, Then::wait, 1, 0, 0},
        {"left then right", {-1, 1}, Then::wait, 1, 0, 0},
        {"one left", {-1}, Then::wait, 8, 3, 3},
        {"failure turns back", {1}, Then::failWait, 1, 0, 0},
        {"flush on navigation", {1}, Then::navigateAway, 6, 0, 0},
        {"away and back while saving", {1}, Then::navigateAwayAndBack, 6, 0, 0},
        {"flush on close", {1}, Then::close, 6, 0, 0},
        {"two viewers on one item", {1}, Then::secondViewer, 3, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sheets.clear();
        drainPendingTasks();
        commitDelay = 600;
        const ImageRecord photo = addPhoto(QString::fromLatin1(c.name).replace(' ', '-') + ".jpg");
        const ImageRecord next = addPhoto(QString::fromLatin1(c.name).replace(' ', '-') + "-next.jpg");
        state.setImages({photo, next});
        DetailViewerSheet *sheet = &open(photo);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));

        for (int turn : c.turns)
            sheet->rotate(turn);
        EXPECT_EQ(sheet->rotationQuarters(), ((std::accumulate(c.turns.begin(), c.turns.end(), 0) % 4) + 4) % 4);
        EXPECT_EQ(sheet->displayedImage().size(), sheet->displayQuarters() % 2 ? QSize(48, 64) : QSize(64, 48));
        EXPECT_DOUBLE_EQ(sheet->zoomScale(), 1.0);

        switch (c.then) {
        case Then::wait:
            break;
        case Then::failWait:
            QFile::remove(mediaPath(photo));
            break;
        case Then::navigateAway:
            sheet->navigateToNext();
            EXPECT_EQ(sheet->rotationQuarters(), 0);
            EXPECT_EQ(sheet->currentImage().id, next.id);
            break;
        case Then::navigateAwayAndBack:
            sheet->navigateToNext();
            sheet->navigateToPrevious();
            EXPECT_TRUE(state.isRotatingImage(photo.id));
            break;
        case Then::close:
            sheet->close();
            sheets.clear();  // the window is gone; the save goes on
            sheet = nullptr;
            break;
        case Then::secondViewer: {
            DetailViewerSheet &second = open(photo);
            ASSERT_TRUE(waitUntil([&] { return !second.isLoading(); }));
            second.rotate(1);
            second.flushPendingRotation();
            sheet->flushPendingRotation();
            ASSERT_TRUE(
                waitUntil([&] { return settled(*sheet) && settled(second) && !state.isRotatingImage(photo.id); }));
            // Each viewer shows the file as it is now: turned twice, nothing left to turn on screen.
            for (DetailViewerSheet *viewer : {sheet, &second}) {
                EXPECT_EQ(viewer->displayedImage().size(), QSize(64, 48));
                EXPECT_EQ(viewer->displayQuarters(), 0);
            }
            break;
        }
        }
        ASSERT_TRUE(waitUntil([&] { return !state.isRotatingImage(photo.id) && (!sheet || settled(*sheet)); }));
        QTest::qWait(50);
        ASSERT_TRUE(waitUntil([&] { return !sheet || settled(*sheet); }));
        if (c.then != Then::failWait) {
            EXPECT_EQ(orientation(photo), c.fileOrientation);
        }
        const ImageRecord stored = *state.database()->fetchImage(photo.id);
        const bool sideways = c.fileOrientation == 6 || c.fileOrientation == 8;
        EXPECT_EQ(stored.width, sideways ? 48 : 64);
        EXPECT_EQ(stored.height, sideways ? 64 : 48);
        if (!sheet)
            continue;
        if (sheet->currentImage().id == photo.id) {
            EXPECT_EQ(sheet->rotationQuarters(), c.rotation);
            EXPECT_EQ(sheet->savedQuarters(), c.saved);
            EXPECT_EQ(sheet->loadedQuarters(), c.saved);
            if (c.then != Then::failWait) {
                // The picture on screen matches the file.
                EXPECT_EQ(sheet->displayedImage().size(), sideways ? QSize(48, 64) : QSize(64, 48));
                EXPECT_EQ(sheet->currentImage().width, stored.width);
            }
        } else {
            EXPECT_EQ(sheet->rotationQuarters(), 0);
            EXPECT_EQ(sheet->displayedImage().size(), QSize(64, 48));
        }
    }
}
