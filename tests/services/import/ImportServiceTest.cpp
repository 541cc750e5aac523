/*
 * Runs whole imports into a temporary library and covers the folder walk, copying through a
 * staging folder, naming, rows, thumbnails, text recognition, vectors and tags, and the clean-up
 * after an interrupted run. The fixture keeps sources and library in separate folders, and the
 * tests check a run from several sides: returned counts, progress calls, lines on standard output,
 * database rows and files on disk. The progress list is shared and grows from run to run within a
 * test, so it is cleared where a later check counts it. The importer's day is fixed because the
 * expected paths contain it. The last test builds its own services, since it needs a model.
 */
#include "testing/ImportFixtures.hpp"

#include "testing/DatabaseTestSupport.hpp"
#include "platform/ImageType.hpp"
#include "platform/VideoFrames.hpp"
#include "services/embedding/AutoTaggingService.hpp"
#include "services/import/ImportService.hpp"
#include "services/import/MediaWalk.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/import/ThumbnailService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/DataPath.hpp"
#include "testing/FifoGuard.hpp"
#include "testing/TinySiglipFolder.hpp"
#include "testing/MediaFixtures.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImageReader>
#include <QPainter>

#include <cstring>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvalis;
using namespace orvalis::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// No model is put into modelsDir, so imports through this fixture store no vectors. Each test gets
// a new object, and with it new folders, a new database and an empty progress list.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.open(library.file(QStringLiteral("orvalis.db")));
        // The expected paths are built from kDay, so the importer has to be given the matching
        // day; with the real date the copies would land in another folder.
        importer.setTodayForTesting([] { return kImportDay; });
    }

    // Appends to progress without clearing it. The 512 is the same size that the tests hand to
    // loadThumbnail, so both ask for the same thumbnail.
    ImportService::ImportResult run(const QList<QUrl> &urls, bool autoOCR = false, bool autoTag = false,
                                    VectorSearchEngine *engine = nullptr)
    {
        return importer.importFiles(urls, library.path(), modelsDir, autoOCR, autoTag, 512, db, engine,
                                    [this](const ImportService::ImportProgress &p) { progress.push_back(p); });
    }
    // Makes the parent folder but not the file, so a nested name such as deep/deeper/IMG_1.JPG can
    // be written at once. A second call with the same name just gives the path again.
    QString source(const QString &name) const
    {
        const QString path = sources.file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }
    QString inLibrary(const QString &name) const { return library.file(kDay + QLatin1Char('/') + name); }
    // Goes by the path of the database file and not through db, so the library has to be at its
    // place when this is called. A row comes back as its columns joined by a bar, with ∅ for NULL.
    QStringList rows(const std::string &sql) const
    {
        return queryRows(library.file(QStringLiteral("orvalis.db")), sql);
    }
    QStringList progressNames() const
    {
        QStringList names;
        for (const auto &p : progress)
            names << p.currentFilename;
        return names;
    }

    // The order of the members matters. modelsDir is computed from library, tagging refers to
    // encoder, and importer refers to all three services, so each must be declared after what it
    // uses. Destruction runs the other way round, so importer goes before its services and db
    // before the library folder.
    TempLibrary library;
    TempLibrary sources;
    QString modelsDir = library.file(QStringLiteral("models"));
    DatabaseService db;
    SigLIPService encoder;
    AutoTaggingService tagging{encoder};
    ThumbnailService thumbnails;
    ImportService importer{encoder, tagging, thumbnails};
    std::vector<ImportService::ImportProgress> progress;
};

QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> result;
    for (const QString &path : paths)
        result << QUrl::fromLocalFile(path);
    return result;
}

// writeAll into a folder made as needed.
void put(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    writeAll(path, data);
}

QImage printedText(const QString &text)
{
    QImage image(900, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(56);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The y coordinate is the baseline, so the letters stand above 100 and fit into the 160 rows.
    painter.drawText(40, 100, text);
    return image;
}

}  // namespace

