/*
 * Exercises turning image files in quarter steps through the shared ImageRotationService. For
 * JPEG, TIFF and HEIC the turn changes only the orientation tag, while PNG files are redrawn with
 * their old orientation worked into the pixels. Tests compare what is displayed before and after,
 * the reported Result, and the stored data. Failure tests expect a RotationError of the right kind
 * and an unchanged file. The orientation arithmetic is tested first and without files, and the
 * file tests then use it to compute their expected values.
 */
#include "testing/MediaFixtures.hpp"

#include "platform/HeifDecoder.hpp"
#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "services/metadata/FileRewriteLocks.hpp"
#include "services/metadata/ImageRotationService.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

using Service = ImageRotationService;

// Shared setup for the file tests, with a temporary folder per test. Two helpers are static
// because they work on a given path and need no fixture state.
class ImageRotationFileTest : public ::testing::Test {
protected:
    // Orientation 0 stands for a file without any orientation or artist tag; values 1 to 8 are
    // written into the EXIF data. The sizes are not square, so that a swap of width and height can
    // be seen.
    QString jpeg(const QString &name, int orientation, int width = 64, int height = 48)
    {
        const QString path = dir.file(name);
        EXPECT_TRUE(test::writeJpeg(path, test::quadrantImage(width, height)));
        if (orientation != 0)
            test::setExifTags(path,
                              {{"Exif.Image.Orientation", std::to_string(orientation)}, {"Exif.Image.Artist", "Anna"}});
        return path;
    }

    // The thumbnail is decoded with the orientation applied, which is how a viewer shows the file.
    // Use decodeAsStored when the raw pixel layout matters.
    static QImage displayed(const QString &path) { return ImageSource::open(path)->decodeThumbnail(); }

    // Expects the rotation error, and the file unchanged byte for byte.
    static void expectFailure(const QString &path, int quarters, RotationError::Kind kind, const QString &text)
    {
        // Read before the call, so that an error thrown after a partial write is caught by the
        // last comparison.
        const QByteArray before = test::readAll(path);
        try {
            Service::shared().rotate(path, quarters);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const RotationError &error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(error.errorDescription(), text);
        }
        EXPECT_EQ(test::readAll(path), before);
    }

    test::TempLibrary dir;
};

TEST(ImageRotationOrientation, TransitionsFormTwoCyclesAndFollowTheTurns)
{
    // Indexed by the current orientation; entry 0 is a filler. Following the entries gives 1, 6,
    // 3, 8 and back to 1 for plain images, and 2, 7, 4, 5 and back to 2 for mirrored ones.
    const int next[9] = {0, 6, 7, 8, 5, 2, 3, 4, 1};
    for (int start = 1; start <= 8; ++start) {
        EXPECT_EQ(Service::clockwiseTransition(start), next[start]);
        EXPECT_EQ(Service::orientation(start, 1), next[start]);
        EXPECT_EQ(Service::orientation(start, 2), next[next[start]]);
        // One turn to the left equals three to the right, so negative counts have to be brought
        // into the range 0 to 3 before stepping.
        EXPECT_EQ(Service::orientation(start, -1), Service::orientation(start, 3));
        EXPECT_EQ(Service::orientation(start, 4), start);
        EXPECT_EQ(Service::orientation(start, 0), start);
        // A turn keeps a mirrored orientation mirrored.
        const auto mirrored = [](int o) { return o == 2 || o == 4 || o == 5 || o == 7; };
        EXPECT_EQ(mirrored(Service::orientation(start, 1)), mirrored(start));
    }
    // Values outside 1 to 8 count as 1. One turn then gives 6, and even zero turns return a valid
    // 1 and not the bad input.
    EXPECT_EQ(Service::orientation(0, 1), 6);
    EXPECT_EQ(Service::orientation(9, 1), 6);
    EXPECT_EQ(Service::orientation(-3, 0), 1);
    for (int o = 1; o <= 8; ++o)
        EXPECT_EQ(Service::orientationSwapsDimensions(o), o >= 5) << o;
    // Odd counts swap the sides. In C++ -1 % 2 is -1, so a test for a remainder of exactly 1 would
    // miss turns to the left.
    EXPECT_TRUE(Service::swapsDimensions(-1));
    EXPECT_FALSE(Service::swapsDimensions(-2));
    EXPECT_TRUE(Service::swapsDimensions(3));
    // Types in this list are turned by their tag alone; the types in the next loop, including an
    // empty one, are not. DNG belongs to the second group and is refused when rotated, not
    // redrawn.
    for (const QString &type : {ImageType::jpeg, ImageType::tiff, ImageType::heic, QStringLiteral("public.heif")})
        EXPECT_TRUE(Service::supportsOrientationMetadata(type)) << type.toStdString();
    for (const QString &type : {ImageType::png, ImageType::webp, ImageType::dng, QString()})
        EXPECT_FALSE(Service::supportsOrientationMetadata(type)) << type.toStdString();
}

