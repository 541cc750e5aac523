/*
 * Checks what is read from a media file before it becomes a row: upright size, colour flag, date,
 * author, position and the optional working image, plus the text rules for dates and titles. Small
 * pictures are written into a temporary library, read back through ImportReading::readImage, and
 * the optional result is checked before it is dereferenced. The Canon and cut-short raw cases take
 * their bytes from fixture makers, so the test itself sets the stored size. kFileDate is shared as
 * the date that an item falls back on when its metadata has none.
 */
#include "testing/ImportFixtures.hpp"

#include "platform/Exiv2Metadata.hpp"
#include "services/import/ImportMetadata.hpp"
#include "services/import/ImportService.hpp"
#include "testing/TempLibrary.hpp"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

// A 40 × 30 JPEG with the given EXIF tags.
QString jpegWithTags(const TempLibrary &library, const QString &name, const Tags &tags)
{
    const QString path = library.file(name);
    // EXPECT rather than ASSERT: the fatal form returns without a value and cannot stand in a
    // function that returns a QString.
    EXPECT_TRUE(writeJpeg(path, quadrantImage(40, 30)));
    // Without tags the file stays as the encoder wrote it, which the case without a date relies
    // on.
    if (!tags.empty())
        setExifTags(path, tags);
    return path;
}

// No time zone is given, so this is local time and formats as 2001-02-03 04:05:06 wherever the
// test runs.
const QDateTime kFileDate(QDate(2001, 2, 3), QTime(4, 5, 6));

}  // namespace

TEST(ImportMetadata, SizeIsRecordedUpright)
{
    TempLibrary library;
    // Each entry holds the orientation, then the expected width and height. The stored picture is
    // 40 wide and 30 high; 5, 6 and 8 include a quarter turn and swap the sides to 30 by 40, while
    // 3 is a half turn and keeps them.
    for (const auto &[orientation, width, height] :
         std::vector<std::tuple<int, int, int>>{{1, 40, 30}, {3, 40, 30}, {5, 30, 40}, {6, 30, 40}, {8, 30, 40}}) {
        SCOPED_TRACE(orientation);
        const QString path = jpegWithTags(library, QStringLiteral("o%1.jpg").arg(orientation),
                                          {{"Exif.Image.Orientation", std::to_string(orientation)}});
        // The false asks for no working image, which is why workingImage has to be null below;
        // nullopt means that there is no fallback date.
        const auto metadata = ImportReading::readImage(path, false, std::nullopt);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->width, width);
        EXPECT_EQ(metadata->height, height);
        EXPECT_TRUE(metadata->colored);
        EXPECT_TRUE(metadata->workingImage.isNull());
    }
}

TEST(ImportMetadata, DatesAuthorAndPosition)
{
    struct Case {
        const char *name;
        Tags tags;
        // An empty optional means that the field must be absent, not that it goes unchecked.
        std::optional<QString> date;
        std::optional<QString> photographer;
        std::optional<double> latitude;
        std::optional<double> longitude;
        std::optional<double> altitude;
    };
    // Positions are fractions for degrees, minutes and seconds: 48/1 6/1 0/1 is 48 + 6/60 = 48.1,
    // and the reference S makes it -48.1. A lower-case s does not turn the sign. A latitude
    // without a reference is dropped, while the longitude beside it is kept. The altitude 25/2
    // gives 12.5, and its reference 1 does not negate it. A date too short to rewrite, such as
    // 2023:05, is passed on as it stands and not replaced by the file date.
    const std::vector<Case> cases{
        {"exif-and-tiff",
         {{"Exif.Photo.DateTimeOriginal", "2023:05:17 14:22:01"},
          {"Exif.Image.DateTime", "2020:01:01 00:00:00"},
          {"Exif.Image.Artist", "Anna Berg"}},
         QStringLiteral("2023-05-17 14:22:01"),
         QStringLiteral("Anna Berg"),
         {},
         {},
         {}},
        {"tiff-only",
         {{"Exif.Image.DateTime", "2020:01:02 03:04:05"}},
         QStringLiteral("2020-01-02 03:04:05"),
         {},
         {},
         {},
         {}},
        {"short-date", {{"Exif.Photo.DateTimeOriginal", "2023:05"}}, QStringLiteral("2023:05"), {}, {}, {}, {}},
        {"no-date", {}, QStringLiteral("2001-02-03 04:05:06"), {}, {}, {}, {}},
        {"south-west",
         {{"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
          {"Exif.GPSInfo.GPSLatitudeRef", "S"},
          {"Exif.GPSInfo.GPSLongitude", "11/1 30/1 0/1"},
          {"Exif.GPSInfo.GPSLongitudeRef", "W"},
          {"Exif.GPSInfo.GPSAltitude", "25/2"},
          {"Exif.GPSInfo.GPSAltitudeRef", "1"}},
         QStringLiteral("2001-02-03 04:05:06"),
         {},
         -48.1,
         -11.5,
         12.5},
        {"lower-case-reference",
         {{"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"}, {"Exif.GPSInfo.GPSLatitudeRef", "s"}},
         QStringLiteral("2001-02-03 04:05:06"),
         {},
         48.1,
         {},
         {}},
        {"latitude-without-reference",
         {{"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
          {"Exif.GPSInfo.GPSLongitude", "11/1 30/1 0/1"},
          {"Exif.GPSInfo.GPSLongitudeRef", "E"}},
         QStringLiteral("2001-02-03 04:05:06"),
         {},
         {},
         11.5,
         {}},
    };
    TempLibrary library;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = jpegWithTags(library, QString::fromLatin1(c.name) + QStringLiteral(".jpg"), c.tags);
        // The fallback date goes into every case, so those that expect 2023 or 2020 also show that
        // a date in the metadata wins over it.
        const auto metadata = ImportReading::readImage(path, false, kFileDate);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->date, c.date);
        EXPECT_EQ(metadata->photographer, c.photographer);
        // Presence is compared fatally first, because the next step dereferences both sides.
        ASSERT_EQ(metadata->latitude.has_value(), c.latitude.has_value());
        if (c.latitude) {
            EXPECT_NEAR(*metadata->latitude, *c.latitude, 1e-9);
        }
        ASSERT_EQ(metadata->longitude.has_value(), c.longitude.has_value());
        if (c.longitude) {
            EXPECT_NEAR(*metadata->longitude, *c.longitude, 1e-9);
        }
        // 12.5 has an exact binary form, so the altitude is compared directly; the angles are sums
        // of divided fractions and need the tolerance.
        EXPECT_EQ(metadata->altitude, c.altitude);
    }
}