TEST_F(ImportTest, MixedRunGivesExactCountsRowsAndThumbnails)
{
    ASSERT_TRUE(writeJpeg(source("a.jpg"), quadrantImage(40, 30)));
    // Orientation 6 turns the stored 40 by 30 picture, so the row and the thumbnail below are
    // expected as 30 by 40.
    setExifTags(source("a.jpg"), {{"Exif.Image.Orientation", "6"},
                                  {"Exif.Photo.DateTimeOriginal", "2023:05:17 14:22:01"},
                                  {"Exif.Image.Artist", "Anna Berg"},
                                  {"Exif.GPSInfo.GPSLatitude", "52/1 30/1 0/1"},
                                  {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                  {"Exif.GPSInfo.GPSLongitude", "13/1 24/1 0/1"},
                                  {"Exif.GPSInfo.GPSLongitudeRef", "E"}});
    ASSERT_TRUE(writeJpeg(source("grey.jpg"), quadrantImage(40, 30).convertToFormat(QImage::Format_Grayscale8)));
    ASSERT_TRUE(quadrantImage(50, 20).save(source("scan.png"), "png"));
    ASSERT_TRUE(writeHeic(source("photo.heic"), quadrantImage(64, 48)));
    ASSERT_TRUE(writeClip(source("clip.mp4"), 64, 48, 2.0));
    // Stored as 64 by 32 with a rotation of 90 degrees, so its row and its poster are expected as
    // 32 by 64.
    ASSERT_TRUE(writeHalvesClip(source("portrait.mov"), 64, 32, 90));
    writeAll(source("broken.jpg"), QByteArray("not a picture"));
    writeAll(source("notes.txt"), QByteArray("notes"));
    ASSERT_TRUE(writeJpeg(source(".hidden.jpg"), quadrantImage(8, 8)));
    ASSERT_TRUE(writeJpeg(source(".cache/inside.jpg"), quadrantImage(8, 8)));
    ASSERT_TRUE(writeJpeg(source("deep/deeper/IMG_1.JPG"), quadrantImage(30, 20)));
    // A folder whose name ends like a picture: the walk goes into it and finds inner.jpg, but the
    // folder also counts as an entry of its own and is skipped.
    ASSERT_TRUE(writeJpeg(source("album.jpg/inner.jpg"), quadrantImage(30, 20)));
    // Bytes and modification time are taken before the run, to show at the end that importing
    // leaves the source as it was.
    const QByteArray original = readAll(source("a.jpg"));
    const QDateTime originalTime = QFileInfo(source("a.jpg")).lastModified();

    // A file already imported in place is recorded under its own name.
    QDir().mkpath(inLibrary(QString()));
    ASSERT_TRUE(writeJpeg(inLibrary("dup.jpg"), quadrantImage(16, 16)));
    ASSERT_EQ(run(urls({inLibrary("dup.jpg")})), (ImportService::ImportResult{1, 0}));
    // The first run reported dup.jpg; without clearing, the count of calls and the check that
    // dup.jpg is not named would both fail.
    progress.clear();

    testing::internal::CaptureStdout();
    const auto result = run(urls({sources.path(), inLibrary("dup.jpg"), source("missing.jpg")}));
    const std::string output = testing::internal::GetCapturedStdout();

    // Imported: a, grey, scan, photo, clip, portrait, IMG_1, inner; skipped: broken, the folder
    // album.jpg, missing.jpg (copy fails) and dup.jpg (recorded).
    EXPECT_EQ(result, (ImportService::ImportResult{8, 4}));
    // Twelve entries but eleven calls, because the already recorded dup.jpg is skipped without a
    // report. notes.txt and the hidden entries are not part of the twelve at all.
    ASSERT_EQ(progress.size(), 11u);
    for (size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i].total, 12);
    EXPECT_EQ(progress.back().current, 12);
    EXPECT_EQ(progress.back().currentFilename, QStringLiteral("missing.jpg"));
    EXPECT_EQ(progress.back().successCount, 8);
    // A call is made before the outcome of its own file is known: at missing.jpg the count holds
    // broken.jpg, the folder album.jpg and dup.jpg, and missing.jpg becomes the fourth only in the
    // result.
    EXPECT_EQ(progress.back().skippedCount, 3);
    EXPECT_THAT(progressNames(), Not(::testing::Contains(QStringLiteral("dup.jpg"))));
    EXPECT_THAT(output, HasSubstr(("Import-Kopierfehler für " + source("missing.jpg") + " nach " +
                                   inLibrary("missing.jpg") + ": ")
                                      .toStdString()));
    EXPECT_THAT(output, HasSubstr(("Import-Kopierfehler für " + source("album.jpg") + " nach ").toStdString()));
    // A file that was copied but cannot be read as a picture is counted without a line on standard
    // output, unlike a failed copy.
    EXPECT_THAT(output, Not(HasSubstr("broken")));

    const std::string day = kDay.toStdString();
    EXPECT_EQ(rows("SELECT filename FROM images ORDER BY filename"),
              (QStringList{kDay + "/IMG_1.JPG", kDay + "/a.jpg", kDay + "/clip.mp4", kDay + "/dup.jpg",
                           kDay + "/grey.jpg", kDay + "/inner.jpg", kDay + "/photo.heic", kDay + "/portrait.mov",
                           kDay + "/scan.png"}));
    // The position is 52 + 30/60 = 52.5 and 13 + 24/60 = 13.4, rounded in the query so that the
    // text does not depend on the last digits. ocr_text is NULL because the run was started
    // without text recognition.
    EXPECT_EQ(rows("SELECT width, height, colored, date, photographer, round(latitude, 4), round(longitude, 4), "
                   "title, source, rating, is_favorite, pick_flag, ocr_text FROM images WHERE filename = '" +
                   day + "/a.jpg'"),
              QStringList("30|40|1|2023-05-17 14:22:01|Anna Berg|52.5|13.4|a|Import|0|0|0|∅"));
    EXPECT_EQ(rows("SELECT colored FROM images WHERE filename LIKE '%grey.jpg'"), QStringList("0"));
    // Sorted by name the rows are clip.mp4, photo.heic and portrait.mov, so the turned clip comes
    // last.
    EXPECT_EQ(rows("SELECT width, height, colored FROM images WHERE filename LIKE '%.heic' OR filename LIKE "
                   "'%.mov' OR filename LIKE '%.mp4' ORDER BY filename"),
              (QStringList{"64|48|1", "64|48|1", "32|64|1"}));
    // Without a model the items come without vectors.
    EXPECT_EQ(rows("SELECT count(*) FROM embeddings"), QStringList("0"));

    // Thumbnails for images, posters for videos, both JPEG; the broken file leaves no copy.
    for (const char *name : {"a.jpg", "scan.png", "photo.heic", "IMG_1.JPG", "clip.mp4", "portrait.mov"})
        EXPECT_EQ(ImageType::detect(inLibrary(QStringLiteral("thumbnail_") + QLatin1String(name))), ImageType::jpeg)
            << name;
    // The picture is smaller than the requested 512, and the thumbnail keeps its size instead of
    // being enlarged.
    EXPECT_EQ(QImageReader(inLibrary("thumbnail_a.jpg")).size(), QSize(30, 40));
    EXPECT_EQ(QImageReader(inLibrary("thumbnail_portrait.mov")).size(), QSize(32, 64));
    EXPECT_FALSE(QFileInfo::exists(inLibrary("broken.jpg")));

    // The sources are only read.
    EXPECT_EQ(readAll(source("a.jpg")), original);
    EXPECT_EQ(QFileInfo(source("a.jpg")).lastModified(), originalTime);
    // The copy is byte for byte, so it still has the stored orientation; only the row and the
    // thumbnail are upright.
    EXPECT_EQ(readAll(inLibrary("a.jpg")), original);
}

