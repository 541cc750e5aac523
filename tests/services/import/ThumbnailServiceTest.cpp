/*
 * Exercises a thumbnail service against real files in a temporary library, checking which source
 * answers a request: the memory cache, the thumbnail file beside the media, or a fresh render. The
 * fixture turns a bare name into a record, a media path and a thumbnail path, so a test can plant
 * files, call the service and then inspect both the returned image and the disk. Deleting a file
 * or clearing the memory cache between calls leaves one source fewer, which shows where the next
 * answer came from. Steps inside a test build on the state left by earlier ones, so their order
 * matters.
 */
#include "testing/ImportFixtures.hpp"
#include "testing/MediaFixtures.hpp"

#include "models/ImageRecord.hpp"
#include "platform/ImageIO.hpp"
#include "platform/ImageType.hpp"
#include "services/import/ThumbnailService.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvalis;
using namespace orvalis::test;

namespace {

constexpr const char *kFolder = "data/imported/2024/05/17/";

class ThumbnailTest : public ::testing::Test {
protected:
    // The filename is relative and includes the folder; the service joins it to the library path
    // passed with each call.
    ImageRecord record(const QString &name) const
    {
        ImageRecord item;
        item.filename = QString::fromLatin1(kFolder) + name;
        return item;
    }
    // Creates the dated folder as a side effect, so a test can write to the returned path straight
    // away. thumbnail() only builds its path and relies on the folder being there already.
    QString media(const QString &name) const
    {
        QDir().mkpath(library.file(QString::fromLatin1(kFolder)));
        return library.file(QString::fromLatin1(kFolder) + name);
    }
    QString thumbnail(const QString &name) const
    {
        return library.file(QString::fromLatin1(kFolder) + QStringLiteral("thumbnail_") + name);
    }
    QImage load(const QString &name, int dimension)
    {
        return service.loadThumbnail(record(name), library.path(), dimension);
    }
    // Reads the dimensions through the image reader without loading the image into the service, so
    // checking a file cannot fill or refresh the memory cache.
    static QSize fileSize(const QString &path) { return QImageReader(path).size(); }

    // Members are destroyed in reverse order, so the service goes before the directory it works
    // on. GoogleTest builds a new fixture for each test, which gives every test an empty cache and
    // library.
    TempLibrary library;
    ThumbnailService service;
};

}  // namespace

TEST_F(ThumbnailTest, ReuseRulesOfMemoryAndFile)
{
    ASSERT_TRUE(writeJpeg(media("IMG.jpg"), quadrantImage(2000, 1000)));

    const QImage first = load("IMG.jpg", 120);
    // A request for 120 is rendered at 512 on the longer side: 2000 × 1000 becomes 512 × 256,
    // since 1000 * 512 / 2000 = 256.
    EXPECT_EQ(first.size(), QSize(512, 256));
    EXPECT_EQ(ImageType::detect(thumbnail("IMG.jpg")), ImageType::jpeg);
    EXPECT_EQ(fileSize(thumbnail("IMG.jpg")), QSize(512, 256));

    // A memory hit touches no file.
    ASSERT_TRUE(QFile::remove(thumbnail("IMG.jpg")));
    // Copies of a QImage share one cache key until modified, so equal keys prove that the same
    // pixels came back, where equal sizes would also fit a new decode.
    EXPECT_EQ(load("IMG.jpg", 120).cacheKey(), first.cacheKey());
    EXPECT_EQ(load("IMG.jpg", 512).cacheKey(), first.cacheKey());
    EXPECT_FALSE(QFileInfo::exists(thumbnail("IMG.jpg")));

    // 512 is too small for 800: rendered at 800, and the file replaced.
    EXPECT_EQ(load("IMG.jpg", 800).size(), QSize(800, 400));
    EXPECT_EQ(fileSize(thumbnail("IMG.jpg")), QSize(800, 400));

    // From 600 on a file serves every request.
    service.clearMemoryCache();
    // The file's longer side is 800, which is past 600, so it answers a request for 1024 and is
    // neither enlarged nor rendered again.
    EXPECT_EQ(load("IMG.jpg", 1024).size(), QSize(800, 400));
    EXPECT_EQ(fileSize(thumbnail("IMG.jpg")), QSize(800, 400));

    // A 300-pixel file is rendered again at 512.
    service.clearMemoryCache();
    // Planting the file after the cache was cleared makes the service judge it by its own size:
    // 300 is below the 512 that a request for 120 is raised to.
    ASSERT_TRUE(writeJpeg(thumbnail("IMG.jpg"), quadrantImage(300, 150)));
    EXPECT_EQ(load("IMG.jpg", 120).size(), QSize(512, 256));
    EXPECT_EQ(fileSize(thumbnail("IMG.jpg")), QSize(512, 256));

    // regenerate renders afresh, also without a file.
    ASSERT_TRUE(QFile::remove(thumbnail("IMG.jpg")));
    EXPECT_EQ(service.regenerateThumbnail(record("IMG.jpg"), library.path(), 512).size(), QSize(512, 256));
    EXPECT_TRUE(QFileInfo::exists(thumbnail("IMG.jpg")));

    const QImage async = service.loadThumbnailAsync(record("IMG.jpg"), library.path(), 512).result();
    EXPECT_EQ(async.size(), QSize(512, 256));
}

