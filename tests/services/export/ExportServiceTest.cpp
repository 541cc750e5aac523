/*
 * Runs ExportService against real files and checks what lands on disk and what the result reports.
 * The fixture owns a temporary library as the source and a second temporary folder as the target;
 * its helpers write media files, hand back matching records and wrap them in a request, which a
 * test may adjust before the run. Tests then compare folder listings, file bytes, failure lists
 * and the German messages word for word. Several tests run more than once into the same folder, so
 * they delete what a run wrote: a leftover file would change the next run's names and its message.
 * CSV number formatting and the enum labels are checked without the fixture.
 */
#include "testing/ExportFixtures.hpp"

#include "platform/HeifDecoder.hpp"
#include "services/export/ExportService.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/RegularFile.hpp"

#include "testing/MediaFixtures.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

// Google Test builds a new fixture object for each test, so both folders and the id counter start
// afresh and tests cannot see one another's files.
class ExportServiceTest : public ::testing::Test {
protected:
    // A record whose media file (when content is given) lies under data/<day>/<name>.
    ImageRecord add(const QString &day, const QString &name,
                    const std::optional<QByteArray> &content = QByteArray("media"))
    {
        ImageRecord r;
        // Incremented before use, so the first record of a test gets id 1.
        r.id = ++lastId;
        r.filename = QStringLiteral("data/imported/") + day + QLatin1Char('/') + name;
        // Without content neither the file nor its folder is created, which gives a record whose
        // media is missing. Empty content would still create a file.
        if (content) {
            QDir().mkpath(QFileInfo(lib.file(r.filename)).path());
            test::writeAll(lib.file(r.filename), *content);
        }
        return r;
    }

    // Makes the record through add() without content, then writes a decodable image in its place.
    // A .heic name, in upper or lower case, goes to the HEIF encoder; other names go to writeJpeg,
    // even big.png. Use it where a run has to decode the file, and plain add() where copying bytes
    // is enough.
    ImageRecord addPhoto(const QString &day, const QString &name, QSize size)
    {
        ImageRecord r = add(day, name, std::nullopt);
        // add() skipped this step because it got no content, and the image writers below need the
        // folder.
        QDir().mkpath(QFileInfo(lib.file(r.filename)).path());
        if (name.endsWith(QLatin1String(".heic"), Qt::CaseInsensitive))
            EXPECT_TRUE(
                HeifDecoder::encode(test::quadrantImage(size.width(), size.height()), lib.file(r.filename), 0.8, 1));
        else
            EXPECT_TRUE(test::writeJpeg(lib.file(r.filename), test::quadrantImage(size.width(), size.height())));
        return r;
    }

    // Sets just the source, target, format and records. Scaling and watermark keep the request's
    // defaults until a test changes them on the returned copy.
    ExportRequest request(ExportFormat format, QList<ImageRecord> targets) const
    {
        ExportRequest r;
        r.targets = std::move(targets);
        r.dataDirectory = lib.path();
        r.targetFolder = out.path();
        r.format = format;
        return r;
    }

    // Expected lists must follow the order entriesOf gives, with capitals before small letters:
    // README stands before a.jpg.
    QStringList written() const { return test::entriesOf(out.path()); }
    QString exported(const QString &name) const { return out.file(name); }

    test::TempLibrary lib;
    // Kept apart from lib, because a target inside the library is refused.
    test::TempLibrary out;
    int64_t lastId = 0;
};

// Asks the image reader for the size without decoding the picture. A file it cannot read yields an
// invalid size, so the comparison fails instead of crashing.
QSize imageSize(const QString &path) { return QImageReader(path).size(); }

}  // namespace

