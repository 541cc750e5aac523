/*
 * Exercises the image layer from opening a file to decoding, re-encoding and rewriting its
 * metadata, for JPEG, PNG, TIFF, WebP, HEIC and raw input. The usual path is to write a known
 * picture into the temporary library, open it as a source, and compare type, properties and pixels
 * with what went in. Orientation is judged by the colours in the four corners, because a turn and
 * a mirrored turn can share the same size. Copies and re-encoded files are opened again through
 * the same source type, so a reported success is backed by reading the result.
 */
#include "testing/ImageFixtures.hpp"

#include "platform/HeifDecoder.hpp"
#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "testing/TempLibrary.hpp"

#include <QFile>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentMap>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

using test::corners;
using test::quadrantImage;
using Corners = std::vector<QString>;

// The corners (top left, top right, bottom left, bottom right) of the quadrant image as
// displayed under each EXIF orientation.
Corners displayedCorners(int orientation)
{
    // The stored picture has red, green, blue and white corners. Orientation 6 turns it a quarter
    // clockwise: blue moves from bottom left to top left and red from top left to top right,
    // giving blue, red, white, green. The table is written out instead of computed with
    // applyOrientation, so it can check that function too.
    switch (orientation) {
    case 2:
        return {"green", "red", "white", "blue"};
    case 3:
        return {"white", "blue", "green", "red"};
    case 4:
        return {"blue", "white", "red", "green"};
    case 5:
        return {"red", "blue", "green", "white"};
    case 6:
        return {"blue", "red", "white", "green"};
    case 7:
        return {"white", "green", "blue", "red"};
    case 8:
        return {"green", "white", "red", "blue"};
    default:
        // Orientation 1 lands here, and so would a value outside 2 to 8: the corners as stored.
        return {"red", "green", "blue", "white"};
    }
}

// GoogleTest builds a new fixture object for each test, so the library and the file names in it
// are not shared between tests.
class ImageIOTest : public ::testing::Test {
protected:
    // Writes the pixels unturned and then sets the tag, so the file needs turning by whoever
    // displays it. The name depends on the orientation alone: a second call with the same value in
    // one test writes to the same path. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    QString jpegWithOrientation(int orientation, int width = 64, int height = 48)
    {
        const QString path = dir.file(QStringLiteral("o%1.jpg").arg(orientation));
        EXPECT_TRUE(test::writeJpeg(path, quadrantImage(width, height)));
        test::setExifTags(path, {{"Exif.Image.Orientation", std::to_string(orientation)}});
        return path;
    }

    test::TempLibrary dir;
};

TEST_F(ImageIOTest, JpegOrientationsDecodeAsStoredOrUpright)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto source = ImageSource::open(jpegWithOrientation(orientation));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->typeIdentifier(), ImageType::jpeg);
        const auto properties = source->properties();
        ASSERT_TRUE(properties);
        // The reported size is that of the stored pixels, also for orientations 5 to 8, where the
        // displayed sides are swapped.
        EXPECT_EQ(properties->pixelWidth, 64);
        EXPECT_EQ(properties->pixelHeight, 48);
        EXPECT_EQ(properties->orientation, orientation);
        // The tag is exposed twice, at the top level and in the TIFF group, and both must agree.
        ASSERT_TRUE(properties->tiff);
        EXPECT_EQ(properties->tiff->orientation, orientation);

        // Decoding as stored ignores the tag, so the corners are those of orientation 1 on each
        // round.
        const QImage stored = source->decodeAsStored();
        EXPECT_EQ(stored.size(), QSize(64, 48));
        EXPECT_EQ(corners(stored), displayedCorners(1));

        // Orientations 5 to 8 include a quarter turn, which exchanges width and height.
        const bool swaps = orientation >= 5;
        const QImage upright = source->decodeThumbnail();
        EXPECT_EQ(upright.size(), swaps ? QSize(48, 64) : QSize(64, 48));
        EXPECT_EQ(corners(upright), displayedCorners(orientation));

        // The bound applies to the longer side after turning: 64 × 48 becomes 32 × 24, or 24 × 32
        // when the sides swap.
        const QImage bounded = source->decodeThumbnail(32);
        EXPECT_EQ(bounded.size(), swaps ? QSize(24, 32) : QSize(32, 24));
        EXPECT_EQ(corners(bounded), displayedCorners(orientation));
    }
}