TEST_F(ThumbnailTest, NamesOrientationAndMissingFiles)
{
    // Small media keep their own size, and the name keeps the extension over JPEG data.
    ASSERT_TRUE(quadrantImage(300, 200).save(media("scan.PNG"), "png"));
    // The longer side is 300, below the requested 512, and the image is not scaled up.
    EXPECT_EQ(load("scan.PNG", 512).size(), QSize(300, 200));
    EXPECT_EQ(ImageType::detect(thumbnail("scan.PNG")), ImageType::jpeg);

    // Upright pixels: a quarter turn clockwise.
    ASSERT_TRUE(writeJpeg(media("turned.jpg"), quadrantImage(200, 100)));
    setExifTags(media("turned.jpg"), {{"Exif.Image.Orientation", "6"}});
    const QImage turned = load("turned.jpg", 512);
    ASSERT_EQ(turned.size(), QSize(100, 200));
    // The size alone would also fit a turn the other way; the corner colours tell the two apart.
    EXPECT_EQ(corners(turned), (std::vector<QString>{"blue", "red", "white", "green"}));
    const auto stored = ImageSource::open(thumbnail("turned.jpg"));
    ASSERT_TRUE(stored);
    // The pixels are already turned, so the stored file must carry no orientation or the neutral
    // value 1. A leftover 6 would make a viewer turn the picture a second time.
    EXPECT_EQ(stored->properties()->orientation.value_or(1), 1);

    // Without the media file only a large enough thumbnail file serves.
    ASSERT_TRUE(writeJpeg(thumbnail("gone.jpg"), quadrantImage(640, 480)));
    EXPECT_EQ(load("gone.jpg", 800).size(), QSize(640, 480));
    ASSERT_TRUE(writeJpeg(thumbnail("small.jpg"), quadrantImage(320, 240)));
    // The request for 120 still needs 512, and 320 falls short. With no media file to render from,
    // the result is null, not the small image.
    EXPECT_TRUE(load("small.jpg", 120).isNull());

    // Damaged media, and names that leave the data directory, give nothing.
    writeAll(media("broken.jpg"), QByteArray("no image"));
    EXPECT_TRUE(load("broken.jpg", 512).isNull());
    // Both the image and a thumbnail large enough to serve exist one level above the data
    // directory, so a null result comes from the refused name and not from a missing file. The
    // loop tries a relative climb and an absolute path.
    ASSERT_TRUE(writeJpeg(library.file(QStringLiteral("outside.jpg")), quadrantImage(640, 480)));
    ASSERT_TRUE(writeJpeg(library.file(QStringLiteral("thumbnail_outside.jpg")), quadrantImage(640, 480)));
    ImageRecord outside;
    for (const QString &name : {QStringLiteral("../outside.jpg"), library.file(QStringLiteral("outside.jpg"))}) {
        outside.filename = name;
        EXPECT_TRUE(service.loadThumbnail(outside, library.file(QStringLiteral("data")), 512).isNull());
    }
}