TEST_F(ImportTest, NamesAreFreeOnDiskAndInTheDatabase)
{
    // Nothing to import: no day folder either.
    writeAll(source("only/notes.txt"), QByteArray("x"));
    EXPECT_EQ(run({}), (ImportService::ImportResult{0, 0}));
    EXPECT_EQ(run(urls({source("only")})), (ImportService::ImportResult{0, 0}));
    EXPECT_FALSE(QFileInfo::exists(library.file(QStringLiteral("data"))));

    // photo.jpg lies on disk, photo_1.jpg is recorded without a file: the copy takes photo_2.jpg.
    ASSERT_TRUE(writeJpeg(source("photo.jpg"), quadrantImage(20, 10)));
    ASSERT_TRUE(writeJpeg(source("IMG_0042.JPG"), quadrantImage(20, 10)));
    QDir().mkpath(inLibrary(QString()));
    writeAll(inLibrary("photo.jpg"), QByteArray("left over"));
    // A row without a file: a look at the disk alone would take photo_1.jpg to be free and clash
    // with this record.
    db.insertImage(makeImage(kDay + "/photo_1.jpg"));
    // The same source given twice is imported twice under two names, so a run does not look for
    // equal content among copied files.
    EXPECT_EQ(run(urls({source("photo.jpg"), source("IMG_0042.JPG"), source("IMG_0042.JPG")})),
              (ImportService::ImportResult{3, 0}));
    EXPECT_EQ(progressNames(), (QStringList{"photo_2.jpg", "IMG_0042.JPG", "IMG_0042_1.JPG"}));
    const std::string day = kDay.toStdString();
    // The row inserted by hand has no title, and the condition keeps it out of the comparison.
    // Titles come from the name given in the library, not from the source, hence photo 2.
    EXPECT_EQ(rows("SELECT filename, title FROM images WHERE title IS NOT NULL ORDER BY id"),
              (QStringList{kDay + "/photo_2.jpg|photo 2", kDay + "/IMG_0042.JPG|IMG 0042",
                           kDay + "/IMG_0042_1.JPG|IMG 0042 1"}));
    EXPECT_EQ(readAll(inLibrary("photo.jpg")), QByteArray("left over"));

    // The day is taken once, when the run starts, also when the run goes past midnight.
    int days = 0;
    // Each call would give the next day, so asking again for the second file would put it into
    // another folder and raise the counter above one.
    importer.setTodayForTesting([&days] { return kImportDay.addDays(days++); });
    EXPECT_EQ(run(urls({source("photo.jpg"), source("photo.jpg")})), (ImportService::ImportResult{2, 0}));
    EXPECT_EQ(days, 1);
    // photo_2.jpg exists from the run before, so the two new copies become photo_3.jpg and
    // photo_4.jpg.
    EXPECT_TRUE(QFileInfo::exists(inLibrary("photo_4.jpg")));
    // Back to the fixed day: the counting hook would now answer with the day after kImportDay, and
    // inLibrary would no longer match.
    importer.setTodayForTesting([] { return kImportDay; });

    // A file lying unrecorded in the day folder is imported where it is, then skipped.
    ASSERT_TRUE(writeJpeg(inLibrary("here.jpg"), quadrantImage(20, 10)));
    // The inode number is compared before and after. An equal number shows that the file was left
    // in place and not replaced by a copy with the same bytes.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(inLibrary("here.jpg")).constData(), &before), 0);
    progress.clear();
    EXPECT_EQ(run(urls({inLibrary("here.jpg")})), (ImportService::ImportResult{1, 0}));
    EXPECT_EQ(progressNames(), QStringList("here.jpg"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(inLibrary("here.jpg")).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(QFileInfo::exists(inLibrary("here_1.jpg")));
    progress.clear();
    // The first run recorded the file, so now it counts as skipped, and the empty progress list
    // shows that such a skip is not reported.
    EXPECT_EQ(run(urls({inLibrary("here.jpg")})), (ImportService::ImportResult{0, 1}));
    EXPECT_TRUE(progress.empty());

    // The same file through a link to the day folder is not copied onto itself.
    ASSERT_TRUE(QFile::link(library.file(kDay), library.file(QStringLiteral("link"))));
    ASSERT_TRUE(writeJpeg(inLibrary("linked.jpg"), quadrantImage(20, 10)));
    const QByteArray linked = readAll(inLibrary("linked.jpg"));
    // The path differs from that of the file in the day folder, yet both lead to the same file.
    // Opening it as the target of its own copy could empty it, so the bytes are compared as well
    // as the count.
    EXPECT_EQ(run(urls({library.file(QStringLiteral("link/linked.jpg"))})), (ImportService::ImportResult{1, 0}));
    EXPECT_EQ(readAll(inLibrary("linked.jpg")), linked);

    // A name freed by a deletion gets the new item's thumbnail, not the cached old one.
    ImageRecord gone = makeImage(kDay + "/fresh.jpg");
    ASSERT_TRUE(writeJpeg(inLibrary("fresh.jpg"), solidImage(1000, 500, Qt::green)));
    // Fills the service's cache with the green picture. File and thumbnail are then deleted, so a
    // green answer later could only come from memory.
    ASSERT_FALSE(thumbnails.loadThumbnail(gone, library.path(), 512).isNull());
    ASSERT_TRUE(QFile::remove(inLibrary("fresh.jpg")));
    ASSERT_TRUE(QFile::remove(inLibrary("thumbnail_fresh.jpg")));
    ASSERT_TRUE(writeJpeg(source("fresh.jpg"), quadrantImage(1000, 500)));
    EXPECT_EQ(run(urls({source("fresh.jpg")})), (ImportService::ImportResult{1, 0}));
    const std::vector<QString> quadrants{"red", "green", "blue", "white"};
    // Asks the same thumbnails object as before with the same record and size, so an entry not
    // dropped by the import would show up here. The next check covers the file on disk.
    EXPECT_EQ(corners(thumbnails.loadThumbnail(gone, library.path(), 512)), quadrants);
    EXPECT_EQ(corners(QImage(inLibrary("thumbnail_fresh.jpg"))), quadrants);
}

TEST_F(ImportTest, NamesThatAreNoUtf8AreCountedAsSkipped)
{
    // Such names cannot be handed on as text: each media file under one is skipped with a line.
    ASSERT_TRUE(writeJpeg(source("ok.jpg"), quadrantImage(20, 10)));
    const QByteArray folder = QFile::encodeName(sources.path());
    // Uses the system calls directly, because the raw bytes of such a name would not survive the
    // way through a QString. The ASSERTs in here leave only the lambda, not the test.
    const auto writeNative = [](const QByteArray &path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    };
    // The byte 0xFF never occurs in valid UTF-8, and neither does 0xFE. In the literals the
    // character after the escape must not be a hex digit, or it would be read as part of it; the
    // dot and the slash end it.
    writeNative(folder + "/caf\xff.jpg");
    writeNative(folder + "/\xff.txt");  // not a media file: not counted
    ASSERT_EQ(::mkdir((folder + "/Urlaub \xfe").constData(), 0755), 0);
    // The name itself is plain, but the folder above it cannot be decoded, so the whole path
    // cannot either. It is the second skipped file; the hidden one beside it is not counted.
    writeNative(folder + "/Urlaub \xfe/inner.JPG");
    writeNative(folder + "/Urlaub \xfe/.hidden.jpg");

    testing::internal::CaptureStdout();
    const auto result = run(urls({sources.path()}));
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, (ImportService::ImportResult{1, 2}));
    // Only ok.jpg is reported. Its position is already 3 of 3, because the two undecodable names
    // were counted ahead of it.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].current, 3);
    EXPECT_EQ(progress[0].total, 3);
    EXPECT_EQ(progress[0].skippedCount, 2);
    const std::string name = "Import-Namensfehler für " + sources.path().toStdString();
    // The undecodable byte is shown as a backslash, x and two capital hex digits, so the line
    // itself stays valid text.
    EXPECT_THAT(output, HasSubstr(name + "/caf\\xFF.jpg: Der Dateiname ist kein gültiges UTF-8."));
    EXPECT_THAT(output, HasSubstr(name + "/Urlaub \\xFE/inner.JPG: Der Dateiname ist kein gültiges UTF-8."));
    EXPECT_THAT(output, Not(HasSubstr("txt")));
    EXPECT_THAT(output, Not(HasSubstr("hidden")));
    EXPECT_EQ(rows("SELECT filename FROM images"), QStringList(kDay + "/ok.jpg"));

    // Names a hot folder's watch found are counted and printed the same way, also alone.
    ImportRequest request;
    // Names in this list are already in their escaped form, and the importer prints them as they
    // are.
    request.undecodableNames = {QStringLiteral("/hot/neu\\xFF.jpg")};
    request.dataRoot = library.path();
    request.modelsDir = modelsDir;
    request.autoOCR = request.autoTag = false;
    // The fixture owns db, so the shared pointer gets a deleter that does nothing; the usual one
    // would destroy a member that was never allocated with new.
    request.database = std::shared_ptr<DatabaseService>(&db, [](DatabaseService *) {});
    testing::internal::CaptureStdout();
    EXPECT_EQ(importer.importFiles(request, {}), (ImportService::ImportResult{0, 1}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Import-Namensfehler für /hot/neu\\xFF.jpg: Der Dateiname ist kein gültiges UTF-8."));
}

TEST_F(ImportTest, AFifoHandedInIsRefusedWithoutWaiting)
{
    ASSERT_TRUE(writeJpeg(source("ok.jpg"), quadrantImage(20, 10)));
    // Opening a FIFO for reading waits until some process opens it for writing, so an import that
    // simply opened this file would hang.
    const QString fifo = source("pipe.jpg");
    ASSERT_TRUE(makeFifo(fifo));
    // The link is in a folder of its own and has a plain media name; only what it leads to shows
    // that it is a FIFO.
    TempLibrary links;
    const QString link = links.file(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(fifo, link));

    ImportService::ImportResult result;
    testing::internal::CaptureStdout();
    // The regular file stands between the two FIFO paths, so its row also shows that the run goes
    // on after a refusal.
    EXPECT_TRUE(returnsWithoutWriter(fifo, [&] { result = run(urls({fifo, source("ok.jpg"), link})); }));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, (ImportService::ImportResult{1, 2}));
    EXPECT_THAT(output, HasSubstr("Import-Kopierfehler für " + fifo.toStdString()));
    EXPECT_THAT(output, HasSubstr("Import-Kopierfehler für " + link.toStdString()));
    EXPECT_EQ(rows("SELECT filename FROM images"), QStringList(kDay + "/ok.jpg"));
}

TEST_F(ImportTest, EveryMediaEntryOfAFolderIsImportedOrSkippedWithItsReason)
{
    ASSERT_TRUE(writeJpeg(source("Karte/good.jpg"), quadrantImage(20, 10)));
    ASSERT_TRUE(writeJpeg(source("Karte/album.jpg/inner.jpg"), quadrantImage(20, 10)));
    const QString folder = sources.file("Karte");
    const QByteArray native = QFile::encodeName(folder);
    // bind creates the entry in the folder, and the entry stays after the descriptor is closed, so
    // only the path is left for the import to find. The braces zero the whole address, which
    // leaves a null behind the copied name.
    const auto socketAt = [](const QString &path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        return bound;
    };
    const QString notRegular = QStringLiteral("Der Eintrag ist keine reguläre Datei.");
    struct Kind {
        const char *name;
        std::function<bool(const QString &)> make;
        QString reason;
        bool printed;  // a line on standard output
    };
    // Each entry makes one kind of file that cannot be imported and gives the reason expected for
    // it. /dev/zero is a device that never reaches an end, so it has to be refused by its type and
    // not by reading it. album.jpg exists already as a folder with a picture in it, so its maker
    // has nothing to do. broken.jpg is the one kind that is copied first and fails only when read,
    // and so prints no line.
    const std::vector<Kind> kinds = {
        {"empty.jpg", [](const QString &p) { return writeAll(p, QByteArray()), QFileInfo(p).exists(); },
         QStringLiteral("Die Datei ist leer (0 Byte)."), true},
        {"pipe.jpg", makeFifo, notRegular, true},
        {"zero.jpg", [](const QString &p) { return QFile::link(QStringLiteral("/dev/zero"), p); }, notRegular, true},
        {"socket.heic", socketAt, notRegular, true},
        {"dangling.png", [](const QString &p) { return QFile::link(p + ".gone", p); },
         QStringLiteral("Die Datei fehlt."), true},
        {"album.jpg", [](const QString &) { return true; }, notRegular, true},
        {"broken.jpg", [](const QString &p) { return writeAll(p, QByteArray("not a picture")), true; },
         QStringLiteral("Die Datei ließ sich nicht als Bild lesen."), false},
    };
    for (const Kind &kind : kinds)
        ASSERT_TRUE(kind.make(folder + "/" + kind.name)) << kind.name;
    // Made apart from the list, since its name cannot be passed on as a QString.
    const int undecodableFd = ::open((native + "/caf\xff.jpg").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(undecodableFd, 0);
    ::close(undecodableFd);
    const QString locked = folder + "/locked.jpg";
    ASSERT_TRUE(writeJpeg(locked, quadrantImage(20, 10)));
    // Mode 0 takes the read permission away even from the owner; the superuser is not held by it,
    // hence the two expected outcomes below.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);

    ImportService::ImportResult result;
    testing::internal::CaptureStdout();
    {
        // Nothing may open the FIFO: a reader would let this writer through.
        const WaitingWriter writer(folder + "/pipe.jpg");
        // Two checks on the same FIFO: the import must come back without a writer helping it, and
        // the waiting writer must not have met a reader.
        EXPECT_TRUE(returnsWithoutWriter(folder + "/pipe.jpg", [&] { result = run(urls({folder})); }));
        EXPECT_FALSE(writer.readerCame());
    }
    const std::string output = testing::internal::GetCapturedStdout();

    // Imported: good, inner and (for the superuser, whom no permission stops) locked.
    const int lockedImported = permissionsApply() ? 0 : 1;
    // The seven kinds plus the undecodable name and the locked file make nine skipped and two
    // imported; for the superuser the locked file changes sides, giving eight and three.
    EXPECT_EQ(result, (ImportService::ImportResult{2 + lockedImported, int(kinds.size()) + 2 - lockedImported}));
    // The comparison above holds although its expected value has an empty list, so equality goes
    // by the counts. The list therefore needs its own check: one entry for each skipped file.
    EXPECT_EQ(result.skippedFiles.size(), qsizetype(result.skipped));
    // The fallback text equals none of the expected reasons, so a missing entry fails with a
    // readable message.
    const auto reasonOf = [&](const QString &path) {
        for (const SkippedFile &skipped : result.skippedFiles)
            if (skipped.path == path)
                return skipped.reason;
        return QStringLiteral("(not skipped)");
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString path = folder + "/" + kind.name;
        EXPECT_EQ(reasonOf(path), kind.reason);
        const std::string line =
            ("Import-Kopierfehler für " + path + " nach " + inLibrary(kind.name) + ": " + kind.reason + "\n")
                .toStdString();
        // Compared with the flag in both directions: a missing line fails, and so does a line for
        // broken.jpg.
        EXPECT_EQ(output.find(line) != std::string::npos, kind.printed) << output;
    }
    const QString undecodable = folder + "/caf\\xFF.jpg";
    EXPECT_EQ(reasonOf(undecodable), QStringLiteral("Der Dateiname ist kein gültiges UTF-8."));
    EXPECT_THAT(output, HasSubstr(("Import-Namensfehler für " + undecodable).toStdString()));
    if (permissionsApply()) {
        EXPECT_THAT(reasonOf(locked).toStdString(), ::testing::StartsWith("Die Datei ist nicht lesbar: "));
        EXPECT_THAT(output, HasSubstr(("Import-Kopierfehler für " + locked + " nach ").toStdString()));
    }
    // Only imported files and their thumbnails may be in the day folder, so a refused entry must
    // not leave a partial copy. Hidden names are not listed here.
    EXPECT_EQ(QDir(inLibrary(QString())).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name),
              permissionsApply() ? (QStringList{"good.jpg", "inner.jpg", "thumbnail_good.jpg", "thumbnail_inner.jpg"})
                                 : (QStringList{"good.jpg", "inner.jpg", "locked.jpg", "thumbnail_good.jpg",
                                                "thumbnail_inner.jpg", "thumbnail_locked.jpg"}));
    // The folder's owner cannot remove a name that is no UTF-8.
    ::unlink((native + "/caf\xff.jpg").constData());
}

TEST_F(ImportTest, ASourceThatChangesWhileItIsCopiedIsSkippedAndItsCopyRemoved)
{
    // A photo of more than three pieces of a copy (the bytes after its end are not read as image).
    const auto bigPhoto = [this](const QString &name) {
        // Writes the photo anew on each call, so a case starts from a whole file whatever the case
        // before did to it.
        const QString path = source(name);
        EXPECT_TRUE(writeJpeg(path, quadrantImage(40, 30)));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        // 3 << 20 is 3,145,728 bytes, enough to leave more to copy when the hook runs after the
        // first piece.
        file.write(QByteArray(3 << 20, 'p'));
        file.close();
        // A time far in the past makes a later write visible as a changed modification time, even
        // where file times are coarse.
        setModificationTime(path, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        return path;
    };
    const auto resize = [](const QString &path, qint64 size) { QFile::resize(path, size); };
    const struct {
        const char *name;
        std::function<void(const QString &)> change;  // after the first piece is copied
    } cases[] = {
        {"cut short below what was copied", [&](const QString &p) { resize(p, 300 * 1024); }},
        {"cut short after what was copied", [&](const QString &p) { resize(p, QFileInfo(p).size() - 1000); }},
        {"grown", [&](const QString &p) { resize(p, QFileInfo(p).size() + (2 << 20)); }},
        {"rewritten at its size",
         [](const QString &p) {
             QFile file(p);
             // ReadWrite keeps the existing content; the last ten bytes are overwritten, so the
             // size stays the same and cannot give the change away.
             file.open(QIODevice::ReadWrite);
             file.seek(file.size() - 10);
             file.write("0123456789");
         }},
        {"replaced by another file",
         [&](const QString &p) {
             // The new file has the same bytes and size, but it is another file. A copy that goes
             // on reading its open descriptor would still get the old one to the end.
             const QString other = p + ".neu";
             writeAll(other, readAll(p));
             // QFile::rename does not overwrite an existing target, so the old file has to go
             // first.
             QFile::remove(p);
             QFile::rename(other, p);
         }},
    };
    const QString reason = QStringLiteral("Die Datei hat sich während des Kopierens verändert.");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = bigPhoto(QStringLiteral("big.jpg"));
        int pieces = 0;
        // Changes the source exactly once, after the first piece; the path check keeps the hook to
        // this photo. It refers to variables of this round of the loop, and the next round, or the
        // code after the loop, sets a new hook before another import runs.
        importer.setCopyChunkHookForTesting([&](const QString &copied, int64_t) {
            if (copied == photo && ++pieces == 1)
                c.change(photo);
        });
        testing::internal::CaptureStdout();
        const auto result = run(urls({photo}));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, (ImportService::ImportResult{0, 1}));
        ASSERT_EQ(result.skippedFiles.size(), 1);
        EXPECT_EQ(result.skippedFiles[0], (SkippedFile{photo, reason}));
        EXPECT_THAT(output, HasSubstr(("Import-Kopierfehler für " + photo + " nach " + inLibrary("big.jpg") + ": " +
                                       reason + "\n")
                                          .toStdString()));
        EXPECT_EQ(rows("SELECT count(*) FROM images"), QStringList("0"));
        // Hidden entries are listed too, since the staging folder would otherwise go unnoticed.
        EXPECT_EQ(QDir(inLibrary(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList())
            << "neither the copy nor the staging folder is left";
    }

    // Left alone, the same file is imported whole.
    const QString photo = bigPhoto(QStringLiteral("big.jpg"));
    int pieces = 0;
    importer.setCopyChunkHookForTesting([&](const QString &, int64_t) { ++pieces; });
    EXPECT_EQ(run(urls({photo})), (ImportService::ImportResult{1, 0}));
    // The appended data alone fills three pieces, and the picture in front of it adds the start of
    // a fourth.
    EXPECT_GE(pieces, 4);
    EXPECT_EQ(readAll(inLibrary("big.jpg")), readAll(photo));
}

TEST_F(ImportTest, SystemFoldersAndDeepOrHugeTreesAreWalkedWithinBounds)
{
    // Kernel folders are not walked at all, and an import that found nothing says why.
    for (const QString &folder : {QStringLiteral("/proc"), QStringLiteral("/sys")}) {
        SCOPED_TRACE(folder.toStdString());
        testing::internal::CaptureStdout();
        const auto result = run(urls({folder}));
        const std::string output = testing::internal::GetCapturedStdout();
        // The skipped folder is not counted as a skipped file: nothing was found, and the reason
        // is in unsearchedFolders instead.
        EXPECT_TRUE(result.foundNothing());
        const QString reason = QStringLiteral("Der Ordner ist ein Systemordner des Kernels und wird nicht durchsucht.");
        EXPECT_EQ(result.unsearchedFolders, (QList<SkippedFile>{{folder, reason}}));
        EXPECT_EQ(result.unsearchedCount, 1);
        EXPECT_THAT(output, HasSubstr(("Import-Ordnerfehler für " + folder + ": " + reason + "\n").toStdString()));
    }

    // A link in a folder leads nowhere else, to the root or to /proc.
    ASSERT_TRUE(writeJpeg(source("tree/a.jpg"), quadrantImage(20, 10)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), source("tree/root")));
    // A link to a folder, but with a media name. The walk hands it on as an entry by its name
    // without going into it, so self.jpg appears in the expected list and nothing behind it does.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), source("tree/self.jpg")));
    // Calls the walk without an import and returns the sorted entries with the folders that were
    // not fully searched. Their paths are made relative to the start, so the start itself appears
    // as a dot.
    const auto walked = [](const QString &folder, const MediaWalkLimits &limits) {
        QStringList paths;
        const MediaWalkResult result = walkMedia(
            QFile::encodeName(folder), [&](const MediaEntry &entry) { paths << entry.path(); }, limits);
        QStringList unsearched;
        for (const SkippedFile &skipped : result.unsearched)
            unsearched << QDir(folder).relativeFilePath(skipped.path) + ": " + skipped.reason;
        paths.sort();
        return std::pair{paths, unsearched};
    };
    EXPECT_EQ(walked(source("tree"), {}),
              (std::pair{QStringList{source("tree/a.jpg"), source("tree/self.jpg")}, QStringList{}}));

    // Too deep, too many entries.
    ASSERT_TRUE(writeJpeg(source("deep/1/2/3/far.jpg"), quadrantImage(8, 8)));
    ASSERT_TRUE(writeJpeg(source("deep/near.jpg"), quadrantImage(8, 8)));
    // The limits are the number of entries, then the depth. With a depth of 2 the folders 1 and
    // 1/2 are entered and 1/2/3 is not, so far.jpg is missing while near.jpg is still found.
    EXPECT_EQ(walked(source("deep"), {1000, 2}),
              (std::pair{QStringList{source("deep/near.jpg")},
                         QStringList{"1/2/3: Der Ordner wurde nicht durchsucht: Er liegt tiefer als 2 Ebenen."}}));
    for (int i = 0; i < 30; ++i)
        writeAll(source(QStringLiteral("wide/%1.txt").arg(i)), QByteArray("x"));
    // Thirty entries against a limit of 20. They are text files, so entries that are not media
    // count towards the limit as well.
    EXPECT_EQ(walked(source("wide"), {20, 64}).second,
              QStringList{".: Der Ordner wurde nicht ganz durchsucht: Er hat mehr als 20 Einträge."});
    EXPECT_EQ(walked(source("wide"), {20'000, 64}).second, QStringList{});
}

TEST_F(ImportTest, LinkedFilesAreImportedByContentAndLinkedFoldersAreNotWalked)
{
    TempLibrary outside;
    ASSERT_TRUE(writeJpeg(outside.file(QStringLiteral("a.jpg")), quadrantImage(20, 10)));
    QDir().mkpath(outside.file(QStringLiteral("folder")));
    ASSERT_TRUE(writeJpeg(outside.file(QStringLiteral("folder/inner.jpg")), quadrantImage(20, 10)));
    QDir().mkpath(sources.path());
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("a.jpg")), source("soft.jpg")));
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("folder")), source("linked")));

    // Exactly one import and no skip: the linked folder is passed over and does not count as a
    // failure.
    EXPECT_EQ(run(urls({sources.path()})), (ImportService::ImportResult{1, 0}));
    EXPECT_EQ(rows("SELECT filename FROM images"), QStringList(kDay + "/soft.jpg"));
    // The copy has to be a regular file with the content of the target; a copied link would depend
    // on a file outside the library.
    EXPECT_FALSE(QFileInfo(inLibrary("soft.jpg")).isSymLink());
    EXPECT_EQ(readAll(inLibrary("soft.jpg")), readAll(outside.file(QStringLiteral("a.jpg"))));
}

