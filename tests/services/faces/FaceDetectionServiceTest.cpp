// The library face scan over a real library, with a detector that reads the face count from
// the picture's colour, and dlib's detector on fixture faces.

#include "services/faces/FaceDetectionService.hpp"

#include "testing/ColourFaces.hpp"
#include "testing/DatabaseTestSupport.hpp"
#include "testing/ImageFixtures.hpp"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// One call of the progress callback, kept as it arrived, so that a test can check how many came,
// in which order and with what text.
struct Report {
    float fraction;
    QString text;
};

// Puts items into the test library and scans them with one service. GoogleTest builds a new
// fixture object for each test, so neither the service nor its scan state carries over.
class FaceScanTest : public DatabaseTest {
protected:
    FaceScanTest() : service(colourFaces, 4) {}

    // An item with a picture of `faces` faces; its date orders the walk (newest first).
    int64_t addPicture(const QString &name, int faces, int day = 1)
    {
        // The row keeps the path relative to the library while the file goes under the library's
        // root; the scan is given that root separately and has to join the two.
        const QString relative = QStringLiteral("data/imported/2024/01/01/") + name;
        QDir().mkpath(library.file(QStringLiteral("data/imported/2024/01/01")));
        // A name ending in .mp4 gets a row but no file. PNG keeps pixels exactly, so the colour
        // that carries the face count survives saving and loading.
        if (!name.endsWith(QStringLiteral(".mp4"))) {
            EXPECT_TRUE(colourPicture(faces).save(library.file(relative), "PNG"));
        }
        ImageRecord record = makeImage(relative);
        // Padding the day to two digits keeps the dates in order as text: 3 becomes 2024-01-03,
        // which sorts before 2024-01-10.
        record.date = QStringLiteral("2024-01-%1 10:00:00").arg(day, 2, 10, QLatin1Char('0'));
        return insert(record);
    }

    // Passes the service's result on unchanged; it is an empty optional when another scan is
    // running. Without a report list the callback is still handed over and does nothing.
    std::optional<FaceDetectionService::ScanResult> scan(std::vector<Report> *reports = nullptr)
    {
        return service.scanLibraryForFaces(db, library.path(), [&](float fraction, const QString &text) {
            if (reports)
                reports->push_back({fraction, text});
        });
    }
    // Counts the stored marks. It can also be called from inside the progress callback, to see how
    // far the marks have got while the scan is still under way.
    int scannedCount() { return value("SELECT COUNT(*) FROM face_scans;").toInt(); }

    FaceDetectionService service;
};

}  // namespace

TEST_F(FaceScanTest, EmptyTrashedOrClosedLibraryScansNothing)
{
    std::vector<Report> reports;
    // The fields are the items in the library, the faces found and the items newly scanned; the
    // third is left out here and takes its default.
    EXPECT_EQ(scan(&reports), (FaceDetectionService::ScanResult{0, 0}));
    const int64_t id = addPicture(QStringLiteral("a.png"), 1);
    db.execute("UPDATE images SET trashed_at = CURRENT_TIMESTAMP WHERE id = " + std::to_string(id) + ";");
    EXPECT_EQ(scan(&reports), (FaceDetectionService::ScanResult{0, 0}));
    // A closed database gives a result of zeros, not the empty optional that stands for a scan
    // already running.
    db.close();
    EXPECT_EQ(scan(&reports), (FaceDetectionService::ScanResult{0, 0}));
    // The list was shared by all three scans, so one check shows that none of them reported
    // progress.
    EXPECT_TRUE(reports.empty());
}

TEST_F(FaceScanTest, PassesOverScannedItemsAndReportsEveryTenth)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(addPicture(QStringLiteral("p%1.png").arg(i), 1));
    // Marking the items beforehand leaves nothing to detect, yet they still count towards the
    // total and the progress.
    db.markFacesScanned(ids);
    std::vector<Report> reports;
    EXPECT_EQ(scan(&reports), (FaceDetectionService::ScanResult{25, 0}));
    // Reports come after items 10, 20 and 25, the last one for the remainder. It is an ASSERT
    // because the lines below index the list.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_FLOAT_EQ(reports[0].fraction, 0.4f);
    EXPECT_FLOAT_EQ(reports[1].fraction, 0.8f);
    EXPECT_FLOAT_EQ(reports[2].fraction, 1.0f);
    EXPECT_EQ(reports[0].text, QStringLiteral("10 von 25 Bildern geprüft (0 Gesichter)..."));
    EXPECT_EQ(reports[2].text, QStringLiteral("25 von 25 Bildern geprüft (0 Gesichter)..."));
    // Each picture shows one face, so zero stored faces proves that the marked items did not go
    // through the detector again.
    EXPECT_EQ(db.countTotalFaces(), 0);
}