// The stored thumbnail, whatever its size, and never one rendered from the media file.
TEST_F(ThumbnailTest, StoredThumbnailIsNeverRendered)
{
    ASSERT_TRUE(writeJpeg(media("big.jpg"), quadrantImage(2000, 1000)));
    // The media file is present and readable, yet the lookup neither renders it nor leaves a
    // thumbnail file behind.
    EXPECT_TRUE(service.storedThumbnail(record("big.jpg"), library.path()).isNull());
    EXPECT_FALSE(QFileInfo::exists(thumbnail("big.jpg")));
    ASSERT_TRUE(writeJpeg(thumbnail("big.jpg"), quadrantImage(120, 60)));
    EXPECT_EQ(service.storedThumbnail(record("big.jpg"), library.path()).size(), QSize(120, 60));
    // Once rendered, the kept one serves.
    ASSERT_TRUE(writeJpeg(media("other.jpg"), quadrantImage(2000, 1000)));
    ASSERT_EQ(load("other.jpg", 512).size(), QSize(512, 256));
    // With the file gone, only the image that load() left in memory can answer.
    QFile::remove(thumbnail("other.jpg"));
    EXPECT_EQ(service.storedThumbnail(record("other.jpg"), library.path()).size(), QSize(512, 256));
    // A link in the thumbnail's place is not read through.
    ASSERT_TRUE(writeJpeg(library.file(QStringLiteral("elsewhere.jpg")), quadrantImage(64, 32)));
    ASSERT_TRUE(QFile::link(library.file(QStringLiteral("elsewhere.jpg")), thumbnail("linked.jpg")));
    EXPECT_TRUE(service.storedThumbnail(record("linked.jpg"), library.path()).isNull());
}

TEST_F(ThumbnailTest, VideoPostersAreServedAndRegeneratedFromTheVideo)
{
    ASSERT_TRUE(writeClip(media("clip.mp4"), 64, 48, 2.0));
    // Loading does not take a poster from a video by itself; that happens in the regenerate call
    // below.
    EXPECT_TRUE(load("clip.mp4", 512).isNull());

    // Regeneration takes a new poster from the video; a small one still serves the item.
    const QImage poster = service.regenerateThumbnail(record("clip.mp4"), library.path(), 512);
    EXPECT_EQ(poster.size(), QSize(64, 48));
    EXPECT_EQ(ImageType::detect(thumbnail("clip.mp4")), ImageType::jpeg);
    service.clearMemoryCache();
    // The cache was cleared, so this reads the 64 × 48 file. For a still image that size would be
    // too small for a request of 800.
    EXPECT_EQ(load("clip.mp4", 800).size(), QSize(64, 48));

    // A large poster serves like any thumbnail; one whose video cannot be read is kept.
    writeAll(media("broken.mov"), QByteArray(2048, 'x'));
    ASSERT_TRUE(writeJpeg(thumbnail("broken.mov"), quadrantImage(800, 450)));
    EXPECT_EQ(load("broken.mov", 800).size(), QSize(800, 450));
    EXPECT_EQ(service.regenerateThumbnail(record("broken.mov"), library.path(), 800).size(), QSize(800, 450));
}

TEST_F(ThumbnailTest, WritesNeverShowAPartialFile)
{
    ASSERT_TRUE(writeJpeg(media("IMG.jpg"), quadrantImage(3000, 2000)));
    ASSERT_FALSE(load("IMG.jpg", 1024).isNull());

    // A reader that opened the old file keeps reading it whole.
    QFile old(thumbnail("IMG.jpg"));
    // Opened before any writer starts and read only after they finish, so the handle must still
    // deliver the old content although the path has been replaced many times.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = readAll(thumbnail("IMG.jpg"));

    std::atomic<bool> done = false;
    std::atomic<int> partial = 0;
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        while (!done) {
            QFile file(thumbnail("IMG.jpg"));
            // A failed open is skipped and not counted as partial, which is why the test also
            // requires at least one completed read.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QImage image;
            // 3000 × 2000 at 1024 gives a height of 682.67, rounded to 683. A truncated file would
            // fail to decode or show another size.
            if (!image.loadFromData(file.readAll(), "jpeg") || image.size() != QSize(1024, 683))
                ++partial;
            ++reads;
        }
    });
    // Three writers regenerate the same thumbnail six times each while the reader polls. Keep
    // ASSERT macros out of the stretch up to the last join: they return early, and destroying a
    // joinable std::thread terminates the program.
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 6; ++i)
                service.regenerateThumbnail(record("IMG.jpg"), library.path(), 1024);
        });
    }
    for (auto &writer : writers)
        writer.join();
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(old.readAll(), before);
    // Nothing but the media file and its thumbnail may remain, so temporary files of the 18 writes
    // must be gone.
    EXPECT_EQ(otherEntries(library.file(QString::fromLatin1(kFolder)),
                           {QStringLiteral("IMG.jpg"), QStringLiteral("thumbnail_IMG.jpg")}),
              QStringList());
}