TEST_F(ImageIOTest, BoundedDecodingKeepsTheAspectAndNeverEnlarges)
{
    const QString path = dir.file("wide.jpg");
    ASSERT_TRUE(test::writeJpeg(path, quadrantImage(400, 300)));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    // 400 is scaled to 100, so 300 becomes 75.
    EXPECT_EQ(source->decodeThumbnail(100).size(), QSize(100, 75));
    EXPECT_EQ(source->decodeThumbnail(400).size(), QSize(400, 300));
    // A bound above the longer side leaves the size alone, and 0 stands for no bound.
    EXPECT_EQ(source->decodeThumbnail(1000).size(), QSize(400, 300));
    EXPECT_EQ(source->decodeThumbnail(0).size(), QSize(400, 300));

    EXPECT_EQ(boundedSize(QSize(4000, 3000), 512), QSize(512, 384));
    // 3 × 512 / 10000 is about 0.15; the short side is held at 1, since a size of 0 would be an
    // empty image.
    EXPECT_EQ(boundedSize(QSize(10000, 3), 512), QSize(512, 1));
    EXPECT_EQ(boundedSize(QSize(300, 400), 0), QSize(300, 400));
}

TEST_F(ImageIOTest, ThumbnailNamedHeicWithJpegContentDecodes)
{
    const QString path = dir.file("thumbnail_IMG_0001.HEIC");
    ASSERT_TRUE(test::writeJpeg(path, quadrantImage(64, 48)));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    // The content outweighs the extension here: JPEG bytes under a HEIC name are still reported as
    // JPEG.
    EXPECT_EQ(source->typeIdentifier(), ImageType::jpeg);
    EXPECT_EQ(source->decodeThumbnail(600).size(), QSize(64, 48));
}

TEST_F(ImageIOTest, ReadsDatesArtistGpsAndColourModel)
{
    const QString path = dir.file("exif.jpg");
    ASSERT_TRUE(test::writeJpeg(path, quadrantImage(64, 48)));
    // Coordinates are stored as degrees, minutes and seconds in fractions: 50 + 30/60 is 50.5, 3 +
    // 15/60 is 3.25, and the altitude 1205/10 is 120.5.
    test::setExifTags(path, {{"Exif.Photo.DateTimeOriginal", "2023:05:17 14:22:01"},
                             {"Exif.Image.DateTime", "2024:01:02 03:04:05"},
                             {"Exif.Image.Artist", "Anna Muster"},
                             {"Exif.GPSInfo.GPSLatitude", "50/1 30/1 0/1"},
                             {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                             {"Exif.GPSInfo.GPSLongitude", "3/1 15/1 0/1"},
                             {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                             {"Exif.GPSInfo.GPSAltitude", "1205/10"}});
    const auto properties = ImageSource::open(path)->properties();
    ASSERT_TRUE(properties);
    // Without the tag the orientation stays unset instead of defaulting to 1, so readers have to
    // supply the default themselves.
    EXPECT_FALSE(properties->orientation);
    ASSERT_TRUE(properties->exif);
    EXPECT_EQ(properties->exif->dateTimeOriginal, QStringLiteral("2023:05:17 14:22:01"));
    ASSERT_TRUE(properties->tiff);
    EXPECT_EQ(properties->tiff->dateTime, QStringLiteral("2024:01:02 03:04:05"));
    EXPECT_EQ(properties->tiff->artist, QStringLiteral("Anna Muster"));
    ASSERT_TRUE(properties->gps);
    // Latitude and longitude come back positive even for S and W. The hemisphere is kept in the
    // Ref fields, and whoever needs a signed coordinate has to combine the two.
    EXPECT_DOUBLE_EQ(*properties->gps->latitude, 50.5);
    EXPECT_EQ(properties->gps->latitudeRef, QStringLiteral("S"));
    EXPECT_DOUBLE_EQ(*properties->gps->longitude, 3.25);
    EXPECT_EQ(properties->gps->longitudeRef, QStringLiteral("W"));
    EXPECT_DOUBLE_EQ(*properties->gps->altitude, 120.5);
    EXPECT_EQ(properties->colorModel, kColorModelRgb);

    const QString grey = dir.file("grey.jpg");
    ASSERT_TRUE(test::writeJpeg(grey, quadrantImage(32, 32, QImage::Format_Grayscale8)));
    const auto greyProperties = ImageSource::open(grey)->properties();
    ASSERT_TRUE(greyProperties);
    EXPECT_EQ(greyProperties->colorModel, kColorModelGray);
    // No tags were written to this file, so the groups themselves are absent, not present with
    // empty fields.
    EXPECT_FALSE(greyProperties->tiff);
    EXPECT_FALSE(greyProperties->gps);
}

TEST_F(ImageIOTest, PngTiffAndWebpDecode)
{
    QImage alpha = quadrantImage(40, 30, QImage::Format_ARGB32);
    // One fully transparent pixel is enough to tell whether alpha survives the decoding, as the
    // rest of the picture is opaque.
    alpha.setPixelColor(0, 0, QColor(10, 20, 30, 0));
    const QString png = dir.file("alpha.png");
    ASSERT_TRUE(alpha.save(png));
    const auto pngSource = ImageSource::open(png);
    ASSERT_TRUE(pngSource);
    EXPECT_EQ(pngSource->typeIdentifier(), ImageType::png);
    EXPECT_TRUE(pngSource->properties()->hasAlpha);
    const QImage decoded = pngSource->decodeThumbnail();
    EXPECT_TRUE(decoded.hasAlphaChannel());
    EXPECT_EQ(decoded.pixelColor(0, 0).alpha(), 0);

    const QString tiff = dir.file("image.tiff");
    ASSERT_TRUE(QImageWriter(tiff, "tiff").write(quadrantImage(64, 48)));
    test::setExifTags(tiff, {{"Exif.Image.Orientation", "6"}});
    const auto tiffSource = ImageSource::open(tiff);
    ASSERT_TRUE(tiffSource);
    EXPECT_EQ(tiffSource->typeIdentifier(), ImageType::tiff);
    EXPECT_EQ(tiffSource->properties()->orientation, 6);
    // The tag is honoured for TIFF as for JPEG: ignored when decoding as stored, applied in the
    // thumbnail.
    EXPECT_EQ(tiffSource->decodeAsStored().size(), QSize(64, 48));
    EXPECT_EQ(corners(tiffSource->decodeThumbnail()), displayedCorners(6));

    const QString webp = dir.file("image.webp");
    ASSERT_TRUE(QImageWriter(webp, "webp").write(quadrantImage(64, 48)));
    const auto webpSource = ImageSource::open(webp);
    ASSERT_TRUE(webpSource);
    EXPECT_EQ(webpSource->typeIdentifier(), ImageType::webp);
    EXPECT_EQ(corners(webpSource->decodeThumbnail(32)), displayedCorners(1));
}

TEST_F(ImageIOTest, HeicRotationAndMirrorMapToExifOrientations)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString path = dir.file(QStringLiteral("o%1.heic").arg(orientation));
        // The encoder receives the pixels unturned together with the orientation to record, the
        // same arrangement as in jpegWithOrientation.
        ASSERT_TRUE(HeifDecoder::encode(quadrantImage(64, 48), path, 0.9, orientation));
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->typeIdentifier(), ImageType::heic);
        const auto properties = source->properties();
        ASSERT_TRUE(properties);
        // HEIC expresses the turn as a rotation and a mirror in the container; the reader has to
        // fold that pair back into one of the eight EXIF values.
        EXPECT_EQ(properties->orientation, orientation);
        EXPECT_EQ(properties->pixelWidth, 64);
        EXPECT_EQ(properties->pixelHeight, 48);
        // The container's rotation and mirror must be left out here, or the size would be 48 × 64
        // for orientations 5 to 8.
        const QImage stored = source->decodeAsStored();
        EXPECT_EQ(stored.size(), QSize(64, 48));
        EXPECT_EQ(corners(stored), displayedCorners(1));
        const QImage upright = source->decodeThumbnail(32);
        EXPECT_EQ(upright.size(), orientation >= 5 ? QSize(24, 32) : QSize(32, 24));
        EXPECT_EQ(corners(upright), displayedCorners(orientation));
        // The layer's own turn of the stored pixels agrees with libheif's.
        EXPECT_EQ(corners(applyOrientation(stored, orientation)), corners(source->decodeThumbnail()));
    }
}

