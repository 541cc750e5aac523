// Long runs side by side with the thread pools at their smallest, as on a one-core machine: an
// import of large photos with the model at work, a face scan and a text search started at once
// all finish.

#include "app/persons/PersonsOperations.hpp"
#include "support/Async.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"

#include <QThreadPool>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::waitUntil;

namespace {

// Hands the persons part to the state at the start. At the end pending tasks are drained first,
// because they may still use that part, and only then is it taken away.
class ConcurrentRuns : public test::JobsLibrary {
protected:
    ConcurrentRuns() { test::handInPersons(state); }
    ~ConcurrentRuns() override
    {
        test::drainPendingTasks();
        state.setPersons(nullptr);
    }

    test::TempLibrary source;
};

}  // namespace

TEST_F(ConcurrentRuns, AnImportAFaceScanAndATextSearchAtOnceFinishWithOneThreadInEachPool)
{
    installModel();
    runTask(state.loadVectorEmbeddings());
    // Photos that are in the library before the start, so the scan has something to work on beside
    // the import.
    for (int i = 0; i < 2; ++i)
        addPhoto(QStringLiteral("da_%1.jpg").arg(i), 1600, 1200, QColor::fromHsv(40 * i, 160, 200));
    QList<QUrl> photos;
    for (int i = 0; i < 3; ++i) {
        const QString path = source.file(QStringLiteral("neu_%1.jpg").arg(i));
        writePhoto(path, 2400, 1600, QColor::fromHsv(100 + 40 * i, 200, 180));
        photos.append(QUrl::fromLocalFile(path));
    }

    // Narrowed only after the model, the index and the photos are ready, and held in locals
    // through the wait. With one thread per pool, a job that blocked its thread while waiting for
    // another job of the same pool would never finish.
    const auto qtPool = test::narrowedPool(*QThreadPool::globalInstance(), 1);
    const auto bounded = test::narrowedPool(boundedWorkPool(), 1);
    state.startUserImport(photos);
    bool scanned = false;
    bool searched = false;
    // The coroutine reads its captures through the lambda object, so the lambda must have a name
    // and outlive the run; a temporary one would leave dangling references.
    const auto scan = [&]() -> QCoro::Task<> {
        auto scanning = state.persons()->scan();
        co_await std::move(scanning);
        scanned = true;
    };
    const auto search = [&]() -> QCoro::Task<> {
        auto searching = state.hybridTextSearch(QStringLiteral("ein Hund am Strand"), 0.0f, 10);
        co_await std::move(searching);
        searched = true;
    };
    auto scanning = scan();
    auto searching = search();

    // Waits on all three at once, so no run gets a head start, and the message tells which one
    // hung.
    EXPECT_TRUE(waitUntil([&] { return scanned && searched && state.lastImportResult().has_value(); }))
        << "scan " << scanned << ", search " << searched << ", import " << state.lastImportResult().has_value();
    ASSERT_TRUE(state.lastImportResult().has_value());
    EXPECT_EQ(state.lastImportResult()->imported, 3);
    for (const ImageRecord &r : state.database()->fetchImages(SearchFilter(), 10, 0)) {
        if (r.filename.startsWith(QStringLiteral("data/imported/")))
            continue;  // there before the import
        EXPECT_TRUE(QFileInfo::exists(thumbnailPath(r))) << r.filename.toStdString();
        EXPECT_TRUE(storedVector(r.id).has_value()) << r.filename.toStdString();
    }
}
