/*
 * Exercises the in-place writing of XMP metadata into image files through the shared
 * ExifWriterService, plus its two static helpers for coordinate text and extension checks. The
 * fixture builds a JPEG with known EXIF tags and a full record, the service rewrites the file, and
 * ImageSource reads the result back. Three outcomes are kept apart: true after a write, false
 * without an error for an extension that is not supported, and an ExifWriterError when a supported
 * name cannot be written. Failure tests compare the file's bytes before and after, and several
 * tests also check that no extra files are left in the folder.
 */
#include "testing/MediaFixtures.hpp"

#include "platform/HeifDecoder.hpp"
#include "platform/ImageIO.hpp"
#include "services/metadata/ExifWriterService.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalis {
namespace {

// Shared setup for the tests that touch real files. The temporary library is a member, so each
// test starts with its own folder and file names can be reused between tests.
class ExifWriterServiceTest : public ::testing::Test {
protected:
    // Returns the path of a new 64 by 48 JPEG that already carries EXIF data. A failed write is
    // only recorded by EXPECT_TRUE, because the ASSERT macros cannot be used in a function that
    // returns a value.
    QString jpeg(const QString &name)
    {
        const QString path = dir.file(name);
        EXPECT_TRUE(test::writeJpeg(path, test::quadrantImage(64, 48)));
        // These two tags are the metadata that a later XMP write has to leave alone. The artist
        // deliberately differs from the photographer in the full record, so an overwritten tag
        // would be noticed.
        test::setExifTags(path, {{"Exif.Image.Artist", "Kamera"}, {"Exif.Image.Orientation", "6"}});
        return path;
    }

    // A record whose fields are set so that the expected XMP values differ visibly from the input:
    // the ampersand must survive the XML, and the caption must lose to the description.
    static ImageRecord fullRecord()
    {
        ImageRecord record;
        record.filename = QStringLiteral("IMG_1.jpg");
        record.rating = 4;
        record.title = QStringLiteral("Strand & Meer");
        record.description = QStringLiteral("Abends am Wasser");
        record.caption = QStringLiteral("nicht genutzt");
        record.photographer = QStringLiteral("Anna Berg");
        // Splitting at the commas gives " Urlaub", " ", "Meer " and "Urlaub". Trimming and
        // dropping the blank part leaves Urlaub, Meer, Urlaub; the duplicate stays and so does the
        // order.
        record.tags = QStringLiteral(" Urlaub, ,Meer ,Urlaub");
        record.latitude = 50.5;
        // Negative means west. The sign moves into the letter: 3.25 degrees are 3 degrees and 0.25
        // * 60 = 15 minutes, written as 3,15.000000W.
        record.longitude = -3.25;
        return record;
    }

    // Expects an error of the given code, and the file unchanged byte for byte.
    void expectFailure(const QString &path, ExifWriterError::Code code, const QString &description)
    {
        // Taken before the call, so that a partial write followed by an error would show in the
        // comparison at the end.
        const QByteArray before = test::readAll(path);
        try {
            ExifWriterService::shared().writeMetadata(path, fullRecord());
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const ExifWriterError &error) {
            // An exception of another type is not caught here and fails the test, so the type is
            // checked along with the code and the text.
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.errorDescription(), description);
            EXPECT_EQ(ExifWriterError::domain(), QStringLiteral("ExifWriterService"));
        }
        EXPECT_EQ(test::readAll(path), before);
    }

    test::TempLibrary dir;
};