TEST_F(ImageIOTest, BadInputGivesNoImage)
{
    const QString text = dir.file("notes.jpg");
    // Text, a missing file and an empty file are turned down at opening, before there is a source
    // to ask.
    test::writeAll(text, "no image here");
    EXPECT_FALSE(ImageSource::open(text));
    EXPECT_FALSE(ImageSource::open(dir.file("missing.jpg")));
    test::writeAll(dir.file("empty.png"), {});
    EXPECT_FALSE(ImageSource::open(dir.file("empty.png")));

    const QString good = dir.file("good.jpg");
    ASSERT_TRUE(test::writeJpeg(good, quadrantImage(256, 256)));
    const QByteArray bytes = test::readAll(good);

    // The first 120 bytes suffice to recognise a JPEG but hold no picture. Opening succeeds and
    // decoding returns a null image, so a valid source is no promise of pixels.
    const QString header = dir.file("header.jpg");
    test::writeAll(header, bytes.left(120));
    ASSERT_TRUE(ImageSource::open(header));
    EXPECT_TRUE(ImageSource::open(header)->decodeThumbnail(64).isNull());
    EXPECT_TRUE(ImageSource::open(header)->decodeAsStored().isNull());

    // Cut inside the compressed data: a partial picture or none, never a crash.
    const QString cut = dir.file("cut.jpg");
    test::writeAll(cut, bytes.left(bytes.size() / 2));
    (void)ImageSource::open(cut)->decodeThumbnail();

    // A frame header claiming 65000 × 65000 pixels, and one with no rows.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    // indexOf returns -1 when the marker is missing; the replacements below would then hit
    // unrelated bytes.
    ASSERT_GT(sof, 0);
    QByteArray huge = bytes;
    // 0xFDE8 is 65000, written once for the height and once for the width. Four bytes replace
    // four, so the rest of the file keeps its position.
    huge.replace(sof + 5, 4, QByteArray("\xFD\xE8\xFD\xE8", 4));
    test::writeAll(dir.file("huge.jpg"), huge);
    EXPECT_TRUE(ImageSource::open(dir.file("huge.jpg"))->decodeThumbnail(512).isNull());
    EXPECT_TRUE(ImageSource::open(dir.file("huge.jpg"))->decodeAsStored().isNull());
    QByteArray zero = bytes;
    // The length is passed explicitly because the bytes are zeros and would otherwise end the
    // string at once.
    zero.replace(sof + 5, 2, QByteArray("\0\0", 2));
    test::writeAll(dir.file("zero.jpg"), zero);
    EXPECT_TRUE(ImageSource::open(dir.file("zero.jpg"))->decodeThumbnail().isNull());

    const QString brokenHeic = dir.file("broken.heic");
    // A lone ftyp box whose length field, 0x18, equals its 24 bytes. The brand identifies it as
    // HEIC, but no picture follows, so properties and decoding both come back empty. The literal
    // is split because the f of ftyp is a hex digit and would be drawn into the \x18 escape.
    test::writeAll(brokenHeic, QByteArray("\0\0\0\x18"
                                          "ftypheic\0\0\0\0mif1heic",
                                          24));
    ASSERT_TRUE(ImageSource::open(brokenHeic));
    EXPECT_FALSE(ImageSource::open(brokenHeic)->properties());
    EXPECT_TRUE(ImageSource::open(brokenHeic)->decodeThumbnail().isNull());
}