// Canon raw files give their capture date, size, author and position from the metadata, both
// where no decoder develops the raw data and where exiv2 refuses the file (a CR3 cut short:
// then LibRaw's reading serves).
TEST(ImportMetadata, CanonRawMetadata)
{
    struct Case {
        const char *name;
        // Takes the stored width, the stored height and the orientation, in that order.
        QByteArray (*make)(int, int, int);
        int orientation;
        int width;
        int height;
    };
    const Case cases[] = {
        {"upright.cr2", minimalCr2, 1, 600, 400},    {"turned.cr2", minimalCr2, 6, 400, 600},
        {"upright.cr3", minimalCr3, 1, 640, 480},    {"turned.cr3", minimalCr3, 8, 480, 640},
        {"cut-short.cr3", cutShortCr3, 1, 640, 480}, {"cut-short-turned.cr3", cutShortCr3, 6, 480, 640},
    };
    TempLibrary library;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = library.file(QString::fromLatin1(c.name));
        const bool upright = c.orientation == 1;
        // The table lists upright sizes but the maker wants stored ones, so a turned case is
        // swapped back: turned.cr2 expects 400 by 600 and is made as 600 by 400 with orientation
        // 6. This holds because each orientation here other than 1 is a quarter turn; a case with
        // 3 must not be swapped.
        writeAll(path, c.make(upright ? c.width : c.height, upright ? c.height : c.width, c.orientation));
        // Confirms the precondition of the cut-short cases: if exiv2 accepted the file, the checks
        // below would no longer cover the LibRaw route.
        if (c.make == cutShortCr3) {
            ImageProperties refused;
            EXPECT_FALSE(Exiv2Metadata::readProperties(path, refused));
        }
        const auto metadata = ImportReading::readImage(path, false, kFileDate);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->date, QStringLiteral("2019-08-14 16:45:12"));
        EXPECT_EQ(metadata->width, c.width);
        EXPECT_EQ(metadata->height, c.height);
        EXPECT_EQ(metadata->photographer, QString::fromLatin1(kCanonFixtureArtist));
        ASSERT_TRUE(metadata->latitude && metadata->longitude);
        EXPECT_NEAR(*metadata->latitude, 50.775, 1e-9);
        EXPECT_NEAR(*metadata->longitude, 6 + 5.0 / 60, 1e-9);
    }
}

// A raw file cut short gets its size from the metadata and no working image: no text is
// recognised in a picture that its decoder would make up from what its buffer still holds.
TEST(ImportMetadata, RawCutShortHasNoWorkingImage)
{
    TempLibrary library;
    const QString path = library.file(QStringLiteral("P1000001.RW2"));
    writeAll(path, minimalRw2(160, 120, 0x4000));
    // The true asks for a working image, so the null one below comes from the short data and not
    // from the request.
    const auto metadata = ImportReading::readImage(path, true, kFileDate);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->width, 160);
    EXPECT_EQ(metadata->height, 120);
    EXPECT_TRUE(metadata->workingImage.isNull());
}