TEST_F(ThumbnailTest, CacheDropsTheLeastRecentlyUsed)
{
    const QStringList names{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (const QString &name : names)
        ASSERT_TRUE(writeJpeg(media(name), quadrantImage(1024, 512)));
    // Removes both the media and the thumbnail file, so afterwards only the memory cache can
    // return an image for that name.
    const auto forgetFiles = [&](const QString &name) {
        QFile::remove(media(name));
        QFile::remove(thumbnail(name));
    };

    service.setCacheLimitsForTesting(3, ThumbnailService::cacheCostLimit);
    for (const QString &name : names.first(3))
        ASSERT_FALSE(load(name, 512).isNull());
    ASSERT_FALSE(load("a.jpg", 512).isNull());  // a is now the most recent
    ASSERT_FALSE(load("d.jpg", 512).isNull());
    EXPECT_EQ(service.cachedCountForTesting(), 3);
    for (const QString &name : names)
        forgetFiles(name);
    // The order of use before d was b, c, a, so adding d to a cache of three drops b. This failed
    // load must not push out another entry, as the next three lines still expect hits.
    EXPECT_TRUE(load("b.jpg", 512).isNull());
    EXPECT_FALSE(load("a.jpg", 512).isNull());
    EXPECT_FALSE(load("c.jpg", 512).isNull());
    EXPECT_FALSE(load("d.jpg", 512).isNull());

    // The cost limit: two 512 × 256 images of four bytes a pixel.
    service.clearMemoryCache();
    EXPECT_EQ(service.cachedCostForTesting(), 0);
    const int64_t one = 512 * 256 * 4;
    // The count limit of 100 is out of reach for four images, so the cost limit decides: each
    // takes 524288 bytes and two fit exactly.
    service.setCacheLimitsForTesting(100, 2 * one);
    for (const QString &name : names) {
        ASSERT_TRUE(writeJpeg(media(name), quadrantImage(1024, 512)));
        ASSERT_FALSE(load(name, 512).isNull());
    }
    EXPECT_EQ(service.cachedCountForTesting(), 2);
    EXPECT_EQ(service.cachedCostForTesting(), 2 * one);
}

TEST_F(ThumbnailTest, ReplaceKeepsTheOldThumbnailWhenTheOriginalFails)
{
    ASSERT_TRUE(writeJpeg(media("IMG.jpg"), quadrantImage(2000, 1000)));
    ASSERT_FALSE(load("IMG.jpg", 512).isNull());
    EXPECT_TRUE(service.replaceThumbnail(record("IMG.jpg"), library.path(), 1024));
    EXPECT_EQ(fileSize(thumbnail("IMG.jpg")), QSize(1024, 512));
    EXPECT_EQ(load("IMG.jpg", 1024).size(), QSize(1024, 512)) << "the cache holds the new image";

    // Unreadable, missing and damaged originals, and a folder in the thumbnail's place: the
    // thumbnail on disk and in the cache stays.
    const QByteArray before = readAll(thumbnail("IMG.jpg"));
    QFile::setPermissions(media("IMG.jpg"), QFileDevice::Permissions());
    // Some accounts, such as root, can open a file without any permission bits, so the expectation
    // applies only where the open really fails.
    const bool unreadable = !QFile(media("IMG.jpg")).open(QIODevice::ReadOnly);
    if (unreadable) {
        EXPECT_FALSE(service.replaceThumbnail(record("IMG.jpg"), library.path(), 800));
    }
    // Write access has to come back before the next step can overwrite the original with damaged
    // data.
    QFile::setPermissions(media("IMG.jpg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeAll(media("IMG.jpg"), QByteArray("no image"));
    // The failing calls ask for 800 while the kept thumbnail is 1024 × 512, so a replacement that
    // slipped through would show in the bytes and in the size.
    EXPECT_FALSE(service.replaceThumbnail(record("IMG.jpg"), library.path(), 800));
    ASSERT_TRUE(QFile::remove(media("IMG.jpg")));
    EXPECT_FALSE(service.replaceThumbnail(record("IMG.jpg"), library.path(), 800));
    EXPECT_EQ(readAll(thumbnail("IMG.jpg")), before);
    EXPECT_EQ(load("IMG.jpg", 1024).size(), QSize(1024, 512));

    // The original is readable here, so the failure comes from the directory occupying the target
    // path, and that directory must survive.
    ASSERT_TRUE(writeJpeg(media("dir.jpg"), quadrantImage(100, 50)));
    ASSERT_TRUE(QDir().mkpath(thumbnail("dir.jpg")));
    EXPECT_FALSE(service.replaceThumbnail(record("dir.jpg"), library.path(), 512));
    EXPECT_TRUE(QFileInfo(thumbnail("dir.jpg")).isDir());
}
