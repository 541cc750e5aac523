/*
 * Writes small clips into a temporary library and reads them back through VideoFrames::read,
 * checking display size, poster frame and creation time. The clips have known colours, so a single
 * pixel tells which moment or which half of the picture the poster shows. Two tests also pass
 * their clips to ImportReading::readVideo, which turns a video and its file date into import
 * metadata.
 */
#include "testing/ImportFixtures.hpp"

#include "platform/VideoFrames.hpp"
#include "services/import/ImportMetadata.hpp"
#include "testing/TempLibrary.hpp"

#include <gtest/gtest.h>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Whether the pixel is closer to red than to blue.
bool reddish(QRgb pixel) { return qRed(pixel) > qBlue(pixel) + 80; }
// With a margin of 80 small colour shifts do not matter, and a grey or black pixel is neither
// reddish nor bluish.
bool bluish(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 80; }

}  // namespace

TEST(VideoFrames, PosterAtOneSecondElseTheFirstFrame)
{
    TempLibrary library;
    const QString longClip = library.file(QStringLiteral("long.mp4"));
    const QString shortClip = library.file(QStringLiteral("short.m4v"));
    ASSERT_TRUE(writeClip(longClip, 64, 48, 2.0));
    ASSERT_TRUE(writeClip(shortClip, 64, 48, 0.5));

    // The clip is blue at 1 s and red in its first frame, so a bluish poster cannot have come from
    // the start.
    const auto reading = VideoFrames::read(longClip);
    ASSERT_EQ(reading.displaySize, QSize(64, 48));
    ASSERT_EQ(reading.poster.size(), QSize(64, 48));
    EXPECT_TRUE(bluish(reading.poster.pixel(32, 24)));

    // Too short for 1 s: the first frame.
    const auto early = VideoFrames::read(shortClip);
    ASSERT_EQ(early.poster.size(), QSize(64, 48));
    EXPECT_TRUE(reddish(early.poster.pixel(32, 24)));

    // With false as second argument no poster is made; the creation time is still read, as the
    // last test relies on.
    EXPECT_TRUE(VideoFrames::read(longClip, false).poster.isNull());
}

TEST(VideoFrames, DisplayMatrixTurnsSizeAndPoster)
{
    TempLibrary library;
    const QString path = library.file(QStringLiteral("portrait.mov"));
    // The stored picture is 64 x 32, red on the left and blue on the right. Size and pixels must
    // both follow the display matrix, here to 32 x 64.
    ASSERT_TRUE(writeHalvesClip(path, 64, 32, 90));
    const auto reading = VideoFrames::read(path);
    EXPECT_EQ(reading.displaySize, QSize(32, 64));
    ASSERT_EQ(reading.poster.size(), QSize(32, 64));
    // A quarter turn against the clock, as ffmpeg itself shows the clip: the left (red) half
    // ends at the bottom.
    EXPECT_TRUE(bluish(reading.poster.pixel(16, 8)));
    EXPECT_TRUE(reddish(reading.poster.pixel(16, 56)));

    const QString upsideDown = library.file(QStringLiteral("upside.mov"));
    ASSERT_TRUE(writeHalvesClip(upsideDown, 64, 32, 180));
    const auto turned = VideoFrames::read(upsideDown);
    EXPECT_EQ(turned.displaySize, QSize(64, 32));
    ASSERT_EQ(turned.poster.size(), QSize(64, 32));
    // Half a turn keeps 64 x 32 but swaps the sides: blue at x = 8, red at x = 56.
    EXPECT_TRUE(bluish(turned.poster.pixel(8, 16)));
    EXPECT_TRUE(reddish(turned.poster.pixel(56, 16)));
}

TEST(VideoFrames, LargeFramesAreBoundedAndAudioHasNone)
{
    TempLibrary library;
    const QString large = library.file(QStringLiteral("large.mp4"));
    ASSERT_TRUE(writeClip(large, 2560, 1440, 1.2));
    const auto reading = VideoFrames::read(large);
    EXPECT_EQ(reading.displaySize, QSize(2560, 1440));
    // The poster is scaled by 0.75, while the display size keeps the clip's full 2560 x 1440.
    EXPECT_EQ(reading.poster.size(), QSize(1920, 1080));

    const QString audio = library.file(QStringLiteral("tone.mp4"));
    ASSERT_TRUE(writeAudioOnly(audio));
    const auto none = VideoFrames::read(audio);
    EXPECT_FALSE(none.displaySize);
    EXPECT_TRUE(none.poster.isNull());

    const QString broken = library.file(QStringLiteral("broken.mov"));
    writeAll(broken, QByteArray(4096, 'x'));
    EXPECT_FALSE(VideoFrames::read(broken).displaySize);

    // The import's reading of a video: colour, no position, the file date.
    const QDateTime date(QDate(2019, 7, 1), QTime(12, 0));
    const ImportMetadata metadata = ImportReading::readVideo(large, date);
    EXPECT_EQ(metadata.width, 2560);
    EXPECT_TRUE(metadata.colored);
    EXPECT_EQ(metadata.date, QStringLiteral("2019-07-01 12:00:00"));
    EXPECT_FALSE(metadata.latitude);
    EXPECT_EQ(metadata.workingImage.size(), QSize(1920, 1080));
}

// A clip is dated by when its container says it was filmed, else by the file's date.
TEST(VideoFrames, ImportDatesAClipByItsCreationTime)
{
    TempLibrary library;
    const QString plain = library.file(QStringLiteral("plain.mp4"));
    const QString dated = library.file(QStringLiteral("dated.mp4"));
    ASSERT_TRUE(writeClip(plain, 32, 32, 0.5));
    ASSERT_TRUE(copyWithCreationTime(plain, dated, QStringLiteral("2021-03-04T05:06:07.000000Z")));

    const QDateTime filmed(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    EXPECT_EQ(VideoFrames::read(dated, false).creationTime, filmed);
    EXPECT_FALSE(VideoFrames::read(plain, false).creationTime);

    const QDateTime fileDate(QDate(2026, 1, 2), QTime(12, 0));
    // The expected text comes from the import's own formatter, so the test need not know in which
    // time zone it is written.
    EXPECT_EQ(ImportReading::readVideo(dated, fileDate).date, ImportReading::databaseDateString(filmed));
    EXPECT_EQ(ImportReading::readVideo(plain, fileDate).date, QStringLiteral("2026-01-02 12:00:00"));
}