TEST_F(ImportTest, TextDatesAndFailedInserts)
{
    ASSERT_TRUE(writeJpeg(source("sign.jpg"), printedText(QStringLiteral("Willkommen in Köln")), 95));
    // No EXIF date: the original's own date, not the moment of the copy.
    setModificationTime(source("sign.jpg"), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    ASSERT_TRUE(writeJpeg(source("plain.jpg"), printedText(QStringLiteral("Guten Tag")), 95));

    EXPECT_EQ(run(urls({source("sign.jpg")}), true), (ImportService::ImportResult{1, 0}));
    EXPECT_EQ(run(urls({source("plain.jpg")}), false), (ImportService::ImportResult{1, 0}));
    // The rows are in the order of the two runs. Both pictures show text, so the NULL in the
    // second row comes from autoOCR being off. Its date is the modification time, since nothing
    // moved that to the past.
    EXPECT_EQ(rows("SELECT ocr_text, date FROM images ORDER BY id"),
              (QStringList{"Willkommen in Köln|2001-02-03 04:05:06",
                           "∅|" + QFileInfo(source("plain.jpg")).lastModified().toString("yyyy-MM-dd HH:mm:ss")}));

    // A closed database records nothing: each file is skipped with a message and leaves no copy.
    db.close();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(urls({source("sign.jpg")})), (ImportService::ImportResult{0, 1}));
    const std::string output = testing::internal::GetCapturedStdout();
    // The message names sign_1.jpg because sign.jpg from the first run is still on disk; the free
    // name is found there even though the database cannot be asked.
    EXPECT_THAT(output,
                HasSubstr("Import-Datenbankfehler für sign_1.jpg: Verbindungsfehler: Datenbank nicht geöffnet.\n"));
    EXPECT_FALSE(QFileInfo::exists(inLibrary("sign_1.jpg")));
    EXPECT_FALSE(QFileInfo::exists(inLibrary("thumbnail_sign_1.jpg")));
}