TEST_F(FaceScanTest, MarksInBatchesOfHundredAndStoresFaces)
{
    for (int i = 0; i < 250; ++i)
        addPicture(QStringLiteral("p%1.png").arg(i), i % 3);
    std::vector<std::pair<int, int>> markedAt;  // (position, marked rows) at each report
    int position = 0;
    const auto result = service.scanLibraryForFaces(db, library.path(), [&](float, const QString &) {
        // A report follows every tenth item, so the position can be counted here instead of being
        // read from the text.
        position += 10;
        markedAt.emplace_back(std::min(position, 250), scannedCount());
    });
    ASSERT_TRUE(result);
    // Faces 0, 1, 2 repeating: 83 × (0 + 1 + 2) + 0 (item 249 has 0).
    EXPECT_EQ(*result, (FaceDetectionService::ScanResult{250, 249, 250}));
    EXPECT_EQ(db.countTotalFaces(), 249);
    // Integer division gives the marks expected at a report: none at 90, 100 at 100, but only 200
    // at 250. The last 50 are written after the final report, which is why the full 250 are
    // checked separately.
    for (const auto &[at, marked] : markedAt)
        EXPECT_EQ(marked, at / 100 * 100) << "at " << at;
    // The items without a face are 0, 3, 6 and so on up to 249, which makes the 84 expected below.
    EXPECT_EQ(scannedCount(), 250);
    // A picture without faces is marked but has no face row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM face_scans WHERE image_id NOT IN (SELECT image_id FROM faces);").toInt(), 84);
    // With every item marked, a second scan finds no new faces although the total stays at 250.
    EXPECT_EQ(scan(), (FaceDetectionService::ScanResult{250, 0}));
}

TEST_F(FaceScanTest, VideosAndUnreadableFilesStayUnmarked)
{
    // The dates make the walk go good, clip, gone, broken, so the unusable items come after one
    // that works and must not undo it.
    const int64_t video = addPicture(QStringLiteral("clip.mp4"), 0, 3);
    const int64_t missing = addPicture(QStringLiteral("gone.png"), 1, 2);
    QFile::remove(library.file(QStringLiteral("data/imported/2024/01/01/gone.png")));
    const int64_t broken = addPicture(QStringLiteral("broken.png"), 1, 1);
    writeAll(library.file(QStringLiteral("data/imported/2024/01/01/broken.png")), "not a picture");
    // A row whose path leads out of the library: it counts as one of the five items, but is
    // neither scanned nor marked.
    ImageRecord outside = makeImage(QStringLiteral("../outside.png"));
    insert(outside);
    const int64_t good = addPicture(QStringLiteral("good.png"), 2, 4);

    // Five items, two faces, one newly scanned: only good.png gets through. The other four stay
    // unmarked, so a later scan tries them again.
    EXPECT_EQ(scan(), (FaceDetectionService::ScanResult{5, 2, 1}));
    EXPECT_EQ(rows("SELECT image_id FROM face_scans;"), QStringList{QString::number(good)});
    EXPECT_TRUE(db.fetchFaces(video).empty());
    // The missing file comes back: the next scan finds its face.
    ASSERT_TRUE(colourPicture(1).save(library.file(QStringLiteral("data/imported/2024/01/01/gone.png")), "PNG"));
    // This time good.png is passed over and gone.png alone is new, with its one face.
    EXPECT_EQ(scan(), (FaceDetectionService::ScanResult{5, 1, 1}));
    EXPECT_EQ(db.fetchFaces(missing).size(), 1u);
    EXPECT_TRUE(db.fetchFaces(broken).empty());
}