TEST(ImportMetadata, ColourFlagAndOtherFormats)
{
    TempLibrary library;
    const QString grey = library.file(QStringLiteral("grey.jpg"));
    ASSERT_TRUE(writeJpeg(grey, quadrantImage(40, 30).convertToFormat(QImage::Format_Grayscale8)));
    const QString png = library.file(QStringLiteral("scan.png"));
    ASSERT_TRUE(quadrantImage(50, 20).save(png, "png"));
    const QString heic = library.file(QStringLiteral("photo.heic"));
    ASSERT_TRUE(writeHeic(heic, quadrantImage(64, 48)));
    const QString broken = library.file(QStringLiteral("broken.jpg"));
    // The name says JPEG but the bytes are no picture, so readImage has to return nothing, even
    // though it is given a fallback date.
    writeAll(broken, QByteArray("this is no picture at all"));

    const auto greyMetadata = ImportReading::readImage(grey, true, std::nullopt);
    ASSERT_TRUE(greyMetadata);
    EXPECT_FALSE(greyMetadata->colored);
    EXPECT_EQ(greyMetadata->workingImage.size(), QSize(40, 30));

    const auto pngMetadata = ImportReading::readImage(png, false, kFileDate);
    ASSERT_TRUE(pngMetadata);
    EXPECT_TRUE(pngMetadata->colored);
    EXPECT_EQ(pngMetadata->width, 50);
    EXPECT_EQ(pngMetadata->height, 20);
    EXPECT_EQ(pngMetadata->date, QStringLiteral("2001-02-03 04:05:06"));

    const auto heicMetadata = ImportReading::readImage(heic, true, std::nullopt);
    ASSERT_TRUE(heicMetadata);
    EXPECT_EQ(heicMetadata->width, 64);
    EXPECT_EQ(heicMetadata->height, 48);
    EXPECT_TRUE(heicMetadata->colored);
    EXPECT_EQ(heicMetadata->workingImage.size(), QSize(64, 48));
    // Neither a date in the file nor a fallback: the field stays empty instead of being filled
    // with some other time.
    EXPECT_FALSE(heicMetadata->date);

    EXPECT_FALSE(ImportReading::readImage(broken, true, kFileDate));
}

TEST(ImportMetadata, TextRules)
{
    // The colons become dashes only in a complete date of ten characters. 2023:05:1 has nine and
    // stays unchanged, and in the longest example the colons of the time and of the offset +02:00
    // are kept.
    for (const auto &[text, expected] :
         std::vector<std::pair<QString, QString>>{{"2023:05:17 14:22:01", "2023-05-17 14:22:01"},
                                                  {"2023:05:17", "2023-05-17"},
                                                  {"2023:05:1", "2023:05:1"},
                                                  {"", ""},
                                                  {"2023:05:17 14:22:01+02:00", "2023-05-17 14:22:01+02:00"}})
        EXPECT_EQ(ImportReading::normalizedExifDate(text), expected) << text.toStdString();

    // Only the last suffix is cut off, so photo.final.jpg keeps its inner dot, and underscores
    // turn into spaces.
    for (const auto &[name, expected] :
         std::vector<std::pair<QString, QString>>{{"my_holiday_photo.jpg", "my holiday photo"},
                                                  {"photo.final.jpg", "photo.final"},
                                                  {"IMG_0042_1.JPG", "IMG 0042 1"},
                                                  {"clip.mov", "clip"}})
        EXPECT_EQ(ImportReading::title(name), expected) << name.toStdString();

    const QDateTime utc(QDate(2024, 12, 31), QTime(23, 30, 5), QTimeZone::utc());
    // The instant is converted to local time before it is formatted. One hour ahead of UTC this
    // one reads 2025-01-01 00:30:05, so even the year can differ; the expected text is therefore
    // computed and not written out.
    EXPECT_EQ(ImportService::databaseDateString(utc),
              utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(ImportService::databaseDateString(kFileDate), QStringLiteral("2001-02-03 04:05:06"));
}

TEST(ImportMetadata, FileDateIsTheEarlierOfBirthAndModification)
{
    TempLibrary library;
    const QString path = library.file(QStringLiteral("copied.jpg"));
    ASSERT_TRUE(writeJpeg(path, quadrantImage(8, 8)));
    // Just written: about now.
    const auto fresh = ImportReading::fileCreationDate(path);
    ASSERT_TRUE(fresh);
    // secsTo is signed, hence the absolute value; a minute leaves room for a slow machine.
    EXPECT_LT(std::abs(fresh->secsTo(QDateTime::currentDateTime())), 60);
    // A copy that kept its original's modification time dates from then.
    setModificationTime(path, kFileDate);
    // The file itself was only just made, so a result in 2001 shows that the earlier time wins.
    EXPECT_EQ(ImportReading::fileCreationDate(path), kFileDate);
    EXPECT_FALSE(ImportReading::fileCreationDate(library.file(QStringLiteral("missing.jpg"))));
}