TEST_F(ImageRotationFileTest, JpegTurnsLosslesslyFromEveryOrientation)
{
    for (int start = 1; start <= 8; ++start) {
        // Three turns and minus one must end alike, so the last value checks that the service
        // normalizes the count for real files too.
        for (int quarters : {1, 2, 3, -1}) {
            SCOPED_TRACE(testing::Message() << "orientation " << start << ", quarters " << quarters);
            const QString path = jpeg(QStringLiteral("o%1_%2.jpg").arg(start).arg(quarters), start, 80, 40);
            const QByteArray before = test::readAll(path);
            const QImage shownBefore = displayed(path);

            const Service::Result result = Service::shared().rotate(path, quarters);
            const int expected = Service::orientation(start, quarters);
            const auto properties = ImageSource::open(path)->properties();
            EXPECT_EQ(properties->orientation, expected);
            EXPECT_EQ(properties->tiff->artist, QStringLiteral("Anna"));
            // The compressed picture is unchanged byte for byte, so repeated turns cost no
            // quality.
            EXPECT_EQ(test::jpegScanData(test::readAll(path)), test::jpegScanData(before));
            const bool swapped = expected >= 5;
            // The result holds the displayed size, not the stored one. From orientation 1 one turn
            // gives 6 and 40 by 80; from 6 it gives 3 and 80 by 40 again. The final true marks a
            // turn done by the tag alone.
            EXPECT_EQ(result, (Service::Result{swapped ? 40 : 80, swapped ? 80 : 40, true}));
            // What is shown now is what was shown before, turned clockwise.
            EXPECT_EQ(test::corners(displayed(path)), test::corners(Service::rotatedImage(shownBefore, quarters)));
        }
    }
    EXPECT_EQ(test::otherEntries(dir.path(), QDir(dir.path()).entryList(QDir::Files)), QStringList());
}

TEST_F(ImageRotationFileTest, ZeroTurnsWriteNothingAndReportTheDisplayedSize)
{
    // No tag is written here. The divisions give 80 by 60, the same stored size as the second
    // file, so the two results below differ only through the orientation.
    const QString upright = jpeg(QStringLiteral("upright.jpg"), 0, 4000 / 50, 3000 / 50);
    const QString sideways = jpeg(QStringLiteral("sideways.jpg"), 6, 80, 60);
    // Four turns in either direction are a full circle and must be treated like zero, without
    // rewriting the file.
    for (int quarters : {0, 4, -4}) {
        const QByteArray before = test::readAll(sideways);
        EXPECT_EQ(Service::shared().rotate(sideways, quarters), (Service::Result{60, 80, true}));
        EXPECT_EQ(Service::shared().rotate(upright, quarters), (Service::Result{80, 60, true}));
        EXPECT_EQ(test::readAll(sideways), before);
    }
    // No orientation tag counts as 1.
    EXPECT_EQ(Service::shared().rotate(upright, 1), (Service::Result{60, 80, true}));
    EXPECT_EQ(ImageSource::open(upright)->properties()->orientation, 6);
}

TEST_F(ImageRotationFileTest, TiffAndHeicTurnLosslessly)
{
    const QString tiff = dir.file("scan.tif");
    ASSERT_TRUE(QImageWriter(tiff, "tiff").write(test::quadrantImage(64, 48)));
    const QImage stored = ImageSource::open(tiff)->decodeAsStored();
    // The file has no orientation set, so it counts as upright: 64 by 48 is reported as 48 by 64
    // while the stored pixels stay.
    EXPECT_EQ(Service::shared().rotate(tiff, 1), (Service::Result{48, 64, true}));
    const auto turned = ImageSource::open(tiff);
    EXPECT_EQ(turned->typeIdentifier(), ImageType::tiff);
    EXPECT_EQ(turned->properties()->orientation, 6);
    EXPECT_EQ(turned->decodeAsStored(), stored);

    const QString heic = dir.file("IMG_1.heic");
    // Encoded with orientation 6, so the 64 by 48 picture is displayed as 48 by 64. One more turn
    // leads to 3 and a displayed size of 64 by 48.
    ASSERT_TRUE(HeifDecoder::encode(test::quadrantImage(64, 48), heic, 0.8, 6));
    const QImage shownBefore = displayed(heic);
    EXPECT_EQ(Service::shared().rotate(heic, 1), (Service::Result{64, 48, true}));
    EXPECT_EQ(ImageSource::open(heic)->properties()->orientation, 3);
    EXPECT_EQ(test::corners(displayed(heic)), test::corners(Service::rotatedImage(shownBefore, 1)));
}