TEST_F(ImageIOTest, FiftyMegapixelJpegDecodesPastQtsDefaultLimit)
{
    const QString path = dir.file("large.jpg");
    // 8192 × 6144 at four bytes per pixel takes 192 MiB, more than Qt's image reader allocates by
    // default.
    ASSERT_TRUE(test::writeJpeg(path, quadrantImage(8192, 6144), 50));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->decodeAsStored().size(), QSize(8192, 6144));
    EXPECT_EQ(source->decodeThumbnail(512).size(), QSize(512, 384));
}

TEST_F(ImageIOTest, RawFilesAreRecognisedAndNeverWritten)
{
    // A TIFF container with a camera's extension, as NEF, ARW and PEF files are.
    const QString nef = dir.file("DSC_0001.NEF");
    ASSERT_TRUE(QImageWriter(nef, "tiff").write(quadrantImage(64, 48)));
    // Taken before the first open, so the comparison at the end covers the decoding as well as the
    // refused writes.
    const QByteArray before = test::readAll(nef);
    const auto source = ImageSource::open(nef);
    ASSERT_TRUE(source);
    // The bytes are those of an ordinary TIFF, so here the extension settles the type.
    EXPECT_EQ(source->typeIdentifier(), ImageType::nef);
    (void)source->decodeThumbnail(32);

    LosslessCopyOptions rotate;
    rotate.orientation = 6;
    // A raw source is refused even for a mere orientation change, and a refusal must not leave a
    // target file behind.
    EXPECT_FALSE(copyImageSource(*source, dir.file("copy.nef"), rotate));
    EXPECT_FALSE(QFile::exists(dir.file("copy.nef")));
    EXPECT_FALSE(writeImage(quadrantImage(8, 8), dir.file("out.nef"), ImageType::nef, {}));
    EXPECT_FALSE(QFile::exists(dir.file("out.nef")));
    EXPECT_EQ(test::readAll(nef), before);

    // A raw file that cannot be developed gives no image.
    const QString orf = dir.file("broken.orf");
    // Eight header bytes followed by filler: opening and the type check pass, and the failure
    // appears as a null image at decoding. Callers therefore have to test the image, not just the
    // source.
    test::writeAll(orf, QByteArray("IIRO\x08\0\0\0", 8) + QByteArray(4000, '\x5A'));
    const auto broken = ImageSource::open(orf);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(ImageType::isRaw(broken->typeIdentifier()));
    EXPECT_TRUE(broken->decodeThumbnail(64).isNull());
    EXPECT_TRUE(broken->decodeAsStored().isNull());
}

