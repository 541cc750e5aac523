/*
 * Checks that rewrites of one file run one after the other, whichever path names it, while
 * different files do not block each other. The first test drives a FileRewriteLocks object
 * directly from eight threads. The second runs a rotation and a metadata write on the same JPEG at
 * the same moment and expects both changes in the result. After both tests the count of active
 * locks must be back at zero.
 */
#include "testing/MediaFixtures.hpp"

#include "platform/ImageIO.hpp"
#include "services/metadata/ExifWriterService.hpp"
#include "services/metadata/FileRewriteLocks.hpp"
#include "services/metadata/ImageRotationService.hpp"
#include "testing/TempLibrary.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvalis {
namespace {

TEST(FileRewriteLocks, OneFileIsHeldByOneRewriteAtATime)
{
    test::TempLibrary dir;
    const QString file = dir.file("IMG_1.jpg");
    test::writeAll(file, "x");
    const QString link = dir.file("link.jpg");
    ASSERT_TRUE(QFile::link(file, link));
    // One file must have one key, or two rewrites could hold different locks for it. Links are
    // resolved and ".." is removed, even where a folder or the file itself does not exist.
    EXPECT_EQ(FileRewriteLocks::keyFor(link), FileRewriteLocks::keyFor(file));
    EXPECT_EQ(FileRewriteLocks::keyFor(dir.path() + "/sub/../IMG_1.jpg"), FileRewriteLocks::keyFor(file));
    EXPECT_EQ(FileRewriteLocks::keyFor(dir.path() + "/missing/../gone.jpg"), dir.file("gone.jpg"));

    FileRewriteLocks locks;
    // The first counts the threads that hold the lock, the second the times a thread entered while
    // another was still inside. They are atomic so that the counting stays valid even if the lock
    // fails.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // Odd threads lock through the link and even ones through the file, so the test
                // passes only if both paths lead to the same lock.
                const auto guard = locks.lock(i % 2 ? link : file);
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                // Holding the lock for a moment gives the other threads time to run into it;
                // without the pause an overlap could go unnoticed.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
            }
        });
    }
    // Another file is not held up by them.
    {
        const auto other = locks.lock(dir.file("other.jpg"));
        EXPECT_EQ(other.path(), dir.file("other.jpg"));
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Locks are dropped once nobody holds or awaits them, so the table does not grow with the
    // number of files handled.
    EXPECT_EQ(locks.activeCountForTesting(), 0u);
}

TEST(FileRewriteLocks, ConcurrentRotationAndMetadataWriteKeepBothChanges)
{
    test::TempLibrary dir;
    ImageRecord record;
    record.title = QStringLiteral("Beide Änderungen");
    record.rating = 5;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const QString path = dir.file(QStringLiteral("IMG_%1.jpg").arg(round));
        ASSERT_TRUE(test::writeJpeg(path, test::quadrantImage(400, 300)));
        // Both threads spin on this flag and start together, which makes a collision likely.
        // Twelve rounds raise the chance further.
        std::atomic<bool> go{false};
        std::thread rotation([&] {
            while (!go) {
            }
            ImageRotationService::shared().rotate(path, 1);
        });
        std::thread writer([&] {
            while (!go) {
            }
            ExifWriterService::shared().writeMetadata(path, record);
        });
        go = true;
        rotation.join();
        writer.join();
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        // The fresh JPEG counts as orientation 1, and one clockwise turn makes it 6. If both
        // services had read the file before either replaced it, the later one would have discarded
        // the other's change.
        EXPECT_EQ(source->properties()->orientation, 6);
        EXPECT_EQ(source->metadata().value("dc:title"), record.title);
        EXPECT_EQ(source->metadata().value("xmp:Rating"), QStringLiteral("5"));
    }
    EXPECT_EQ(test::otherEntries(dir.path(), QDir(dir.path()).entryList(QDir::Files)), QStringList());
    EXPECT_EQ(FileRewriteLocks::shared().activeCountForTesting(), 0u);
}

}  // namespace
}  // namespace orvalis