TEST_F(ImageRotationFileTest, OtherTypesAreRedrawnWithTheirOrientationCombined)
{
    const QString png = dir.file("plain.png");
    ASSERT_TRUE(QImageWriter(png, "png").write(test::quadrantImage(64, 48)));
    // False in the result tells the caller that the pixels were drawn anew and not just marked.
    EXPECT_EQ(Service::shared().rotate(png, 1), (Service::Result{48, 64, false}));
    auto source = ImageSource::open(png);
    EXPECT_EQ(source->typeIdentifier(), ImageType::png);
    // A missing orientation and an explicit 1 are equally right after a redraw.
    EXPECT_EQ(source->properties()->orientation.value_or(1), 1);
    EXPECT_EQ(test::corners(source->decodeAsStored()),
              test::corners(Service::rotatedImage(test::quadrantImage(64, 48), 1)));

    // A PNG marked with orientation 6 displays turned once; one more turn makes it upside down.
    for (int start : {2, 6, 7}) {
        // The values cover mirrored without a side swap (2), turned (6) and both together (7).
        // With 6 the stored 64 by 48 is displayed as 48 by 64, and the redrawn file is 64 by 48
        // again.
        SCOPED_TRACE(start);
        const QString marked = dir.file(QStringLiteral("marked%1.png").arg(start));
        ASSERT_TRUE(QImageWriter(marked, "png").write(test::quadrantImage(64, 48)));
        test::setExifTags(marked, {{"Exif.Image.Orientation", std::to_string(start)}});
        const QImage shownBefore = displayed(marked);
        const Service::Result result = Service::shared().rotate(marked, 1);
        const auto written = ImageSource::open(marked);
        // The old orientation is now part of the pixels. If the tag stayed at 6, viewers would
        // turn the picture a second time.
        EXPECT_EQ(written->properties()->orientation.value_or(1), 1);
        const QImage stored = written->decodeAsStored();
        EXPECT_EQ(result, (Service::Result{stored.width(), stored.height(), false}));
        EXPECT_EQ(stored.size(), Service::rotatedImage(shownBefore, 1).size());
        EXPECT_EQ(test::corners(stored), test::corners(Service::rotatedImage(shownBefore, 1)));
    }
}

TEST_F(ImageRotationFileTest, UnreadableAndRawFilesStayUntouched)
{
    const QString garbage = dir.file("broken.jpg");
    test::writeAll(garbage, QByteArray("no image"));
    expectFailure(garbage, 1, RotationError::Kind::cannotReadImage, QStringLiteral("Bild nicht lesbar: broken.jpg"));
    // A missing file is reported like an unreadable one, and the next check makes sure that the
    // attempt did not create it.
    expectFailure(dir.file("gone.jpg"), 1, RotationError::Kind::cannotReadImage,
                  QStringLiteral("Bild nicht lesbar: gone.jpg"));
    EXPECT_FALSE(QFile::exists(dir.file("gone.jpg")));

    // Raw files are never rewritten, whether as TIFF containers or DNG.
    const QString nef = dir.file("DSC_1.NEF");
    // The content is a plain TIFF that could be turned by its tag, so here the name alone has to
    // stop the rewrite. The file is readable, hence cannotWriteImage and not cannotReadImage.
    ASSERT_TRUE(QImageWriter(nef, "tiff").write(test::quadrantImage(32, 24)));
    expectFailure(nef, 1, RotationError::Kind::cannotWriteImage, QStringLiteral("Bild nicht schreibbar: DSC_1.NEF"));
    const QString dng = dir.file("IMG_2.dng");
    test::writeAll(dng, test::minimalDng(16, 8, 1));
    expectFailure(dng, 3, RotationError::Kind::cannotWriteImage, QStringLiteral("Bild nicht schreibbar: IMG_2.dng"));
    EXPECT_EQ(test::otherEntries(dir.path(), {"broken.jpg", "DSC_1.NEF", "IMG_2.dng"}), QStringList());
}

TEST_F(ImageRotationFileTest, ReadOnlyFilesAndFoldersStayUntouched)
{
    if (!test::permissionsApply())
        GTEST_SKIP() << "read-only files and folders do not stop the superuser";
    const QString locked = jpeg(QStringLiteral("locked.jpg"), 1);
    QFile::setPermissions(locked, QFile::ReadOwner);
    expectFailure(locked, 1, RotationError::Kind::cannotWriteImage,
                  QStringLiteral("Bild nicht schreibbar: locked.jpg"));
    const QString folder = dir.file("readonly");
    QDir().mkpath(folder);
    // The JPEG takes the tag path and the PNG the redraw path. Both need to create a new file in
    // the folder, so both must fail with the same kind of error.
    for (const char *name : {"a.jpg", "b.png"}) {
        const QString path = folder + "/" + name;
        ASSERT_TRUE(QImageWriter(path).write(test::quadrantImage(32, 24)));
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    expectFailure(folder + "/a.jpg", 1, RotationError::Kind::cannotWriteImage,
                  QStringLiteral("Bild nicht schreibbar: a.jpg"));
    expectFailure(folder + "/b.png", 1, RotationError::Kind::cannotWriteImage,
                  QStringLiteral("Bild nicht schreibbar: b.png"));
    // Restores the right to delete the files inside, which cleaning up the temporary folder
    // depends on.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
}  // namespace orvalis
