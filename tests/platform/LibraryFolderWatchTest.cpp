/*
 * Checks when LibraryFolderWatch emits folderMayHaveMoved, using real changes on disk. Each change
 * that must be reported gets a fresh folder and watcher, so that none leaves signals or paths for
 * the next. The second part keeps one watcher and expects silence, first for work in and beside
 * the folder, then after stop().
 */
#include "platform/LibraryFolderWatch.hpp"

#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace orvalis;

namespace {

// A folder at base/a/b/Orvalis.
struct WatchedFolder {
    // base must stay declared before folder, whose initialiser calls it.
    test::TempLibrary base;
    QString folder = base.file(QStringLiteral("a/b/Orvalis"));
    WatchedFolder() { EXPECT_TRUE(QDir().mkpath(folder)); }
};

void touch(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
}

struct Change {
    const char *what;
    std::function<void(const WatchedFolder &)> make;
};

}  // namespace

TEST(LibraryFolderWatch, ReportsWhatTouchesTheFolderOrItsPathAndNothingElse)
{
    const Change reported[] = {
        {"renamed", [](const WatchedFolder &w) { QDir().rename(w.folder, w.folder + "2"); }},
        {"moved elsewhere", [](const WatchedFolder &w) { QDir().rename(w.folder, w.base.file("Orvalis")); }},
        {"deleted", [](const WatchedFolder &w) { QDir(w.folder).removeRecursively(); }},
        {"parent renamed", [](const WatchedFolder &w) { QDir().rename(w.base.file("a/b"), w.base.file("a/c")); }},
        {"folder above renamed", [](const WatchedFolder &w) { QDir().rename(w.base.file("a"), w.base.file("z")); }},
    };
    for (const Change &change : reported) {
        const WatchedFolder w;
        LibraryFolderWatch watch;
        ASSERT_TRUE(watch.watch(w.folder));
        // The spy starts after watch(), so only signals sent from then on count.
        QSignalSpy spy(&watch, &LibraryFolderWatch::folderMayHaveMoved);
        change.make(w);
        EXPECT_TRUE(test::waitUntil([&] { return spy.count() > 0; })) << change.what;
    }

    // Work inside the folder and beside it is no news; nor is anything once stopped.
    const WatchedFolder w;
    LibraryFolderWatch watch;
    ASSERT_TRUE(watch.watch(w.folder));
    QSignalSpy spy(&watch, &LibraryFolderWatch::folderMayHaveMoved);
    touch(w.folder + "/orvalis.db-wal");
    QDir().mkpath(w.folder + "/data/imported");
    QFile::remove(w.folder + "/orvalis.db-wal");
    touch(w.base.file("a/b/daneben.txt"));
    QDir().rename(w.base.file("a/b/daneben.txt"), w.base.file("a/b/anders.txt"));
    // This name begins with the watched folder's own, so a mere prefix comparison would report it.
    QDir().mkpath(w.base.file("a/b/Orvalis-Kopie"));
    // Silence only shows once the whole wait has passed; this one covers all six steps above.
    EXPECT_FALSE(test::waitUntil([&] { return spy.count() > 0; }, 300));
    watch.stop();
    // The first case reports this same rename, so only stop() accounts for the silence. It also
    // leaves nothing at w.folder for the last check.
    QDir().rename(w.folder, w.folder + "2");
    EXPECT_FALSE(test::waitUntil([&] { return spy.count() > 0; }, 300));
    EXPECT_FALSE(watch.watch(w.folder)) << "nothing to watch where nothing is";
}