TEST(ExifWriterService, CoordinateTextCarriesMinutesIntoDegrees)
{
    // Expected form is whole degrees, a comma, minutes with six decimals and the direction letter.
    // For 52.375 the remainder 0.375 * 60 gives 22.500000. Negative zero must read as E, so the
    // direction has to come from a comparison with zero and not from the sign bit. NaN and
    // infinity have no text and give an empty string.
    const struct {
        double value;
        bool latitude;
        const char *text;
    } cases[] = {
        {50.5, true, "50,30.000000N"},
        {-3.25, false, "3,15.000000W"},
        {0.0, true, "0,0.000000N"},
        {0.0, false, "0,0.000000E"},
        {-0.0, false, "0,0.000000E"},
        {52.0 + 22.5 / 60.0, true, "52,22.500000N"},
        // Minutes of 59.9999999… round to 60 and become the next degree.
        {50.9999999999, true, "51,0.000000N"},
        {-0.99999999999, true, "1,0.000000S"},
        {179.99999999999, false, "180,0.000000E"},
        {std::numeric_limits<double>::quiet_NaN(), true, ""},
        {std::numeric_limits<double>::infinity(), false, ""},
    };
    // The two letters are passed as positive first, negative second. Swapping them would mirror
    // the position to the other hemisphere without any error.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const QString text = c.latitude ? ExifWriterService::xmpCoordinate(c.value, u'N', u'S')
                                        : ExifWriterService::xmpCoordinate(c.value, u'E', u'W');
        EXPECT_EQ(text, QString::fromLatin1(c.text));
    }
}

TEST(ExifWriterService, SupportsJpegAndTiffExtensionsOnly)
{
    for (const char *name : {"a.jpg", "a.JPG", "a.jpeg", "a.Tif", "a.tiff"})
        EXPECT_TRUE(ExifWriterService::isSupported(QString::fromLatin1(name))) << name;
    // Only the last extension counts, so a.jpg.xmp is refused, and a bare "jpg" is a name without
    // an extension. HEIC and raw files are images too but are not written.
    for (const char *name : {"a.png", "a.heic", "a.mov", "a.nef", "a.jpg.xmp", "jpg"})
        EXPECT_FALSE(ExifWriterService::isSupported(QString::fromLatin1(name))) << name;
}

TEST_F(ExifWriterServiceTest, WritesEveryPropertyAndKeepsImageDataAndOtherMetadata)
{
    const QString path = jpeg(QStringLiteral("IMG_1.JPG"));
    const QByteArray before = test::readAll(path);
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(path, fullRecord()));

    const QByteArray after = test::readAll(path);
    // The scan data holds the compressed picture. Equal bytes prove that the JPEG was not decoded
    // and encoded again, which a comparison of pixels could not show as strictly.
    EXPECT_EQ(test::jpegScanData(after), test::jpegScanData(before));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    const XmpMetadata xmp = source->metadata();
    EXPECT_EQ(xmp.value("xmp:Rating"), QStringLiteral("4"));
    EXPECT_EQ(xmp.value("dc:title"), QStringLiteral("Strand & Meer"));
    EXPECT_EQ(xmp.value("dc:description"), QStringLiteral("Abends am Wasser"));
    EXPECT_EQ(xmp.values("dc:creator"), QStringList{"Anna Berg"});
    EXPECT_EQ(xmp.value("dc:rights"), QStringLiteral("© Anna Berg"));
    EXPECT_EQ(xmp.values("dc:subject"), (QStringList{"Urlaub", "Meer", "Urlaub"}));
    EXPECT_EQ(xmp.value("exif:GPSLatitude"), QStringLiteral("50,30.000000N"));
    EXPECT_EQ(xmp.value("exif:GPSLongitude"), QStringLiteral("3,15.000000W"));
    EXPECT_EQ(xmp.value("exif:GPSVersionID"), QStringLiteral("2.2.0.0"));
    const auto properties = source->properties();
    // The EXIF tags set by the fixture are still there: the photographer went into dc:creator and
    // did not replace the EXIF artist.
    EXPECT_EQ(properties->orientation, 6);
    EXPECT_EQ(properties->tiff->artist, QStringLiteral("Kamera"));
    // The rewritten file must be the only entry, so a temporary output left in the folder would
    // fail here.
    EXPECT_EQ(test::otherEntries(dir.path(), {"IMG_1.JPG"}), QStringList());

    // TIFF: the same values; the stored pixels stay.
    const QString tiff = dir.file("scan.tif");
    ASSERT_TRUE(QImageWriter(tiff, "tiff").write(test::quadrantImage(32, 24)));
    // Decoded without applying an orientation, so the comparison below sees the pixels as the file
    // holds them.
    const QImage pixels = ImageSource::open(tiff)->decodeAsStored();
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(tiff, fullRecord()));
    const auto written = ImageSource::open(tiff);
    EXPECT_EQ(written->metadata().value("dc:title"), QStringLiteral("Strand & Meer"));
    EXPECT_EQ(written->decodeAsStored(), pixels);
}