// Names count as equal when they differ only in case. IMG_1.JPG is free; img_1.jpg clashes with it
// and becomes img_1_1.jpg; the third finds both the plain name and _1 taken and becomes
// IMG_1_2.JPG. Likewise the second a.jpg takes a_1.jpg, which pushes the real a_1.jpg to
// a_1_1.jpg. README shows the number going at the end when there is no extension.
TEST_F(ExportServiceTest, OriginalsAreCopiedUnderNamesUniqueInTheRun)
{
    const QList<ImageRecord> targets{
        add("2024/05/01", "IMG_1.JPG", "one"),
        add("2024/05/02", "img_1.jpg", "two"),
        add("2024/05/03", "IMG_1.JPG", "three"),
        add("2024/05/01", "a.jpg"),
        add("2024/05/02", "a.jpg"),
        add("2024/05/03", "a_1.jpg"),
        add("2024/05/01", "README"),
        add("2024/05/02", "README"),
    };
    // Collects the progress calls: eight records must give eight calls, the last one reporting 8
    // of 8.
    QList<std::pair<int64_t, int64_t>> steps;
    const ExportResult result =
        ExportService().run(request(ExportFormat::original, targets), [&](int64_t done, int64_t total) {
            steps.append({done, total});
        });

    EXPECT_EQ(written(), (QStringList{"IMG_1.JPG", "IMG_1_2.JPG", "README", "README_1", "a.jpg", "a_1.jpg", "a_1_1.jpg",
                                      "img_1_1.jpg"}));
    EXPECT_EQ(test::readAll(exported("IMG_1.JPG")), "one");
    EXPECT_EQ(test::readAll(exported("img_1_1.jpg")), "two");
    EXPECT_EQ(test::readAll(exported("IMG_1_2.JPG")), "three");
    EXPECT_EQ(steps.size(), 8);
    EXPECT_EQ(steps.back(), (std::pair<int64_t, int64_t>{8, 8}));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.resultMessage, "8 Einträge erfolgreich exportiert!");
    EXPECT_EQ(result.statusMessage, "8 Bilder/Metadaten exportiert");

    // A second run into the same folder replaces none of the files there: the new ones get
    // free names, and the result says so.
    test::writeAll(lib.file(targets[0].filename), "one again");
    const ExportResult again = ExportService().run(request(ExportFormat::original, targets));
    // Eight files from the first run plus eight new ones.
    EXPECT_EQ(written().size(), 16);
    EXPECT_EQ(test::readAll(exported("IMG_1.JPG")), "one");
    // The first run used up IMG_1.JPG, _1 (as img_1_1.jpg) and _2, so _3 is the first free number.
    // The changed source text proves that this file comes from the second run.
    EXPECT_EQ(test::readAll(exported("IMG_1_3.JPG")), "one again");
    EXPECT_EQ(again.resultMessage, "8 Einträge erfolgreich exportiert! 8 Dateien lagen schon im Zielordner und wurden "
                                   "nicht ersetzt; die neuen tragen den Zusatz „_1“, „_2“, …");
}

// A user's own files in the target folder are never replaced, whatever the format writes.
TEST_F(ExportServiceTest, FilesThatWereThereStay)
{
    // The JPEG format decodes the photo, so it has to be a real image. The clip is copied byte for
    // byte, so any text will do.
    const ImageRecord photo = addPhoto("2024/05/01", "IMG_1.jpg", {40, 30});
    const ImageRecord clip = add("2024/05/01", "clip.mov", "movie");
    for (const char *name : {"IMG_1.jpg", "IMG_1.xmp", "clip.mov", "orvalis_export.csv"})
        test::writeAll(exported(name), "mine");
    struct Run {
        ExportFormat format;
        // Names the run is expected to add beside the four files already there.
        QStringList files;
    };
    // A sidecar follows the name its media copy received: IMG_1_1.jpg brings IMG_1_1.xmp. With
    // sidecars alone there is no copy to follow, so the taken IMG_1.xmp leads to the full name
    // IMG_1.jpg.xmp, while clip.xmp is still free.
    for (const Run &run :
         {Run{ExportFormat::original, {"IMG_1_1.jpg", "clip_1.mov"}},
          Run{ExportFormat::originalWithXmp, {"IMG_1_1.jpg", "IMG_1_1.xmp", "clip_1.mov", "clip_1.xmp"}},
          Run{ExportFormat::xmpOnly, {"IMG_1.jpg.xmp", "clip.xmp"}},
          Run{ExportFormat::jpeg, {"IMG_1_1.jpg", "clip_1.mov"}}, Run{ExportFormat::csv, {"orvalis_export_1.csv"}}}) {
        SCOPED_TRACE(ExportFormats::rawValue(run.format).toStdString());
        const ExportResult result = ExportService().run(request(run.format, {photo, clip}));
        EXPECT_TRUE(result.success);
        // Stepping aside for an existing file counts as success, but the message has to mention
        // it.
        EXPECT_TRUE(result.resultMessage.contains("nicht ersetzt")) << result.resultMessage.toStdString();
        for (const QString &name : run.files) {
            EXPECT_TRUE(QFileInfo(exported(name)).isFile()) << name.toStdString();
            // Left in place, IMG_1_1.jpg would push the next format to IMG_1_2.jpg and its list
            // would no longer match.
            QFile::remove(exported(name));
        }
        for (const char *name : {"IMG_1.jpg", "IMG_1.xmp", "clip.mov", "orvalis_export.csv"})
            EXPECT_EQ(test::readAll(exported(name)), "mine") << name;
    }
}