TEST_F(FaceScanTest, FailedFaceStoreIsNeitherCountedNorMarked)
{
    // The later date puts the refused item first, so the test also shows that the scan goes on
    // after a failed store.
    const int64_t refused = addPicture(QStringLiteral("a.png"), 2, 2);
    const int64_t kept = addPicture(QStringLiteral("b.png"), 1, 1);
    // A temporary trigger belongs to the connection that made it, so it works only because the
    // scan writes through this same db. It refuses face rows for one image and lets the others
    // pass.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON faces WHEN NEW.image_id = " + std::to_string(refused) +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(scan(), (FaceDetectionService::ScanResult{2, 1, 1}));
    EXPECT_EQ(rows("SELECT image_id FROM face_scans;"), QStringList{QString::number(kept)});
    db.execute("DROP TRIGGER refuse;");
    // The refused item had no mark, so it is scanned again and now brings its two faces; the other
    // one is passed over.
    EXPECT_EQ(scan(), (FaceDetectionService::ScanResult{2, 2, 1}));
    EXPECT_EQ(db.fetchFaces(refused).size(), 2u);
}

TEST_F(FaceScanTest, FailedMarksLeaveNeitherFacesNorMarks)
{
    // Two batches: the second one's marks fail, so its faces go too; the first one stays whole.
    for (int i = 0; i < 130; ++i)
        addPicture(QStringLiteral("p%1.png").arg(i), 1 + i % 2);
    // The condition counts the rows before each insert: the first 100 marks see 0 to 99 and pass,
    // the 101st sees 100 and is refused.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON face_scans WHEN (SELECT COUNT(*) FROM face_scans) >= 100 "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto result = scan();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->newlyScanned, 100);
    EXPECT_EQ(scannedCount(), 100);
    // Every item with faces has its mark, and no item without a mark has faces.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT image_id) FROM faces WHERE image_id NOT IN "
                    "(SELECT image_id FROM face_scans);")
                  .toInt(),
              0);
    // Faces of the batch that was undone must not be in the result either, so the count has to
    // equal what is stored.
    EXPECT_EQ(db.countTotalFaces(), result->facesFound);
    db.execute("DROP TRIGGER refuse;");
    const auto again = scan();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->newlyScanned, 30);
    EXPECT_EQ(scannedCount(), 130);
    // Every item has one face and the 65 with an odd index have a second, 195 in all, so the
    // repeated batch left no duplicates.
    EXPECT_EQ(db.countTotalFaces(), 130 + 65);
}