TEST_F(ExifWriterServiceTest, UnmetConditionsLeaveTheFilesValues)
{
    const QString path = jpeg(QStringLiteral("IMG_2.jpg"));
    // The file first gets a full set of values. The sparse record then runs against them, which
    // shows whether a field is skipped or overwritten with nothing.
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(path, fullRecord()));

    ImageRecord sparse;
    // Zero is a real rating and not a missing one, so it replaces the 4 written before.
    sparse.rating = 0;
    sparse.title = QString();
    sparse.description = QString();  // present but empty: the caption is not used
    sparse.caption = QStringLiteral("Bildunterschrift");
    sparse.photographer = QString();
    // Nothing is left after trimming, and an empty list of tags does not clear the subjects in the
    // file.
    sparse.tags = QStringLiteral(" , ");
    sparse.latitude = 10.0;  // no longitude: no position
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(path, sparse));

    const XmpMetadata xmp = ImageSource::open(path)->metadata();
    EXPECT_EQ(xmp.value("xmp:Rating"), QStringLiteral("0"));
    EXPECT_EQ(xmp.value("dc:title"), QStringLiteral("Strand & Meer"));
    EXPECT_EQ(xmp.value("dc:description"), QStringLiteral("Abends am Wasser"));
    EXPECT_EQ(xmp.values("dc:creator"), QStringList{"Anna Berg"});
    EXPECT_EQ(xmp.values("dc:subject"), (QStringList{"Urlaub", "Meer", "Urlaub"}));
    // Writing 10.0 alone would pair a new latitude with the old longitude and give a place that
    // neither record meant. Both coordinates are needed, so the old latitude stays.
    EXPECT_EQ(xmp.value("exif:GPSLatitude"), QStringLiteral("50,30.000000N"));

    // Without a description the caption is written; the GPS version only with a position.
    const QString fresh = jpeg(QStringLiteral("IMG_3.jpg"));
    ImageRecord captioned;
    captioned.caption = QStringLiteral("Bildunterschrift");
    captioned.longitude = 7.0;
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(fresh, captioned));
    const XmpMetadata freshXmp = ImageSource::open(fresh)->metadata();
    EXPECT_EQ(freshXmp.value("dc:description"), QStringLiteral("Bildunterschrift"));
    // Longitude 7.0 without a latitude is no position, so none of the GPS properties appear in a
    // file that had none.
    EXPECT_FALSE(freshXmp.value("exif:GPSVersionID"));
    EXPECT_FALSE(freshXmp.value("exif:GPSLongitude"));
    EXPECT_FALSE(freshXmp.value("dc:title"));

    // Texts that look like a language qualifier are written as they are.
    ImageRecord qualified;
    qualified.title = QStringLiteral("lang=\"de\" Hallo");
    qualified.description = QStringLiteral("lang=x-default");
    ASSERT_TRUE(ExifWriterService::shared().writeMetadata(fresh, qualified));
    const XmpMetadata qualifiedXmp = ImageSource::open(fresh)->metadata();
    // Exiv2 treats a leading lang= in the text of a language alternative as a qualifier. Parsed
    // that way, the title would shrink to Hallo under the language de, so the value must be set
    // without that parsing.
    EXPECT_EQ(qualifiedXmp.value("dc:title"), qualified.title);
    EXPECT_EQ(qualifiedXmp.value("dc:description"), qualified.description);
}

TEST_F(ExifWriterServiceTest, UnsupportedTypesAreLeftAlone)
{
    for (const char *name : {"image.png", "image.heic", "clip.mov", "DSC_1.NEF"}) {
        const QString path = dir.file(QString::fromLatin1(name));
        // Each name gets valid JPEG content with EXIF tags. The refusal therefore rests on the
        // extension and not on unreadable data.
        test::writeAll(path, test::readAll(jpeg(QStringLiteral("source.jpg"))));
        const QByteArray before = test::readAll(path);
        EXPECT_FALSE(ExifWriterService::shared().writeMetadata(path, fullRecord())) << name;
        EXPECT_EQ(test::readAll(path), before) << name;
    }
    // A file that vanished is not supported when its type is not, and has no error either.
    EXPECT_FALSE(ExifWriterService::shared().writeMetadata(dir.file("gone.png"), fullRecord()));
}