TEST_F(ImageIOTest, LosslessOrientationKeepsTheCompressedDataAndOtherMetadata)
{
    const QString path = jpegWithOrientation(1, 400, 300);
    test::setExifTags(path, {{"Exif.Image.Artist", "Anna"}});
    // Taken after the last tag is written, as the reference for both the compressed data and the
    // untouched source.
    const QByteArray original = test::readAll(path);
    const auto source = ImageSource::open(path);
    LosslessCopyOptions options;
    options.orientation = 6;
    // The target name ends in no image extension, so the format of the copy has to follow from the
    // source.
    const QString copy = dir.file(".o1.jpg.rotating");
    ASSERT_TRUE(copyImageSource(*source, copy, options));

    EXPECT_EQ(test::readAll(path), original);
    // Identical scan data shows that the picture was not encoded again; only the tag differs, and
    // the turn happens when the copy is decoded.
    EXPECT_EQ(test::jpegScanData(test::readAll(copy)), test::jpegScanData(original));
    // Two empty results would also compare equal, so the scan data must be shown to exist.
    EXPECT_FALSE(test::jpegScanData(original).isEmpty());
    const auto turned = ImageSource::open(copy);
    const auto properties = turned->properties();
    EXPECT_EQ(properties->orientation, 6);
    EXPECT_EQ(properties->pixelWidth, 400);
    EXPECT_EQ(properties->tiff->artist, QStringLiteral("Anna"));
    EXPECT_EQ(corners(turned->decodeThumbnail()), displayedCorners(6));

    // TIFF: the stored pixels come out the same.
    const QString tiff = dir.file("image.tif");
    ASSERT_TRUE(QImageWriter(tiff, "tiff").write(quadrantImage(64, 48)));
    const auto tiffSource = ImageSource::open(tiff);
    ASSERT_TRUE(copyImageSource(*tiffSource, dir.file("turned.tif"), options));
    const auto turnedTiff = ImageSource::open(dir.file("turned.tif"));
    EXPECT_EQ(turnedTiff->typeIdentifier(), ImageType::tiff);
    EXPECT_EQ(turnedTiff->properties()->orientation, 6);
    // Both images are brought to one pixel format, because QImage's comparison also takes the
    // format into account.
    EXPECT_EQ(turnedTiff->decodeAsStored().convertToFormat(QImage::Format_RGB32),
              tiffSource->decodeAsStored().convertToFormat(QImage::Format_RGB32));

    LosslessCopyOptions invalid;
    // EXIF orientations run from 1 to 8, and a value outside that range makes the copy fail.
    invalid.orientation = 9;
    EXPECT_FALSE(copyImageSource(*source, dir.file("bad.jpg"), invalid));

    // Writing onto the source itself would remove it before the copy: refused, file intact.
    EXPECT_FALSE(copyImageSource(*source, path, options));
    // The same file under another spelling: comparing the path strings as given would miss it.
    EXPECT_FALSE(copyImageSource(*source, dir.path() + "/./o1.jpg", options));
    // Encoding has the same conflict when the properties are to be read from the very file being
    // replaced.
    EncodeProperties ontoSource;
    ontoSource.propertiesFromPath = path;
    EXPECT_FALSE(writeImage(quadrantImage(8, 8), path, ImageType::jpeg, ontoSource));
    EXPECT_EQ(test::readAll(path), original);
}

TEST_F(ImageIOTest, MetadataMergeReplacesOnlyTheGivenPaths)
{
    const QString path = jpegWithOrientation(3, 200, 100);
    test::setExifTags(path, {{"Exif.Image.Artist", "Anna"}});
    // The compressed data before both copies; the final file is compared with this, not with the
    // intermediate step.
    const QByteArray scan = test::jpegScanData(test::readAll(path));

    XmpMetadata first = ImageSource::open(path)->metadata();
    // The artist was set in EXIF, and it does not appear in the XMP metadata.
    EXPECT_TRUE(first.isEmpty());
    ASSERT_TRUE(first.setValue("dc:creator", QStringLiteral("Anna")));
    ASSERT_TRUE(first.setValue("xmp:Rating", QStringLiteral("1")));
    LosslessCopyOptions firstOptions;
    // With the orientation left unset in the options, the copy keeps the file's own value, which
    // is 3 to the end of the test.
    firstOptions.metadata = first;
    const QString step1 = dir.file("step1.jpg");
    ASSERT_TRUE(copyImageSource(*ImageSource::open(path), step1, firstOptions));

    // Starts from what the first copy wrote. dc:creator is not set again, so finding it at the end
    // shows that it was carried through.
    XmpMetadata second = ImageSource::open(step1)->metadata();
    ASSERT_TRUE(second.setValue("xmp:Rating", QStringLiteral("4")));
    ASSERT_TRUE(second.setValue("dc:title", QStringLiteral("Strand bei Nacht")));
    ASSERT_TRUE(second.setValue("dc:subject", QStringList{"Meer", "Nacht"}));
    // Setting a list a second time replaces it: the result holds three entries, not the two
    // earlier ones plus three.
    ASSERT_TRUE(second.setValue("dc:subject", QStringList{"Meer", "Sand", "Nacht"}));
    ASSERT_TRUE(second.setValue("exif:GPSLatitude", QStringLiteral("50,30.000000N")));
    // An unknown prefix and a path without a prefix are both refused by setValue, and the metadata
    // stays usable for the copy below.
    EXPECT_FALSE(second.setValue("nosuchprefix:Thing", QStringLiteral("x")));
    EXPECT_FALSE(second.setValue("Rating", QStringLiteral("x")));
    LosslessCopyOptions secondOptions;
    secondOptions.metadata = second;
    const QString step2 = dir.file("step2.jpg");
    ASSERT_TRUE(copyImageSource(*ImageSource::open(step1), step2, secondOptions));

    const auto result = ImageSource::open(step2);
    const XmpMetadata xmp = result->metadata();
    EXPECT_EQ(xmp.value("xmp:Rating"), QStringLiteral("4"));
    EXPECT_EQ(xmp.value("dc:title"), QStringLiteral("Strand bei Nacht"));
    EXPECT_EQ(xmp.values("dc:subject"), (QStringList{"Meer", "Sand", "Nacht"}));
    EXPECT_EQ(xmp.values("dc:creator"), QStringList{"Anna"});
    EXPECT_EQ(xmp.value("exif:GPSLatitude"), QStringLiteral("50,30.000000N"));
    // EXIF artist, orientation and compressed data all outlast two metadata rewrites.
    EXPECT_EQ(result->properties()->tiff->artist, QStringLiteral("Anna"));
    EXPECT_EQ(result->properties()->orientation, 3);
    EXPECT_EQ(test::jpegScanData(test::readAll(step2)), scan);

    // HEIC XMP cannot be rewritten here: the copy reports failure and leaves nothing.
    const QString heic = dir.file("image.heic");
    ASSERT_TRUE(HeifDecoder::encode(quadrantImage(64, 48), heic, 0.8, 1));
    // These options ask for a metadata change; the rewrite of the orientation alone does work for
    // HEIC and is tested further down.
    EXPECT_FALSE(copyImageSource(*ImageSource::open(heic), dir.file("copy.heic"), secondOptions));
    EXPECT_FALSE(QFile::exists(dir.file("copy.heic")));
}