// A watermark cannot be added by copying bytes, so the HEIC photo is decoded and written as a JPEG
// with a .jpg name. Its 160 x 120 pixels stay as they are because no scaling is asked for.
TEST_F(ExportServiceTest, OriginalsWithAWatermarkBecomeFullSizeJpegsAndVideosStayCopies)
{
    const QList<ImageRecord> targets{addPhoto("2024/05/01", "IMG_7.HEIC", {160, 120}),
                                     add("2024/05/01", "clip.mov", "movie")};
    // The second text is nothing but spaces. The outcome has to be the same, so the switch and not
    // the text decides whether the photo is converted.
    for (const QString &text : {QStringLiteral("© Orvalis"), QStringLiteral("   ")}) {
        SCOPED_TRACE(text.toStdString());
        ExportRequest r = request(ExportFormat::original, targets);
        r.enableWatermark = true;
        r.watermarkText = text;
        EXPECT_TRUE(ExportService().run(r).success);
        EXPECT_EQ(written(), (QStringList{"IMG_7.jpg", "clip.mov"}));
        EXPECT_EQ(imageSize(exported("IMG_7.jpg")), QSize(160, 120));
        // The .jpg name alone would not prove a conversion; here the image reader has to recognise
        // the file as JPEG.
        EXPECT_EQ(QImageReader(exported("IMG_7.jpg")).format(), "jpeg");
        EXPECT_EQ(test::readAll(exported("clip.mov")), "movie");
        // Both rounds expect the same names, so the folder has to be empty again before the
        // second.
        for (const QString &name : written())
            QFile::remove(exported(name));
    }
}

TEST_F(ExportServiceTest, SidecarsTakeNamesOfTheirOwnWithinTheRun)
{
    const ImageRecord jpg = add("2024/05/01", "IMG_1.jpg", "jpeg");
    ImageRecord heic = add("2024/05/02", "IMG_1.heic", "heic");
    heic.title = QStringLiteral("Zweites");
    // The expected packets are made up front, while the media files still exist. The sidecars
    // written after those files are deleted are compared with the same text, so a packet must not
    // depend on the media being there.
    const QString jpgPacket = XMPService::shared().generateXMP(jpg);
    const QString heicPacket = XMPService::shared().generateXMP(heic);

    // IMG_1.heic is copied beside IMG_1.jpg, so its sidecar takes its full name.
    EXPECT_TRUE(ExportService().run(request(ExportFormat::originalWithXmp, {jpg, heic})).success);
    // The two media names differ in their extension and need no number, but both would shorten to
    // IMG_1.xmp. The JPEG comes first in the list and gets the short name.
    EXPECT_EQ(written(), (QStringList{"IMG_1.heic", "IMG_1.heic.xmp", "IMG_1.jpg", "IMG_1.xmp"}));
    EXPECT_EQ(QString::fromUtf8(test::readAll(exported("IMG_1.xmp"))), jpgPacket);
    EXPECT_EQ(QString::fromUtf8(test::readAll(exported("IMG_1.heic.xmp"))), heicPacket);

    // Without media files both would be IMG_1.xmp; the second one gets its full name too.
    test::TempLibrary sidecarsOnly;
    ExportRequest r = request(ExportFormat::xmpOnly, {jpg, heic});
    // A folder of its own, since out already holds sidecars from the run above and they would
    // change the names.
    r.targetFolder = sidecarsOnly.path();
    QFile::remove(lib.file(jpg.filename));
    QFile::remove(lib.file(heic.filename));
    // Both media files are gone by now, yet a run that writes sidecars alone must count both
    // records as exported.
    const ExportResult result = ExportService().run(r);
    EXPECT_EQ(test::entriesOf(sidecarsOnly.path()), (QStringList{"IMG_1.heic.xmp", "IMG_1.xmp"}));
    EXPECT_EQ(QString::fromUtf8(test::readAll(sidecarsOnly.file("IMG_1.xmp"))), jpgPacket);
    EXPECT_EQ(QString::fromUtf8(test::readAll(sidecarsOnly.file("IMG_1.heic.xmp"))), heicPacket);
    EXPECT_EQ(result.resultMessage, "2 Einträge erfolgreich exportiert!");
}

// Four records cover the ways through the JPEG format: an image scaled down, a thumbnail standing
// in for a missing original, a record with neither file, and a video that is copied.
TEST_F(ExportServiceTest, JpegsAreScaledAndFallBackToTheThumbnail)
{
    const ImageRecord large = addPhoto("2024/05/01", "big.png", {1600, 1200});
    ImageRecord thumbOnly = add("2024/05/01", "small.jpg", std::nullopt);
    ASSERT_TRUE(test::writeJpeg(lib.file("data/imported/2024/05/01/thumbnail_small.jpg"), test::quadrantImage(80, 60)));
    const ImageRecord lost = add("2024/05/02", "big.jpg", std::nullopt);
    const ImageRecord video = add("2024/05/02", "big.MP4", "movie");

    ExportRequest r = request(ExportFormat::jpeg, {large, thumbOnly, lost, video});
    r.scalePreset = 1080;
    const ExportResult result = ExportService().run(r);
    // The lost record still took big_1.jpg; the video keeps its own extension.
    EXPECT_EQ(written(), (QStringList{"big.jpg", "big_2.MP4", "small.jpg"}));
    // The longer side is brought to the preset: 1080 / 1600 = 0.675, and 1200 x 0.675 = 810.
    EXPECT_EQ(imageSize(exported("big.jpg")), QSize(1080, 810));
    // Smaller than the preset, so it is not enlarged.
    EXPECT_EQ(imageSize(exported("small.jpg")), QSize(80, 60));
    // big.jpg and big_1.jpg are taken by the records before it, and the video counts on from them
    // although its extension differs.
    EXPECT_EQ(test::readAll(exported("big_2.MP4")), "movie");
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.resultMessage, "3 von 4 Einträgen exportiert – 1 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
}