TEST_F(ExifWriterServiceTest, BadFilesFailWithTheirErrorAndStayUntouched)
{
    // Vanished: nothing to open (a missing file is not reported as read-only).
    try {
        ExifWriterService::shared().writeMetadata(dir.file("gone.jpg"), fullRecord());
        ADD_FAILURE() << "no error for a missing file";
    } catch (const ExifWriterError &error) {
        EXPECT_EQ(error.code(), ExifWriterError::cannotOpenSource);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("ImageSource konnte nicht geöffnet werden."));
    }
    // The failed write must not leave an empty or partial file under the missing name.
    EXPECT_FALSE(QFile::exists(dir.file("gone.jpg")));

    const QString garbage = dir.file("broken.jpg");
    test::writeAll(garbage, QByteArray("not an image at all"));
    expectFailure(garbage, ExifWriterError::cannotOpenSource,
                  QStringLiteral("ImageSource konnte nicht geöffnet werden."));

    // A raw file behind a TIFF extension is never rewritten.
    const QString dng = dir.file("camera.tif");
    // The content opens as an image, so the failure comes one step later than for broken.jpg:
    // copyFailed and not cannotOpenSource. The tif extension passes the first check, which means
    // the content has to be examined as well.
    test::writeAll(dng, test::minimalDng(16, 8, 1));
    expectFailure(dng, ExifWriterError::copyFailed, QStringLiteral("Kopieren der ImageSource fehlgeschlagen."));

    // A JPEG header with its data cut off: exiv2 cannot rewrite it.
    const QString truncated = dir.file("cut.jpg");
    // Twenty bytes keep the JPEG start marker but no picture data, so the file still opens by type
    // and only the copy fails.
    test::writeAll(truncated, test::readAll(jpeg(QStringLiteral("whole.jpg"))).left(20));
    expectFailure(truncated, ExifWriterError::copyFailed, QStringLiteral("Kopieren der ImageSource fehlgeschlagen."));

    // HEIC content behind a JPEG name: its type cannot carry the metadata here.
    const QString heic = dir.file("heic.jpg");
    ASSERT_TRUE(HeifDecoder::encode(test::quadrantImage(32, 24), heic, 0.5, 1));
    expectFailure(heic, ExifWriterError::copyFailed, QStringLiteral("Kopieren der ImageSource fehlgeschlagen."));
    EXPECT_EQ(test::otherEntries(dir.path(), {"broken.jpg", "camera.tif", "cut.jpg", "whole.jpg", "heic.jpg"}),
              QStringList());
}

TEST_F(ExifWriterServiceTest, ReadOnlyFilesAndFoldersFailAndStayUntouched)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "read-only files and folders do not stop the superuser";
    const QString readOnly = jpeg(QStringLiteral("locked.jpg"));
    // With only the read right left, the image can be opened but not replaced. The message names
    // the file without its folder.
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    expectFailure(readOnly, ExifWriterError::notWritable, QStringLiteral("Datei ist schreibgeschützt: locked.jpg"));

    const QString folder = dir.file("readonly");
    QDir().mkpath(folder);
    const QString inFolder = folder + "/IMG_4.jpg";
    ASSERT_TRUE(test::writeJpeg(inFolder, test::quadrantImage(32, 24)));
    // The file inside stays writable, so it passes the check that stopped locked.jpg. What fails
    // is the creation of a new file next to it, and this has an error code of its own.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    expectFailure(inFolder, ExifWriterError::cannotCreateDestination,
                  QStringLiteral("Konnte temporäre Ausgabedatei nicht erstellen."));
    // On Unix, entries can be removed from a folder only with write permission on it, so the right
    // is restored before the fixture goes away.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
}  // namespace orvalis
