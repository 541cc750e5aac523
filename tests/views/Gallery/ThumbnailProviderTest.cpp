/*
 * Checks the asynchronous thumbnail provider through requests made straight to it, without a QML
 * Image. Lookup, library root and loader are passed in as functions, so the tests can count calls,
 * hold them back or answer with images whose size tells which record was loaded. A Request starts
 * the work and finish() waits for it, takes the image and deletes the response. The later tests
 * cover a cancelled request, the provider registered for an AppState, and shutdown while a load
 * runs.
 */
#include "views/Gallery/ThumbnailImageProvider.hpp"

#include "app/AppState.hpp"

#include "testing/Patience.hpp"
#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace orvalis {

namespace {

// Atomic because lookups and loads run on pool threads while the test thread reads the counts.
struct Recorder {
    std::atomic_int lookups{0};
    std::atomic_int loads{0};
};

std::unique_ptr<ThumbnailImageProvider> providerFor(std::shared_ptr<Recorder> recorder)
{
    auto lookup = [recorder](int64_t id) -> std::optional<ImageRecord> {
        ++recorder->lookups;
        // Stands for a record the library does not have: the lookup counts, but no load may
        // follow.
        if (id == 404)
            return std::nullopt;
        ImageRecord r;
        r.id = id;
        r.filename = QStringLiteral("data/a.jpg");
        return r;
    };
    auto loader = [recorder](const ImageRecord &record, const QString &root, int maxDimension) {
        ++recorder->loads;
        // A wrong root or size gives a null image, so the size checks in the tests also prove
        // these two arguments.
        if (root != "/library" || maxDimension != ThumbnailImageProvider::kMaxDimension)
            return QImage();
        // The width is the id, so record 42 comes back as 42 x 10.
        QImage image(static_cast<int>(record.id), 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    };
    return std::make_unique<ThumbnailImageProvider>(
        lookup, [] { return QStringLiteral("/library"); }, loader);
}

// A request with its finished signal watched from the start.
struct Request {
    Request(ThumbnailImageProvider &provider, const QString &id)
        : response(provider.requestImageResponse(id, {})),
          done(response, &QQuickImageResponse::finished)
    {
    }
    // Must stay declared before done: members are built in this order, and the spy needs the
    // response.
    QQuickImageResponse *response;
    QSignalSpy done;
};

// Usable once per Request, as the response is deleted here. A response without a texture factory
// gives a null image.
QImage finish(Request &request)
{
    // QSignalSpy::wait() waits for a further emission, so it would time out if the signal had
    // already come.
    if (request.done.isEmpty()) {
        EXPECT_TRUE(request.done.wait(test::kEventLimitMs));
    }
    std::unique_ptr<QQuickTextureFactory> factory(request.response->textureFactory());
    QImage image = factory ? factory->image() : QImage();
    delete request.response;
    return image;
}

}  // namespace

TEST(ThumbnailImageProvider, LoadsTheRecordOfTheId)
{
    auto recorder = std::make_shared<Recorder>();
    auto provider = providerFor(recorder);

    Request found(*provider, "42/2025-03-01 10:22:05");
    EXPECT_EQ(finish(found).size(), QSize(42, 10));

    Request missing(*provider, "404/");
    EXPECT_TRUE(finish(missing).isNull());
    EXPECT_EQ(recorder->loads, 1);

    // Ids that are no positive number must still finish, with a null image and without a lookup.
    // The two lookups counted below are those of 42 and 404.
    for (const char *id : {"", "abc/1", "-3/", "0/"}) {
        Request bad(*provider, id);
        EXPECT_TRUE(finish(bad).isNull()) << id;
        EXPECT_FALSE(bad.done.isEmpty());
    }
    EXPECT_EQ(recorder->lookups, 2);
}

TEST(ThumbnailImageProvider, SkipsLoadsNoLongerWanted)
{
    // Every thread of the pool waits, so that the cancelled request is still in line.
    std::atomic_bool release{false};
    std::atomic_bool cancelledLookedUp{false};
    ThumbnailImageProvider provider(
        [&](int64_t id) -> std::optional<ImageRecord> {
            if (id == 7)
                cancelledLookedUp = true;
            while (!release)
                QThread::msleep(1);
            return std::nullopt;
        },
        [] { return QString(); }, [](const ImageRecord &, const QString &, int) { return QImage(); });
    std::vector<std::unique_ptr<Request>> busy;
    // More requests than threads: with 4 threads there are 6, with ids 100 to 105, so none of them
    // is taken for id 7.
    for (int i = 0; i < QThread::idealThreadCount() + 2; ++i)
        busy.push_back(std::make_unique<Request>(provider, QStringLiteral("%1/").arg(i + 100)));
    Request cancelled(provider, "7/");
    // Cancelled before the release, while no thread is free to look it up. It still has to finish,
    // with a null image.
    cancelled.response->cancel();
    release = true;
    for (auto &request : busy)
        finish(*request);
    EXPECT_TRUE(finish(cancelled).isNull());
    EXPECT_FALSE(cancelledLookedUp);
}

TEST(ThumbnailImageProvider, RecordsOfTheLoadedPageNeedNoLibraryRead)
{
    // The library is never opened: only the loaded page can name the files.
    test::TempLibrary lib;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = lib.path();
    state.setSettings(settings);
    ASSERT_TRUE(QDir(lib.path()).mkpath("data/imported"));
    // Two real files of different width, so the width of a thumbnail tells which one was read.
    for (const auto &[name, width] : {std::pair{"data/imported/a.png", 40}, {"data/imported/b.png", 24}}) {
        QImage image(width, 20, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(lib.file(name)));
    }
    ImageRecord record;
    record.id = 5;
    record.filename = QStringLiteral("data/imported/a.png");
    state.setImages({record});

    // Declared after the state, so the engine and the provider it owns are destroyed first.
    QQmlEngine engine;
    registerThumbnailProvider(engine, state);
    auto *provider = static_cast<ThumbnailImageProvider *>(engine.imageProvider(QStringLiteral("thumbnail")));
    ASSERT_NE(provider, nullptr);
    Request shown(*provider, "5/");
    EXPECT_EQ(finish(shown).width(), 40);

    // An edit on the page is followed; a record not on the page is looked up in the library.
    record.filename = QStringLiteral("data/imported/b.png");
    state.setImages({record});
    Request edited(*provider, "5/2025-03-01 10:22:05");
    EXPECT_EQ(finish(edited).width(), 24);
    Request elsewhere(*provider, "6/");
    EXPECT_TRUE(finish(elsewhere).isNull());
}

// The program's end waits for a load that runs (its thumbnail may be being written), and what
// is asked for afterwards neither looks up a record nor loads.
TEST(ThumbnailImageProvider, ShutdownWaitsForARunningLoadAndLaterRequestsReadNothing)
{
    WorkerShutdown shutdown;
    std::atomic_bool entered{false};
    std::atomic_bool release{false};
    std::atomic_bool loadEnded{false};
    std::atomic_int lookups{0};
    ThumbnailImageProvider provider(
        [&](int64_t id) -> std::optional<ImageRecord> {
            ++lookups;
            ImageRecord record;
            record.id = id;
            return record;
        },
        [] { return QStringLiteral("/library"); },
        [&](const ImageRecord &, const QString &, int) {
            entered = true;
            while (!release)
                QThread::msleep(1);
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            loadEnded = true;
            return image;
        },
        shutdown);
    Request running(provider, "1/");
    // Stopping before the load has begun would not test the waiting.
    ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }));

    std::atomic_bool endedWhenStopped{false};
    // stopAll() blocks until the load ends, so it needs a thread of its own while this one sets
    // release.
    std::thread stopper([&] {
        shutdown.stopAll();
        endedWhenStopped = loadEnded.load();
    });
    // Releasing earlier could let the load end before the stop begins, and the test would pass
    // without any waiting.
    ASSERT_TRUE(test::waitUntil([&] { return shutdown.isStopping(); }));
    release = true;
    stopper.join();
    EXPECT_TRUE(endedWhenStopped);
    EXPECT_EQ(finish(running).size(), QSize(4, 4));

    Request later(provider, "2/");
    EXPECT_TRUE(finish(later).isNull());
    // The one lookup is that of record 1.
    EXPECT_EQ(lookups, 1);
}

}  // namespace orvalis