TEST_F(ExportServiceTest, MissingOriginalsAreCountedAndTheRunGoesOn)
{
    QList<ImageRecord> targets;
    // Records 3 and 7 get no file, which leaves 12 - 2 = 10 that can be copied.
    for (int i = 0; i < 12; ++i)
        targets.append(add("2024/05/01", QStringLiteral("IMG_%1.jpg").arg(i),
                           i == 3 || i == 7 ? std::nullopt : std::optional<QByteArray>("x")));
    // A stored name that leaves the data directory is never followed.
    targets[7].filename = QStringLiteral("../outside.jpg");
    const ExportResult result = ExportService().run(request(ExportFormat::original, targets));
    EXPECT_EQ(written().size(), 10);
    // Counts failed records too, whereas the status message below gives the number that succeeded.
    EXPECT_EQ(result.processed, 12);
    EXPECT_EQ(result.resultMessage,
              "10 von 12 Einträgen exportiert – 2 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
    EXPECT_EQ(result.statusMessage, "10 Bilder/Metadaten exportiert");
}

// Each failed record is named with the true reason; the summary keeps its wording for files
// that are missing or unreadable and names the other kinds when they occur.
TEST_F(ExportServiceTest, FailedRecordsAreNamedWithTheirReasons)
{
    const ImageRecord good = addPhoto("2024/05/01", "IMG_1.jpg", {40, 30});
    // A plain copy would take this file as it is; it fails here because both rounds below convert,
    // and converting means decoding.
    const ImageRecord heicGarbage = add("2024/05/01", "IMG_2.heic", "not an image");
    const ImageRecord rawGarbage = add("2024/05/01", "IMG_3.CR2", "not a raw file either");
    // A real HEIC cut short: its type is known, its pixels cannot be decoded.
    ImageRecord heicCut = addPhoto("2024/05/01", "IMG_4.heic", {64, 48});
    test::writeAll(lib.file(heicCut.filename), test::readAll(lib.file(heicCut.filename)).left(300));
    const ImageRecord gone = add("2024/05/02", "IMG_5.jpg", std::nullopt);
    // A file is written under the first name before the path is changed, and the new path climbs
    // out of the data directory. The reason expected is therefore the bad path and not a missing
    // file.
    ImageRecord outside = add("2024/05/02", "IMG_6.jpg");
    outside.filename = QStringLiteral("../IMG_6.jpg");
    const QList<ImageRecord> targets{good, heicGarbage, rawGarbage, heicCut, gone, outside};
    const QString undecodable = QStringLiteral("Die Datei ließ sich nicht als Bild lesen.");
    // In the order of the targets, with no entry for the good photo.
    const QList<ExportFailure> expected{
        {heicGarbage.filename, undecodable},
        {rawGarbage.filename, undecodable},
        {heicCut.filename, undecodable},
        {gone.filename, "Die Datei fehlt."},
        {outside.filename, "Der gespeicherte Pfad führt auf keine Mediendatei der Bibliothek."},
    };
    // Each run into an empty folder, so that no file of an earlier one adds to the summary.
    const auto run = [&](const ExportRequest &r) {
        // The result is taken before the folder is emptied, so the callers can still check it
        // afterwards.
        const ExportResult result = ExportService().run(r);
        for (const QString &name : written())
            QFile::remove(exported(name));
        return result;
    };

    // Two routes into the same conversion: the JPEG format, and originals with a watermark. Both
    // must give the same five failures with the same reasons.
    for (const bool scaled : {true, false}) {
        SCOPED_TRACE(scaled);
        ExportRequest r = request(scaled ? ExportFormat::jpeg : ExportFormat::original, targets);
        r.enableWatermark = !scaled;  // originals are converted, at full size
        r.watermarkText = QStringLiteral("©");
        const ExportResult result = run(r);
        EXPECT_EQ(result.failed, 5);
        EXPECT_EQ(result.failures, expected);
        EXPECT_EQ(result.resultMessage,
                  "1 von 6 Einträgen exportiert – 5 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
    }

    // The summary reads as always, whatever kept the files from being read; the details say why.
    EXPECT_EQ(run(request(ExportFormat::jpeg, {good, heicGarbage})).resultMessage,
              "1 von 2 Einträgen exportiert – 1 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
    EXPECT_EQ(run(request(ExportFormat::jpeg, {good, gone})).resultMessage,
              "1 von 2 Einträgen exportiert – 1 fehlgeschlagen (Datei fehlt oder nicht lesbar).");

    // A thumbnail that cannot stand in for its missing original leaves the original missing.
    test::writeAll(lib.file("data/imported/2024/05/02/thumbnail_IMG_5.jpg"), "broken");
    // Called directly and not through run, because this export is expected to write nothing that
    // would need removing.
    EXPECT_EQ(ExportService().run(request(ExportFormat::jpeg, {gone})).failures,
              (QList<ExportFailure>{{gone.filename, "Die Datei fehlt."}}));

    // The result names the first ones and counts all.
    QList<ImageRecord> many;
    // Five records more than the result lists in detail, so that the list is cut off while the
    // count goes on.
    for (int i = 0; i < ExportResult::detailLimit + 5; ++i)
        many.append(add("2024/05/03", QStringLiteral("lost_%1.jpg").arg(i), std::nullopt));
    const ExportResult lost = ExportService().run(request(ExportFormat::original, many));
    EXPECT_EQ(lost.failed, ExportResult::detailLimit + 5);
    // Stops the test on a mismatch, since back() below must not be called on an empty list.
    ASSERT_EQ(lost.failures.size(), ExportResult::detailLimit);
    // Details are kept from the front of the target list: the last one kept belongs to the record
    // at index detailLimit - 1.
    EXPECT_EQ(lost.failures.back().path, many[ExportResult::detailLimit - 1].filename);
}

TEST_F(ExportServiceTest, AFileThatCannotBeOpenedIsUnreadable)
{
    // Permission bits do not hold back the superuser, so the files below would stay readable and
    // the test would prove nothing.
    if (!test::permissionsApply())
        GTEST_SKIP() << "the superuser reads every file";
    const ImageRecord locked = addPhoto("2024/05/01", "IMG_1.jpg", {40, 30});
    const ImageRecord clip = add("2024/05/01", "clip.mov", "movie");
    // Write permission alone remains: the files exist and can be found, but opening them for
    // reading fails with EACCES.
    for (const ImageRecord &r : {locked, clip})
        ASSERT_TRUE(QFile::setPermissions(lib.file(r.filename), QFile::WriteOwner));
    // The first format copies both files; the second has to decode the photo while still copying
    // the video. Either way the system's error text must reach the reason.
    for (const ExportFormat format : {ExportFormat::original, ExportFormat::jpeg}) {
        const ExportResult result = ExportService().run(request(format, {locked, clip}));
        ASSERT_EQ(result.failures.size(), 2);
        for (const ExportFailure &failure : result.failures)
            EXPECT_EQ(failure.reason, "Die Datei ist nicht lesbar: " + systemErrorText(EACCES))
                << failure.path.toStdString();
        EXPECT_EQ(result.resultMessage,
                  "0 von 2 Einträgen exportiert – 2 fehlgeschlagen (Datei fehlt oder nicht lesbar).");
    }
}

// With no records, the formats that write one file per record leave the folder empty and still
// report success. JSON and CSV write their single file regardless: an empty array, and the header
// row alone.
TEST_F(ExportServiceTest, AnEmptyListWritesOnlyTheLists)
{
    for (ExportFormat format :
         {ExportFormat::original, ExportFormat::originalWithXmp, ExportFormat::xmpOnly, ExportFormat::jpeg}) {
        EXPECT_EQ(ExportService().run(request(format, {})).resultMessage, "0 Einträge erfolgreich exportiert!");
    }
    EXPECT_TRUE(written().isEmpty());
    ExportService().run(request(ExportFormat::json, {}));
    ExportService().run(request(ExportFormat::csv, {}));
    EXPECT_EQ(written(), (QStringList{"orvalis_export.csv", "orvalis_export.json"}));
    EXPECT_EQ(test::readAll(exported("orvalis_export.json")), "[]");
    EXPECT_EQ(test::readAll(exported("orvalis_export.csv")),
              "id,filename,title,date,photographer,tags,location,latitude,longitude,width,height,rating,is_favorite\n");
}

TEST_F(ExportServiceTest, TheJsonCatalogueIsTheSortedRecordCoding)
{
    ImageRecord full;
    full.id = 7;
    full.filename = QStringLiteral("data/imported/2024/05/01/Köln.jpg");
    full.width = 4000;
    full.height = 3000;
    full.tags = QStringLiteral("Dom, Rhein");
    full.title = QStringLiteral("Blick \"Dom\"");
    full.latitude = 50.9413;
    full.longitude = 6.9583;
    full.rating = 4;
    full.isFavorite = true;
    full.colorLabel = QStringLiteral("red");
    full.pickFlag = -1;
    // Sets three fields. The expected text shows which others appear regardless, isFavorite and
    // rating with their defaults, and which are left out while unset, such as title, width and
    // latitude.
    ImageRecord bare;
    bare.id = 8;
    bare.filename = QStringLiteral("a.png");
    bare.colored = false;

    ExportService().run(request(ExportFormat::json, {full, bare}));
    // The layout is fixed to the byte: keys in alphabetical order, two spaces per level, a space
    // on both sides of the colon, slashes written as \/ and umlauts left unescaped. colored is
    // true in the first record although the test does not set it there.
    const QByteArray expected = "[\n"
                                "  {\n"
                                "    \"colorLabel\" : \"red\",\n"
                                "    \"colored\" : true,\n"
                                "    \"filename\" : \"data\\/imported\\/2024\\/05\\/01\\/Köln.jpg\",\n"
                                "    \"height\" : 3000,\n"
                                "    \"id\" : 7,\n"
                                "    \"isFavorite\" : true,\n"
                                "    \"latitude\" : 50.9413,\n"
                                "    \"longitude\" : 6.9583,\n"
                                "    \"pickFlag\" : -1,\n"
                                "    \"rating\" : 4,\n"
                                "    \"tags\" : \"Dom, Rhein\",\n"
                                "    \"title\" : \"Blick \\\"Dom\\\"\",\n"
                                "    \"width\" : 4000\n"
                                "  },\n"
                                "  {\n"
                                "    \"colored\" : false,\n"
                                "    \"filename\" : \"a.png\",\n"
                                "    \"id\" : 8,\n"
                                "    \"isFavorite\" : false,\n"
                                "    \"rating\" : 0\n"
                                "  }\n"
                                "]";
    const QByteArray json = test::readAll(exported("orvalis_export.json"));
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(json.toStdString(), expected.toStdString());
    // It reads back as the same records.
    const auto parsed = nlohmann::json::parse(json.toStdString());
    // Checks the other direction: escaped slashes and quotes must turn back into the original
    // text, and fields left out must read back as unset.
    EXPECT_EQ(ImageRecord::fromJson(parsed[0]), full);
    EXPECT_EQ(ImageRecord::fromJson(parsed[1]), bare);
}

// Texts stand in quotes and numbers do not. A quote inside a text is doubled, so Strand, "Nord"
// becomes "Strand, ""Nord""", and its comma does not split the column.
TEST_F(ExportServiceTest, TheCsvTableQuotesTextsAndWritesNumbersPlainly)
{
    ImageRecord a;
    a.id = 1;
    a.filename = QStringLiteral("data/x/Sommer.jpg");
    a.title = QStringLiteral("Strand, \"Nord\"");
    a.date = QStringLiteral("2024-07-01 12:00:00");
    a.photographer = QStringLiteral("Jörg");
    a.tags = QStringLiteral("Meer, Sand");
    a.location = QStringLiteral("");
    a.locationName = QStringLiteral("Sylt");
    a.latitude = 48;
    a.longitude = 0.00001;
    a.width = 4000;
    a.height = 3000;
    a.rating = 5;
    a.isFavorite = true;
    ImageRecord b;
    b.id = 2;
    // The blank title below makes the title column fall back to the file name without folder and
    // extension, =HYPERLINK(1). A spreadsheet would read that as a formula, so an apostrophe goes
    // in front. The filename column starts with data/ and needs none.
    b.filename = QStringLiteral("data/x/=HYPERLINK(1).png");
    b.title = QStringLiteral("  ");
    b.photographer = QStringLiteral("@admin");
    // A leading minus in a text gets the apostrophe, as the @ above does. The negative latitude
    // below is a number and is written without one.
    b.tags = QStringLiteral("-1, +2");
    // With no location set, the location column shows this name. The line break stays inside the
    // quotes, so this one record spans two lines of the file.
    b.locationName = QStringLiteral("Zeile\nzwei");
    b.latitude = -0.00005;
    b.longitude = 51.2194;

    ExportService().run(request(ExportFormat::csv, {a, b}));
    // Width and height that are not set become 0 here, while the JSON leaves them out. The
    // favourite flag is written as 1 or 0.
    const QByteArray expected =
        "id,filename,title,date,photographer,tags,location,latitude,longitude,width,height,rating,is_favorite\n"
        "1,\"data/x/Sommer.jpg\",\"Strand, \"\"Nord\"\"\",\"2024-07-01 12:00:00\",\"Jörg\",\"Meer, Sand\",\"\","
        "48.0,1e-05,4000,3000,5,1\n"
        "2,\"data/x/=HYPERLINK(1).png\",\"'=HYPERLINK(1)\",\"\",\"'@admin\",\"'-1, +2\",\"Zeile\nzwei\","
        "-5e-05,51.2194,0,0,0,0\n";
    EXPECT_EQ(test::readAll(exported("orvalis_export.csv")).toStdString(), expected.toStdString());
}

// A number gets the fewest digits that read back as the same double, so 0.1 + 0.2 needs seventeen.
// Whole numbers get .0, and the change to an exponent falls between 0.0001, still written out, and
// 0.00001, written as 1e-05.
TEST(ExportCsvNumber, ShortestFormWithAFractionAndExponentsForTinyValues)
{
    const std::vector<std::pair<double, const char *>> cases{{0, "0.0"},           {48, "48.0"},
                                                             {51.2194, "51.2194"}, {-122.4194155, "-122.4194155"},
                                                             {0.0001, "0.0001"},   {0.00001, "1e-05"},
                                                             {-0.00005, "-5e-05"}, {0.1 + 0.2, "0.30000000000000004"},
                                                             {-180, "-180.0"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(ExportService::csvNumber(value), text) << value;
}

TEST_F(ExportServiceTest, FoldersInsideTheLibraryAreRefusedAndNothingIsTouched)
{
    const ImageRecord photo = add("2024/05/01", "IMG_1.jpg", "original");
    const ImageRecord other = add("2024/05/01", "IMG_2.jpg", "second");
    const QString day = lib.file("data/imported/2024/05/01");
    // The library's root, a folder holding media and one in between: the refusal must cover the
    // whole tree and not just the top.
    for (const QString &folder : {lib.path(), day, lib.file("data/imported")}) {
        for (ExportFormat format : ExportFormats::allCases) {
            ExportRequest r = request(format, {photo, other});
            r.targetFolder = folder;
            // Switched on so that the refusal is also checked for requests that would convert the
            // originals instead of copying them.
            r.enableWatermark = true;
            r.watermarkText = QStringLiteral("X");
            const ExportResult result = ExportService().run(r);
            EXPECT_TRUE(result.refused);
            EXPECT_EQ(result.resultMessage, "Der Zielordner liegt im Datenverzeichnis der Bibliothek. Bitte einen "
                                            "Ordner außerhalb wählen.");
            EXPECT_EQ(result.statusMessage,
                      "Export nicht möglich: Der Zielordner liegt im Datenverzeichnis der Bibliothek.");
        }
    }
    // Checked once after all the rounds, so a single write by one of them would show up as changed
    // bytes or as an extra entry.
    EXPECT_EQ(test::readAll(lib.file(photo.filename)), "original");
    EXPECT_EQ(test::entriesOf(day), (QStringList{"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_EQ(test::entriesOf(lib.path()), QStringList{"data"});

    // Reached through a link, the folder is refused just the same.
    ASSERT_TRUE(QFile::link(day, out.file("link")));
    ExportRequest r = request(ExportFormat::original, {photo});
    // By its name this path lies in the permitted target folder. It is refused only if the link is
    // resolved before the comparison.
    r.targetFolder = out.file("link");
    EXPECT_TRUE(ExportService().run(r).refused);
    EXPECT_EQ(test::readAll(lib.file(photo.filename)), "original");
}

// A directory in the way is treated differently from a file in the way: the run does not move on
// to a free name but reports a failure for the record, or for the whole list.
TEST_F(ExportServiceTest, WriteFailuresAreReportedAsFailures)
{
    const ImageRecord photo = add("2024/05/01", "IMG_1.jpg", "photo");
    const ImageRecord missing = add("2024/05/01", "IMG_2.jpg", std::nullopt);
    // Directories in the way of the files a run writes.
    for (const char *name : {"IMG_1.xmp", "IMG_2.xmp", "orvalis_export.json", "orvalis_export.csv"})
        ASSERT_TRUE(QDir(out.path()).mkdir(name));

    ExportResult result = ExportService().run(request(ExportFormat::originalWithXmp, {photo}));
    EXPECT_EQ(result.resultMessage,
              "0 von 1 Einträgen exportiert – 1 fehlgeschlagen (Zieldatei oder XMP-Sidecar nicht schreibbar).");
    EXPECT_EQ(result.statusMessage, "0 Bilder/Metadaten exportiert");
    // The photo itself was copied. The record still counts as failed, because its sidecar is part
    // of what was asked for.
    EXPECT_TRUE(QFileInfo(exported("IMG_1.jpg")).isFile());
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0],
              (ExportFailure{photo.filename,
                             "Der XMP-Sidecar ist nicht schreibbar: Das Ziel ist keine reguläre Datei: IMG_1.xmp"}));

    // Gone again, so that the next run writes the same name and meets the same folder.
    QFile::remove(exported("IMG_1.jpg"));
    // One record fails on writing and the other on reading, so the summary has to use the wording
    // that covers both.
    result = ExportService().run(request(ExportFormat::originalWithXmp, {photo, missing}));
    EXPECT_EQ(result.resultMessage,
              "0 von 2 Einträgen exportiert – 2 fehlgeschlagen (Datei fehlt, nicht lesbar oder nicht schreibbar).");

    result = ExportService().run(request(ExportFormat::xmpOnly, {photo, missing}));
    EXPECT_EQ(result.failed, 2);
    EXPECT_FALSE(result.success);

    // The catalogue is one file for all records, so when it cannot be written the whole export
    // fails and the status counts none.
    result = ExportService().run(request(ExportFormat::json, {photo, missing}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.resultMessage, "Export fehlgeschlagen: „orvalis_export.json“ konnte nicht geschrieben werden.");
    EXPECT_EQ(result.statusMessage, "0 Bilder/Metadaten exportiert");
    result = ExportService().run(request(ExportFormat::csv, {photo}));
    EXPECT_EQ(result.resultMessage, "Export fehlgeschlagen: „orvalis_export.csv“ konnte nicht geschrieben werden.");

    // A folder that does not exist takes no file at all.
    ExportRequest r = request(ExportFormat::original, {photo});
    // The service is not expected to create the folder; the listing at the end would show it.
    r.targetFolder = out.file("nowhere");
    EXPECT_EQ(ExportService().run(r).failed, 1);
    // Copied or converted, the reason is the system's.
    r.targets = {addPhoto("2024/05/02", "IMG_3.jpg", {40, 30})};
    // Scaling turns the copy of an original into a conversion, so the two rounds fail in different
    // writers and must give the same reason.
    for (const bool scaled : {false, true}) {
        r.enableScaling = scaled;
        EXPECT_EQ(ExportService().run(r).failures,
                  (QList<ExportFailure>{
                      {r.targets[0].filename, "Die Zieldatei ist nicht schreibbar: " + systemErrorText(ENOENT)}}))
            << scaled;
    }
    // The four directories are still there, and IMG_1.jpg is the copy from the second run with
    // sidecars. IMG_2.jpg had no source, and the runs into the nonexistent folder left nothing.
    EXPECT_EQ(written(),
              (QStringList{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.xmp", "orvalis_export.csv", "orvalis_export.json"}));
}

// Each label must lead back to its own value. A text that is not a label gives no value at all
// rather than some default, so callers have to handle that case.
TEST(ExportLabels, FormatsAndPositionsAreMadeOnlyFromTheirOwnLabels)
{
    for (ExportFormat format : ExportFormats::allCases)
        EXPECT_EQ(ExportFormats::fromRawValue(ExportFormats::rawValue(format)), format);
    for (WatermarkPosition position : WatermarkPositions::allCases)
        EXPECT_EQ(WatermarkPositions::fromRawValue(WatermarkPositions::rawValue(position)), position);
    for (const QString &text : {QString(), QStringLiteral("originaldateien"), QStringLiteral("Unten Rechts")}) {
        EXPECT_FALSE(ExportFormats::fromRawValue(text));
        EXPECT_FALSE(WatermarkPositions::fromRawValue(text));
    }
}

TEST_F(ExportServiceTest, ExportedFilesGetTheUsualModeForNewFiles)
{
    // The mask applies to the whole process, so the old one is put back at the end. With 022 a new
    // file asked for with 0666 ends up as 0666 & ~022 = 0644, the mode expected below whatever
    // mask the test was started with.
    const mode_t previous = ::umask(022);
    // Library files readable by their owner alone must not hand that mode to the user's copies.
    const QList<ImageRecord> targets{addPhoto("2024/05/01", "IMG_1.jpg", {40, 30}),
                                     add("2024/05/01", "clip.mov", "movie")};
    for (const ImageRecord &r : targets)
        ASSERT_TRUE(QFile::setPermissions(lib.file(r.filename), QFile::ReadOwner | QFile::WriteOwner));
    test::writeAll(exported("kept.mov"), "old");
    // Owner read and write plus group read make 0640, which differs from both the library files'
    // 0600 and the usual 0644, so a changed mode cannot go unnoticed.
    ASSERT_TRUE(QFile::setPermissions(exported("kept.mov"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ImageRecord kept = add("2024/05/02", "kept.mov", "new");

    // Keeps the permission bits and drops the file type that st_mode also carries. A file that
    // cannot be examined gives -1, which matches no expected mode.
    const auto modeOf = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    struct Run {
        ExportFormat format;
        // Sends the photo through the converter instead of the copier, so that files from both
        // writers, sidecars and the CSV list are all checked for their mode.
        bool scaling;
        QStringList files;
    };
    for (const Run &run : {Run{ExportFormat::original, false, {"IMG_1.jpg", "clip.mov"}},
                           Run{ExportFormat::originalWithXmp, true, {"IMG_1.jpg", "IMG_1.xmp", "clip.mov", "clip.xmp"}},
                           Run{ExportFormat::jpeg, false, {"IMG_1.jpg", "clip.mov"}},
                           Run{ExportFormat::csv, false, {"orvalis_export.csv"}}}) {
        SCOPED_TRACE(ExportFormats::rawValue(run.format).toStdString());
        ExportRequest r = request(run.format, targets);
        r.enableScaling = run.scaling;
        ExportService().run(r);
        for (const QString &name : run.files) {
            EXPECT_EQ(modeOf(exported(name)), 0644) << name.toStdString();
            // Later formats use the same names again and would otherwise move on to IMG_1_1.jpg.
            QFile::remove(exported(name));
        }
    }
    // A file that was there keeps its content and mode; the copy gets the usual mode.
    ExportService().run(request(ExportFormat::original, {kept}));
    EXPECT_EQ(test::readAll(exported("kept.mov")), "old");
    EXPECT_EQ(modeOf(exported("kept.mov")), 0640);
    EXPECT_EQ(test::readAll(exported("kept_1.mov")), "new");
    EXPECT_EQ(modeOf(exported("kept_1.mov")), 0644);
    ::umask(previous);
}