TEST_F(ImageIOTest, ReencodeCarriesTheSourcePropertiesWithoutPixelSizes)
{
    const QString path = jpegWithOrientation(6, 64, 48);
    // The recorded width of 64 goes stale once the picture is turned, because the upright image is
    // 48 pixels wide.
    test::setExifTags(path, {{"Exif.Image.Artist", "Anna"},
                             {"Exif.Photo.PixelXDimension", "64"},
                             {"Exif.Photo.DateTimeOriginal", "2023:05:17 14:22:01"}});
    const auto source = ImageSource::open(path);
    const QImage upright = source->decodeThumbnail();

    EncodeProperties properties;
    // The pixels are already upright. Carrying over the source's orientation 6 would turn them a
    // second time on display, so the explicit 1 has to win over the copied properties.
    properties.orientation = 1;
    properties.quality = 1.0;
    properties.propertiesFromPath = path;
    const QString best = dir.file("best.jpg");
    ASSERT_TRUE(writeImage(upright, best, ImageType::jpeg, properties));
    const auto written = ImageSource::open(best);
    ASSERT_TRUE(written);
    const auto read = written->properties();
    EXPECT_EQ(read->orientation, 1);
    EXPECT_EQ(read->pixelWidth, 48);
    EXPECT_EQ(read->tiff->artist, QStringLiteral("Anna"));
    EXPECT_EQ(read->exif->dateTimeOriginal, QStringLiteral("2023:05:17 14:22:01"));
    // Turned pixels under orientation 1 look the same as the stored pixels under orientation 6.
    EXPECT_EQ(corners(written->decodeThumbnail()), displayedCorners(6));

    properties.quality = 0.2;
    const QString small = dir.file("small.jpg");
    ASSERT_TRUE(writeImage(quadrantImage(400, 300), small, ImageType::jpeg, properties));
    // Replaces the earlier file with the same 400 × 300 picture at default settings. The smaller
    // file still carries the source's properties, so its lower size comes from the quality
    // setting.
    ASSERT_TRUE(writeImage(quadrantImage(400, 300), best, ImageType::jpeg, EncodeProperties{}));
    EXPECT_LT(QFile(small).size(), QFile(best).size());

    for (const QString &type : {ImageType::png, ImageType::tiff, ImageType::heic}) {
        SCOPED_TRACE(type.toStdString());
        // The part of the type identifier after its last dot serves as the file extension.
        const QString out = dir.file("out." + type.section('.', -1));
        ASSERT_TRUE(writeImage(upright, out, type, EncodeProperties{}));
        const auto reopened = ImageSource::open(out);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->typeIdentifier(), type);
        // A format may come back without the tag, which counts as upright just like an explicit 1.
        EXPECT_EQ(reopened->properties()->orientation.value_or(1), 1);
        EXPECT_EQ(reopened->decodeThumbnail().size(), QSize(48, 64));
    }
    // A null image is refused before a file appears at the target.
    EXPECT_FALSE(writeImage(QImage(), dir.file("null.png"), ImageType::png, {}));
    EXPECT_FALSE(QFile::exists(dir.file("null.png")));
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST_F(ImageIOTest, SmallDngDevelopsUpright)
{
    const QString path = dir.file("IMG_0001.dng");
    test::writeAll(path, test::minimalDng(64, 48, 6));
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->typeIdentifier(), ImageType::dng);
    const auto properties = source->properties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->orientation, 6);
    const QImage stored = source->decodeAsStored();
    ASSERT_FALSE(stored.isNull());
    // The expected size is taken from the properties, so the developed image and the reported size
    // have to agree.
    EXPECT_EQ(stored.size(), QSize(*properties->pixelWidth, *properties->pixelHeight));
    // Samples a few pixels in from the left and right edges at half height: the left half of the
    // stored picture is the bright one.
    EXPECT_GT(qGray(stored.pixel(4, stored.height() / 2)),
              qGray(stored.pixel(stored.width() - 5, stored.height() / 2)));
    const QImage upright = source->decodeThumbnail(32);
    ASSERT_FALSE(upright.isNull());
    EXPECT_EQ(upright.size(), QSize(24, 32));
    // The bright left half of the stored pixels is on top once turned.
    EXPECT_GT(qGray(upright.pixel(12, 4)), qGray(upright.pixel(12, 27)));

    // The same file renamed to a TIFF extension is still raw.
    QFile::copy(path, dir.file("renamed.tif"));
    // The opposite of the NEF case: here the content marks the file as raw, and the TIFF extension
    // does not override it.
    EXPECT_EQ(ImageSource::open(dir.file("renamed.tif"))->typeIdentifier(), ImageType::dng);
}