TEST_F(ImportTest, CopiesGetTheirNameOnlyWithTheirRow)
{
    const QString staging = inLibrary(QLatin1String(ImportService::stagingFolderName));

    // A copy that cannot be read, and one whose row cannot be inserted, leave nothing behind.
    writeAll(source("broken.jpg"), QByteArray("not a picture"));
    ASSERT_TRUE(writeJpeg(source("refused.jpg"), quadrantImage(20, 10)));
    ASSERT_TRUE(writeJpeg(source("kept.jpg"), quadrantImage(20, 10)));
    // The trigger refuses the insert for this one name. Copying and reading succeed, so the
    // failure comes at the last step, when a finished copy has to be taken back; kept.jpg shows
    // that the run goes on.
    db.execute("CREATE TRIGGER refuse BEFORE INSERT ON images WHEN new.filename LIKE '%refused.jpg' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(urls({source("broken.jpg"), source("refused.jpg"), source("kept.jpg")})),
              (ImportService::ImportResult{1, 2}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Import-Datenbankfehler für refused.jpg: "));
    EXPECT_FALSE(QFileInfo::exists(inLibrary("broken.jpg")));
    EXPECT_FALSE(QFileInfo::exists(inLibrary("refused.jpg")));
    EXPECT_EQ(readAll(inLibrary("kept.jpg")), readAll(source("kept.jpg")));
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file made by another thread in between would get a wider mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat kept {};
    ASSERT_EQ(::stat(QFile::encodeName(inLibrary("kept.jpg")).constData(), &kept), 0);
    // With the common mask 022 this is 0644. A copy made with a narrower mode for staging has to
    // get the usual one with its final name.
    EXPECT_EQ(kept.st_mode & 0777, 0666 & ~mask) << "the usual mode of a new file";
    EXPECT_FALSE(QFileInfo::exists(staging)) << "the staging folder goes with the run";
    db.execute("DROP TRIGGER refuse;");

    // Something that takes the name while the copy is made: the row goes again.
    ASSERT_TRUE(writeJpeg(source("taken.jpg"), quadrantImage(20, 10)));
    testing::internal::CaptureStdout();
    const auto result = importer.importFiles(urls({source("taken.jpg")}), library.path(), modelsDir, false, false, 512,
                                             db, nullptr, [this](const ImportService::ImportProgress &) {
                                                 // The callback runs once the name is chosen but
                                                 // before the copy is at it. A folder with something
                                                 // in it then takes the name, and a file cannot be
                                                 // moved over that.
                                                 QDir().mkpath(inLibrary("taken.jpg/inside"));
                                             });
    EXPECT_EQ(result, (ImportService::ImportResult{0, 1}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr(("Import-Kopierfehler für " + source("taken.jpg") + " nach " + inLibrary("taken.jpg") + ": ")
                              .toStdString()));
    // The row was already in when the move failed, so it had to be deleted again; only kept.jpg
    // remains.
    EXPECT_EQ(rows("SELECT filename FROM images"), QStringList(kDay + "/kept.jpg"));
    EXPECT_FALSE(QFileInfo::exists(staging));

    // A link planted where the copy is staged is replaced, never written through.
    TempLibrary outside;
    writeAll(outside.file("victim.jpg"), QByteArray("outside"));
    QDir().mkpath(staging);
    // The link has the very name under which the copy of linked.jpg is staged. Opening it for
    // writing would follow it and overwrite victim.jpg, hence the check of that file below.
    ASSERT_TRUE(QFile::link(outside.file("victim.jpg"), staging + "/linked.jpg"));
    ASSERT_TRUE(writeJpeg(source("linked.jpg"), quadrantImage(20, 10)));
    EXPECT_EQ(run(urls({source("linked.jpg")})), (ImportService::ImportResult{1, 0}));
    EXPECT_EQ(readAll(outside.file("victim.jpg")), QByteArray("outside"));
    EXPECT_EQ(readAll(inLibrary("linked.jpg")), readAll(source("linked.jpg")));

    // A staging folder that is a link to a folder elsewhere is not used.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), staging));
    ASSERT_TRUE(writeJpeg(source("elsewhere.jpg"), quadrantImage(20, 10)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(urls({source("elsewhere.jpg")})), (ImportService::ImportResult{0, 1}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Import-Kopierfehler für "));
    // The listing shows that nothing was written through the linked folder.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList("victim.jpg"));
}

TEST_F(ImportTest, ALibraryFolderThatMovedAwayGetsNothingAndIsNotMadeAgain)
{
    const DataDirectoryHold hold(library.path());
    const QString moved = library.path() + QStringLiteral("-verschoben");
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(writeJpeg(source(name), quadrantImage(20, 10)));

    // Moved during the first file's turn: no file of the run gets a copy or a row.
    testing::internal::CaptureStdout();
    const auto during = importer.importFiles(urls({source("a.jpg"), source("b.jpg")}), library.path(), modelsDir, false,
                                             false, 512, db, nullptr, [&](const ImportService::ImportProgress &) {
                                                 // The callback can run again for the second file;
                                                 // the check makes sure that the folder is moved only
                                                 // once.
                                                 if (QFileInfo::exists(library.path()))
                                                     QDir().rename(library.path(), moved);
                                             });
    EXPECT_EQ(during, (ImportService::ImportResult{0, 2}));
    // And the next run does not make its old place again.
    EXPECT_EQ(run(urls({source("c.jpg")})), (ImportService::ImportResult{0, 1}));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr(("Import abgebrochen: Der Datenordner fehlt oder wurde verschoben: " + library.path())
                              .toStdString()));
    EXPECT_FALSE(QFileInfo::exists(library.path()));
    // Hidden entries are included, so this also rules out a staging folder that moved along with
    // the library.
    EXPECT_TRUE(
        QDir(moved + QStringLiteral("/") + kDay).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Asked through the open db, whose file moved along with the folder; rows() goes by the old
    // path, where there is nothing now.
    EXPECT_EQ(db.countImages(SearchFilter()), 0);
    db.close();
    // Put back so that the fixture's folder is at its own path again when the test ends; the
    // database is closed before the move.
    ASSERT_TRUE(QDir().rename(moved, library.path()));
}

TEST_F(ImportTest, InterruptedImportsAreFinishedOrRemovedAtTheNextStart)
{
    // Ends in a slash, so a name can be appended directly.
    const QString staged = inLibrary(QLatin1String(ImportService::stagingFolderName)) + QLatin1Char('/');
    TempLibrary outside;
    put(outside.file("victim.jpg"), QByteArray("outside"));
    ASSERT_TRUE(writeJpeg(source("c.jpg"), quadrantImage(20, 10)));

    // Recorded, nothing at its name: the copy is moved there.
    db.insertImage(makeImage(kDay + "/a.jpg"));
    put(staged + "a.jpg", QByteArray("copy of a"));
    // Recorded and present: the stale copy goes, the file stays.
    db.insertImage(makeImage(kDay + "/b.jpg"));
    put(inLibrary("b.jpg"), QByteArray("b"));
    put(staged + "b.jpg", QByteArray("other b"));
    // Not recorded: removed, here and in another day's staging folder.
    put(staged + "c.jpg", QByteArray("half of c"));
    const QString otherDay =
        library.file(QStringLiteral("data/imported/2024/01/01/") + QLatin1String(ImportService::stagingFolderName));
    put(otherDay + "/d.jpg", QByteArray("d"));
    // Not regular files, or not in a staging folder of the media area: left alone.
    db.insertImage(makeImage(kDay + "/link.jpg"));
    // The row for link.jpg exists, so only the type of the staged entry decides here. Moving it
    // would put a link to an outside file into the library.
    ASSERT_TRUE(QFile::link(outside.file("victim.jpg"), staged + "link.jpg"));
    QDir().mkpath(staged + "folder.jpg");
    put(inLibrary(".orvalis-import-e.jpg"), QByteArray("e"));
    // A thumbnail temporary of the cut-short run goes; hidden files of another shape, or with a
    // row, stay.
    put(inLibrary(".thumbnail_a.jpg.1x9z"), QByteArray("half a thumbnail"));
    put(inLibrary(".holiday.jpg"), QByteArray("hidden"));
    db.insertImage(makeImage(kDay + "/.thumbnail_g.jpg"));
    // Starts like a thumbnail temporary, but it has a row, so it is an imported file and must not
    // be deleted.
    put(inLibrary(".thumbnail_g.jpg"), QByteArray("g"));
    // Also in a day folder that has no staging folder.
    const QString unstagedDay = library.file(QStringLiteral("data/imported/2022/07/07/"));
    put(unstagedDay + ".thumbnail_h.jpg.k3b0", QByteArray("half h"));
    put(unstagedDay + "h.jpg", QByteArray("h"));
    const QString outsideMedia =
        library.file(QStringLiteral("data/other/") + QLatin1String(ImportService::stagingFolderName) + "/f.jpg");
    put(outsideMedia, QByteArray("f"));
    const QString linkedFolder =
        library.file(QStringLiteral("data/imported/2023/02/02/") + QLatin1String(ImportService::stagingFolderName));
    QDir().mkpath(QFileInfo(linkedFolder).path());
    // The staging folder of this day is itself a link. Going into it would treat victim.jpg as a
    // copy without a row and delete it.
    ASSERT_TRUE(QFile::link(outside.path(), linkedFolder));

    // One copy is moved, a.jpg. Five files are removed: the staged b.jpg and c.jpg, d.jpg of the
    // other day, and the temporaries of a.jpg and h.jpg.
    EXPECT_EQ(ImportService::finishInterruptedImports(library.path(), db), (ImportService::InterruptedCopies{1, 5}));
    EXPECT_EQ(readAll(inLibrary("a.jpg")), QByteArray("copy of a"));
    EXPECT_FALSE(QFileInfo::exists(unstagedDay + ".thumbnail_h.jpg.k3b0"));
    EXPECT_TRUE(QFileInfo::exists(unstagedDay + "h.jpg"));
    EXPECT_FALSE(QFileInfo::exists(inLibrary(".thumbnail_a.jpg.1x9z")));
    EXPECT_TRUE(QFileInfo::exists(inLibrary(".holiday.jpg")));
    EXPECT_TRUE(QFileInfo::exists(inLibrary(".thumbnail_g.jpg")));
    EXPECT_EQ(readAll(inLibrary("b.jpg")), QByteArray("b"));
    EXPECT_FALSE(QFileInfo::exists(staged + "a.jpg"));
    EXPECT_FALSE(QFileInfo::exists(staged + "b.jpg"));
    EXPECT_FALSE(QFileInfo::exists(staged + "c.jpg"));
    // Once d.jpg is gone this staging folder is empty and is removed too, while the one of the
    // import day stays because link.jpg and folder.jpg are still in it.
    EXPECT_FALSE(QFileInfo::exists(otherDay));
    EXPECT_TRUE(QFileInfo(staged + "link.jpg").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(inLibrary("link.jpg")));
    EXPECT_TRUE(QFileInfo(staged + "folder.jpg").isDir());
    EXPECT_TRUE(QFileInfo::exists(inLibrary(".orvalis-import-e.jpg")));
    EXPECT_TRUE(QFileInfo::exists(outsideMedia));
    EXPECT_EQ(readAll(outside.file("victim.jpg")), QByteArray("outside"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList("victim.jpg"));

    // The file whose copy was cut short keeps its own name on the next import.
    EXPECT_EQ(run(urls({source("c.jpg")})), (ImportService::ImportResult{1, 0}));
    // The name is c.jpg and not c_1.jpg, so neither a leftover file nor a row holds the name after
    // the clean-up.
    EXPECT_EQ(progressNames(), QStringList("c.jpg"));
}

TEST(ImportModel, VectorsIndexAndTags)
{
    // Provides both the models folder and the library that is imported into, and is declared
    // before the services and the database that work with its files.
    TinySiglipFolder model;
    TempLibrary sources;
    DatabaseService db;
    db.open(model.library.file(QStringLiteral("orvalis.db")));
    SigLIPService encoder;
    AutoTaggingService tagging(encoder);
    ThumbnailService thumbnails;
    ImportService importer(encoder, tagging, thumbnails);
    VectorSearchEngine engine;

    const QString photo = sources.file(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeJpeg(photo, quadrantImage(64, 48)));
    const QString clip = sources.file(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(writeClip(clip, 64, 48, 2.0));
    const QString untagged = sources.file(QStringLiteral("untagged.png"));
    ASSERT_TRUE(quadrantImage(32, 32).save(untagged, "png"));

    // Concepts that match the photo and the clip's poster exactly, and one opposite the photo.
    const auto photoVector = encoder.encodeImage(photo, model.modelsDir()).result();
    ASSERT_TRUE(photoVector);
    const auto posterVector = encoder.encodeImage(VideoFrames::read(clip).poster, model.modelsDir()).result();
    // The negated vector points the opposite way, which is the lowest similarity there can be; a
    // tag from it would mean that the score is not respected.
    std::vector<float> opposite = *photoVector;
    for (float &x : opposite)
        x = -x;
    tagging.setConceptVectorsForTesting({{QStringLiteral("Foto"), *photoVector},
                                         {QStringLiteral("Film"), posterVector},
                                         {QStringLiteral("Gegenteil"), opposite}});

    const auto result =
        importer.importFiles({QUrl::fromLocalFile(photo), QUrl::fromLocalFile(clip)}, model.library.path(),
                             model.modelsDir(), false, true, 512, db, &engine, {});
    EXPECT_EQ(result, (ImportService::ImportResult{2, 0}));
    // No tagging and no engine for the third item: it still gets a vector in the database, but the
    // engine stays at two and its tags stay empty.
    EXPECT_EQ(importer.importFiles({QUrl::fromLocalFile(untagged)}, model.library.path(), model.modelsDir(), false,
                                   false, 512, db, nullptr, {}),
              (ImportService::ImportResult{1, 0}));

    const QString dbPath = model.library.file(QStringLiteral("orvalis.db"));
    EXPECT_EQ(queryRows(dbPath, "SELECT image_id, kind, length(vec) FROM embeddings ORDER BY image_id"),
              (QStringList{"1|siglip2-so400m-patch16-naflex-v1|48", "2|siglip2-so400m-patch16-naflex-v1|48",
                           "3|siglip2-so400m-patch16-naflex-v1|48"}));
    EXPECT_EQ(engine.count(), 2);
    const auto stored = db.fetchEmbedding(2, EmbeddingRecord::standardKind());
    ASSERT_TRUE(stored);
    // The clip is the second item, and its stored vector equals that of the poster, so a video is
    // represented by its poster picture.
    EXPECT_EQ(stored->vector, posterVector);

    // ifnull turns a missing value into empty text, which would otherwise come back as ∅ and fail
    // the last check.
    const QStringList tags = queryRows(dbPath, "SELECT ifnull(tags, '') FROM images ORDER BY id");
    // Fatal, because the list is indexed up to 2 below.
    ASSERT_EQ(tags.size(), 3);
    EXPECT_THAT(tags[0].toStdString(), HasSubstr("Foto"));
    EXPECT_THAT(tags[1].toStdString(), HasSubstr("Film"));
    EXPECT_THAT(tags.join(',').toStdString(), Not(HasSubstr("Gegenteil")));
    EXPECT_EQ(tags[2], QString());
}
