// Start-up of a generated library of 100,000 items with 100,000 stored 1,152-value vectors: the
// time from initializeApp() until the first page is loaded, against a bare read of the same
// counts, page and lists, and the time until the vector index is ready, against a bare read of
// the same blobs; both in the same process. The first page must not wait for the vector load.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"

#include "app/AppState.hpp"
#include "models/EmbeddingRecord.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/OpenBlas.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvalis;

namespace {

constexpr int kItems = 100000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct StartupTimes {
    double firstPage = 0;
    double indexReady = 0;
    bool indexReadyAtFirstPage = false;
    int indexed = 0;
};

StartupTimes timeStartup(const QString &folder)
{
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = folder;
    state.setSettings(settings);

    StartupTimes times;
    QEventLoop loop;
    QElapsedTimer clock;
    bool started = false;
    QObject::connect(&state, &AppState::isVectorEngineReadyChanged, &loop, [&] {
        if (state.isVectorEngineReady()) {
            times.indexReady = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    });
    clock.start();
    auto starting = [&]() -> QCoro::Task<> {
        co_await state.initializeApp();
        times.firstPage = double(clock.nsecsElapsed()) / 1e9;
        times.indexReadyAtFirstPage = state.isVectorEngineReady();
        started = true;
    };
    auto running = starting();
    if (!state.isVectorEngineReady())
        loop.exec();
    if (!started)
        std::printf("start-up did not finish before the index was ready\n");
    times.indexed = state.vectorEngine()->count();
    return times;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    std::printf("OpenBLAS kernel: %s\n", openblas::coreName().c_str());

    QTemporaryDir folder;
    const QString path = folder.filePath(QString::fromLatin1(AppSettings::defaultDatabaseName));
    DatabaseService db;
    db.open(path);
    bench::generateImages(db, kItems);
    bench::writeRandomVectors(path, kItems, 3);

    // The reads start-up makes before its first page is shown, and the blobs of the index load.
    const SearchFilter filter;
    const double barePage = bench::medianSeconds(
        [&] {
            volatile size_t sink = size_t(db.countImages(filter)) + size_t(db.countTrashedImages());
            sink = sink + db.fetchImages(filter, AppState::kPageSize, 0).size();
            sink = sink + db.fetchMonthCounts(filter).size();
            sink = sink + db.fetchCollections().size() + db.fetchAlbums().size();
        },
        3);
    const double bareBlobs = bench::medianSeconds(
        [&] {
            volatile size_t sink = 0;
            db.forEachEmbeddingBlob(EmbeddingRecord::standardKind(), [&](int64_t id, std::span<const std::byte> blob) {
                sink = sink + size_t(id) + blob.size() + size_t(blob[blob.size() / 2]);
            });
        },
        3);
    db.close();

    std::vector<double> firstPages, readies;
    int pagesBeforeIndex = 0;
    constexpr int kRuns = 3;
    int indexed = 0;
    for (int run = 0; run < kRuns; ++run) {
        const StartupTimes times = timeStartup(folder.path());
        firstPages.push_back(times.firstPage);
        readies.push_back(times.indexReady);
        pagesBeforeIndex += times.indexReadyAtFirstPage ? 0 : 1;
        indexed = times.indexed;
    }
    bench::printRatio("initializeApp() until first page vs bare counts, page and lists", median(firstPages), barePage);
    bench::printRatio("initializeApp() until vector index ready vs bare read of the blobs", median(readies), bareBlobs);
    std::printf("first page loaded before the vector index was ready: %d of %d runs\n", pagesBeforeIndex, kRuns);
    std::printf("vectors indexed: %d of %d\n", indexed, kItems);
    return pagesBeforeIndex == kRuns && indexed == kItems ? 0 : 1;
}