// A raw file without its sensor data (a copy cut short, a sample file stripped of its image data)
// gives no image: LibRaw would develop what its buffers still hold instead, a picture of stripes
// or noise at the full sensor size. Panasonic's reader reads on past the end of the file (here it
// repeats the first of two 16 KiB blocks); DNG's lossless JPEG reader stops at once where the data
// is no JPEG stream. The size still comes from the metadata.
TEST_F(ImageIOTest, RawWithoutItsSensorDataGivesNoImage)
{
    // One input and whether it should yield a picture; opening and reading the size are expected
    // to work for each of them.
    struct Case {
        const char *name;
        QByteArray file;
        bool develops;
    };
    // The optional third argument sets how much of the RW2 file is kept: 0x4000 is 16384 bytes,
    // exactly one 16 KiB block.
    const Case cases[] = {
        {"complete.rw2", test::minimalRw2(160, 120), true},
        {"first-block.rw2", test::minimalRw2(160, 120, 0x4000), false},
        {"stripped.rw2", test::minimalRw2(160, 120, 22), false},
        {"placeholder.dng", test::placeholderJpegDng(160, 120), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QString::fromLatin1(c.name));
        test::writeAll(path, c.file);
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        EXPECT_TRUE(ImageType::isRaw(source->typeIdentifier()));
        const auto properties = source->properties();
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->pixelWidth, 160);
        EXPECT_EQ(properties->pixelHeight, 120);
        const QImage stored = source->decodeAsStored();
        EXPECT_EQ(stored.isNull(), !c.develops);
        if (c.develops) {
            EXPECT_EQ(stored.size(), QSize(160, 120));
        }
        // The bounded decoding must reject the same files as the full one, so a small preview
        // cannot show the noise either.
        EXPECT_EQ(source->decodeThumbnail(32).isNull(), !c.develops);
    }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// The payload of the first top-level box of the given type.
QByteArray topLevelBox(const QByteArray &file, const char *type)
{
    // Walks from box to box. Each starts with a four-byte big-endian size, which includes the
    // header, and a four-byte type. With a size of 24 the payload is the 16 bytes from offset 8,
    // and the next box starts 24 bytes on.
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        // The cast to uchar comes first because char may be signed: a byte of 0xFF would otherwise
        // widen to a negative number and set the higher bits.
        const uint32_t size = (uint32_t(uchar(file[at])) << 24) | (uint32_t(uchar(file[at + 1])) << 16) |
                              (uint32_t(uchar(file[at + 2])) << 8) | uint32_t(uchar(file[at + 3]));
        // A size below the header's own eight bytes ends the search; with a size of 0 the loop
        // would not advance.
        if (size < 8)
            return {};
        if (file.mid(at + 4, 4) == type)
            return file.mid(at + 8, size - 8);
        at += size;
    }
    // No such box: the result is empty, as it is for a box without payload, so callers check for
    // emptiness before comparing.
    return {};
}