TEST(FaceDetectionService, SecondScanWhileOneRunsReturnsNothing)
{
    TempLibrary library;
    DatabaseService db;
    db.open(library.file(QStringLiteral("orvalis.db")));
    QDir().mkpath(library.file(QStringLiteral("data/imported/d")));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(library.file(QStringLiteral("data/imported/d/a.png"))));
    db.insertImage(makeImage(QStringLiteral("data/imported/d/a.png")));

    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written under the mutex: the detector sets entered, the test sets
    // release.
    bool entered = false, release = false;
    // The detector announces that it has been reached and then waits for release, which holds the
    // first scan open for as long as the test needs.
    FaceDetectionService service([&](const QImage &) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::vector<DetectedFace>{};
    });
    // The async policy matters: a deferred call would start only at get(), and the wait for
    // entered below would never end.
    auto first = std::async(std::launch::async, [&] { return service.scanLibraryForFaces(db, library.path(), {}); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    EXPECT_TRUE(service.isScanning());
    // The second call has to come back at once with an empty optional; if it waited for the first
    // scan, the test would hang, since release is set only afterwards.
    EXPECT_FALSE(service.scanLibraryForFaces(db, library.path(), {}));
    {
        // Setting the flag under the lock keeps the detector from missing the wake-up between
        // testing the condition and going to sleep.
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(first.get(), (FaceDetectionService::ScanResult{1, 0, 1}));
    EXPECT_FALSE(service.isScanning());
}

TEST(FaceDetectionService, DetectsFixtureFacesWithTopLeftBoxes)
{
    const FaceDetectionService service;
    struct Case {
        const char *file;
        QRectF around;  // where the face lies, fractions of the picture
    };
    for (const Case &c :
         {Case{"astronaut.jpg", QRectF(0.2, 0.05, 0.5, 0.6)}, Case{"grace_hopper.jpg", QRectF(0.15, 0.05, 0.7, 0.6)}}) {
        const QImage picture(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/") + QString::fromLatin1(c.file));
        ASSERT_FALSE(picture.isNull()) << c.file;
        // The 7 is an arbitrary image id that has to come back in the record.
        const std::vector<FaceRecord> faces = service.detectFaces(picture, 7);
        ASSERT_EQ(faces.size(), 1u) << c.file;
        const FaceRecord &face = faces[0];
        EXPECT_EQ(face.imageId, 7);
        // Both regions lie in the upper part of the picture, so boxes measured from the bottom
        // edge would fall outside them.
        EXPECT_TRUE(c.around.contains(QRectF(face.boxX, face.boxY, face.boxW, face.boxH))) << c.file;
        EXPECT_GT(face.boxW, 0.15) << c.file;
        ASSERT_TRUE(face.quality);
        EXPECT_GT(*face.quality, 0.7) << c.file;
        EXPECT_LT(*face.quality, 1.0) << c.file;
        EXPECT_FALSE(face.personName);
    }
    // An even surface and a null picture both give an empty list, not an error.
    QImage plain(300, 200, QImage::Format_RGB32);
    plain.fill(QColor(120, 130, 140));
    EXPECT_TRUE(service.detectFaces(plain, 1).empty());
    EXPECT_TRUE(service.detectFaces(QImage(), 1).empty());
}

TEST(FaceDetectionService, FindsSmallFacesAmongOthersOnALargePicture)
{
    // The fixture faces scaled so that their face boxes are about 40 to 200 pixels wide, side by
    // side on a 2048 × 1536 picture; each is found once, where it was placed.
    FaceDetector detector;
    // The area covers the whole pasted picture, the width only the face box expected inside it.
    struct Placed {
        QRectF area;  // pixels
        double faceWidth;
    };
    const struct {
        const char *file;
        std::vector<double> faceWidths;
    } sources[] = {{"astronaut.jpg", {42, 60, 200}}, {"grace_hopper.jpg", {48, 80, 120}}};
    QImage picture(2048, 1536, QImage::Format_RGB32);
    picture.fill(QColor(96, 104, 112));
    std::vector<Placed> placed;
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // detector reads it.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        double x = 40;
        for (const auto &source : sources) {
            const QImage face(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/") + QString::fromLatin1(source.file));
            ASSERT_FALSE(face.isNull()) << source.file;
            const std::vector<DetectedFace> alone = detector.detect(face);
            ASSERT_EQ(alone.size(), 1u) << source.file;
            // The box is in fractions, so it is turned into pixels of the fixture. The detector's
            // own measure sets the scale: if the face is 100 pixels wide there, a wanted width of
            // 42 gives 0.42.
            const double nativeWidth = alone[0].box.width() * face.width();
            for (const double width : source.faceWidths) {
                const double scale = width / nativeWidth;
                const QRectF area(x, 300, face.width() * scale, face.height() * scale);
                painter.drawImage(area, face);
                placed.push_back({area, width});
                x += area.width() + 40;
            }
        }
        // Holds only if the row of pictures, each followed by a gap of 40 pixels, fitted;
        // otherwise a face might have been cut off at the edge.
        ASSERT_LT(x, picture.width());
    }
    const std::vector<DetectedFace> found = detector.detect(picture);
    // Equal counts rule out extra hits; the loop below then ties one hit to each placed face.
    EXPECT_EQ(found.size(), placed.size());
    for (const Placed &p : placed) {
        const auto inside = std::count_if(found.begin(), found.end(), [&](const DetectedFace &f) {
            const QRectF box(f.box.x() * picture.width(), f.box.y() * picture.height(), f.box.width() * picture.width(),
                             f.box.height() * picture.height());
            // The width may differ by these factors because the detector's boxes are not exact: a
            // 60 pixel face accepts 36 to 96 pixels, which still tells it from a wrong scale.
            return p.area.contains(box.center()) && box.width() > 0.6 * p.faceWidth && box.width() < 1.6 * p.faceWidth;
        });
        EXPECT_EQ(inside, 1) << "face of " << p.faceWidth << " px at x = " << p.area.x();
    }
}

TEST(FaceDetectionService, QualityIsMonotoneInZeroToOne)
{
    // Starting at 0 makes the first comparison check the lower bound too: even a score of -3 must
    // give more than 0.
    double last = 0;
    for (double score : {-3.0, 0.0, 0.3, 1.0, 2.2, 8.0}) {
        const double q = FaceDetector::quality(score);
        EXPECT_GT(q, last);
        EXPECT_LT(q, 1.0);
        last = q;
    }
}