TEST_F(ImageIOTest, HeicOrientationIsRewrittenWithoutTouchingTheCodedData)
{
    const QString path = dir.file("IMG_0001.HEIC");
    ASSERT_TRUE(HeifDecoder::encode(quadrantImage(64, 48), path, 0.8, 1));
    // The mdat box holds the coded picture, so equal payloads mean that it was not encoded again.
    const QByteArray mdat = topLevelBox(test::readAll(path), "mdat");
    ASSERT_FALSE(mdat.isEmpty());
    const QImage stored = ImageSource::open(path)->decodeAsStored();

    QString current = path;
    // Each copy starts from the previous result and not from the first file. The values are
    // absolute: after 6, asking for 3 must read back as 3, with the older rotation and mirror
    // replaced instead of added to. The order mixes turns with mirrored ones and passes through 1
    // halfway.
    for (int orientation : {6, 3, 2, 7, 1, 8, 5, 4}) {
        SCOPED_TRACE(orientation);
        LosslessCopyOptions options;
        options.orientation = orientation;
        const QString next = dir.file(QStringLiteral("turned%1.heic").arg(orientation));
        ASSERT_TRUE(copyImageSource(*ImageSource::open(current), next, options));
        const auto turned = ImageSource::open(next);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->typeIdentifier(), ImageType::heic);
        EXPECT_EQ(turned->properties()->orientation, orientation);
        EXPECT_EQ(turned->properties()->pixelWidth, 64);
        EXPECT_EQ(topLevelBox(test::readAll(next), "mdat"), mdat);
        EXPECT_EQ(turned->decodeAsStored(), stored);
        EXPECT_EQ(corners(turned->decodeThumbnail()), displayedCorners(orientation));
        current = next;
    }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST_F(ImageIOTest, DamagedHeicBoxesNeverCrashTheReaderOrTheRewrite)
{
    const QString path = dir.file("good.heic");
    ASSERT_TRUE(HeifDecoder::encode(quadrantImage(32, 24), path, 0.5, 6));
    const QByteArray good = test::readAll(path);
    // The position of the type text, so the range before it takes in the headers, the item tables
    // and the size field of mdat itself.
    const qsizetype metaEnd = good.indexOf("mdat");
    ASSERT_GT(metaEnd, 0);
    const QString damaged = dir.file("damaged.heic");
    LosslessCopyOptions options;
    options.orientation = 3;
    // Tries one damaged file. Being refused at opening or at copying is a valid outcome; a copy
    // that reports success, however, must open again and show orientation 3. An ASSERT failing in
    // here leaves just the lambda, so the loops carry on with the next variant.
    auto exercise = [&](const QByteArray &bytes) {
        test::writeAll(damaged, bytes);
        const auto source = ImageSource::open(damaged);
        if (!source)
            return;
        (void)source->properties();
        if (copyImageSource(*source, dir.file("out.heic"), options)) {
            const auto written = ImageSource::open(dir.file("out.heic"));
            ASSERT_TRUE(written);
            ASSERT_TRUE(written->properties());
            EXPECT_EQ(written->properties()->orientation, 3);
        }
    };
    // Every byte of the box headers and item tables set to extremes, one at a time.
    for (qsizetype at = 0; at < metaEnd; ++at) {
        for (const char value : {'\x00', '\xFF'}) {
            // A fresh copy of the intact file each time, so damage does not build up from one
            // round to the next.
            QByteArray bytes = good;
            bytes[at] = value;
            exercise(bytes);
        }
    }
    // Cuts the file at every seventh length, from empty to shortly after the start of mdat, so
    // boxes end in the middle of their headers and their contents.
    for (qsizetype length = 0; length < metaEnd + 16; length += 7)
        exercise(good.left(length));
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST_F(ImageIOTest, DecodesAndReadsMetadataFromManyThreadsAtOnce)
{
    QStringList paths;
    // Eight JPEG and eight HEIC files, so that both decoders are busy at the same time.
    for (int i = 0; i < 8; ++i) {
        const QString jpeg = dir.file(QStringLiteral("p%1.jpg").arg(i));
        ASSERT_TRUE(test::writeJpeg(jpeg, quadrantImage(120, 90)));
        test::setExifTags(jpeg, {{"Exif.Image.Orientation", "6"}});
        paths << jpeg;
        const QString heic = dir.file(QStringLiteral("p%1.heic").arg(i));
        ASSERT_TRUE(HeifDecoder::encode(quadrantImage(40, 30), heic, 0.5, 6));
        paths << heic;
    }
    // The work runs on Qt's global thread pool, and each call opens its own source. Results come
    // back as booleans and are checked on the test's thread after blockingMapped has waited for
    // the last one.
    const QList<bool> results = QtConcurrent::blockingMapped(paths, [](const QString &path) {
        const auto source = ImageSource::open(path);
        if (!source)
            return false;
        const auto properties = source->properties();
        XmpMetadata xmp = source->metadata();
        // Changes the copy in memory without writing it; the point is to have the XMP code run on
        // several threads at once.
        xmp.setValue("xmp:Rating", QStringLiteral("3"));
        const QImage image = source->decodeThumbnail(64);
        // Both formats are stored in landscape with orientation 6, so an upright result is taller
        // than wide: 120 × 90 bounded to 64 becomes 48 × 64.
        return properties && properties->orientation == 6 && !image.isNull() && image.height() > image.width();
    });
    EXPECT_EQ(results.count(true), paths.size());
}

}  // namespace
}  // namespace orvalis
