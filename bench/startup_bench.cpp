// Start-up of the main window on a generated library of 100,000 items with 100,000 stored
// 1,152-value vectors, on a machine whose page cache holds nearly all memory (a sparse file of
// twice the free memory is read in first, and read on before every run so free memory stays
// low): the time from building the shell until the first frame after the first page is in the
// gallery (its status line says so), against the same for an empty library, and the time from
// opening the library until the vector index is ready, against a bare read of the same blobs.
// Also the first frame after start-up's reads (collections and albums too) have all ended. In
// turns (empty, full, blobs), medians; five runs unless ORVALIS_STARTUP_RUNS gives another
// number. The libraries stay in the page cache: their files are read again after each top-up
// of the fill, and a run that still read the library from storage (each run prints its storage
// reads) is left out of the medians. Each run also prints the free memory it started with and
// how much of the process's memory was on huge pages once the index was ready.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"
#include "KernelChoice.hpp"
#include "PageCacheFill.hpp"
#include "testing/ProcessMemory.hpp"

#include "app/AppState.hpp"
#include "models/EmbeddingRecord.hpp"
#include "app/ImageListModel.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "shell/ApplicationShell.hpp"
#include "support/MatrixAllocator.hpp"
#include "support/OpenBlas.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvalis;

namespace {

constexpr int kItems = 100000;
// Free memory the runs start with at most.
constexpr size_t kLowFreeMemory = size_t(512) << 20;

struct StartupTimes {
    double firstFrame = 0;
    double afterStartup = 0;
    double indexReady = 0;
    bool indexReadyAtFirstFrame = false;
    int shown = 0;
    int indexed = 0;
    double hugeMegabytes = 0;
};

// Bytes this process has read from storage so far (not from the page cache).
double storageReadMegabytes()
{
    return double(std::max<int64_t>(0, test::procFileNumber(QStringLiteral("/proc/self/io"), "read_bytes:"))) / 1e6;
}

// Anonymous memory of this process on huge pages (the vector index's block, if it got them).
double anonymousHugeMegabytes()
{
    const int64_t kilobytes = test::procFileNumber(QStringLiteral("/proc/self/smaps_rollup"), "AnonHugePages:");
    return double(std::max<int64_t>(0, kilobytes)) / 1024;
}

// Reads every file under `folder` but `skip` once, so that its pages are the most recently used
// in the page cache; gives the bytes read.
double readFilesAgain(const QString &folder, const QString &skip)
{
    double bytes = 0;
    std::vector<char> buffer(size_t(4) << 20);
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = files.next();
        if (name == skip)
            continue;
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;  // a file SQLite has just removed (a journal) is no longer the library's
        for (qint64 got; (got = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
            bytes += double(got);
    }
    return bytes;
}

StartupTimes timeStartup(const QString &folder, int items, int pageSize)
{
    StartupTimes times;
    QElapsedTimer clock;
    clock.start();
    ApplicationShell shell;
    AppState &state = shell.state();
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = folder;
    state.setSettings(settings);
    if (!shell.loadMainWindow()) {
        std::printf("the main window did not load\n");
        return times;
    }
    auto *window = qobject_cast<QQuickWindow *>(shell.engine().rootObjects().front());
    // The first page's own status line, set with the page.
    const QString pageShown = QStringLiteral("%1 Bilder im Archiv (%2 angezeigt)").arg(items).arg(pageSize);
    bool paged = false;
    bool framed = false;
    bool started = false;
    bool startupFramed = false;
    QObject::connect(&state, &AppState::statusMessageChanged, window,
                     [&] { paged = paged || state.statusMessage() == pageShown; });
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e9;
        if (paged && !framed) {
            framed = true;
            times.firstFrame = now;
            times.indexReadyAtFirstFrame = state.isVectorEngineReady();
        }
        if (started && !startupFramed) {
            startupFramed = true;
            times.afterStartup = now;
        }
    });
    QElapsedTimer opening;
    QObject::connect(&state, &AppState::isVectorEngineReadyChanged, window, [&] {
        if (state.isVectorEngineReady() && times.indexReady == 0)
            times.indexReady = double(opening.nsecsElapsed()) / 1e9;
    });
    auto starting = [&]() -> QCoro::Task<> {
        opening.start();
        co_await state.initializeApp();
        started = true;
        window->update();
    };
    auto running = starting();
    if (!bench::waitFor([&] { return framed && startupFramed && times.indexReady > 0; }, 120000))
        std::printf("start-up did not show its first page and load the index in time\n");
    times.shown = state.imagesModel()->rowCount();
    times.indexed = state.vectorEngine()->count();
    times.hugeMegabytes = anonymousHugeMegabytes();
    return times;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    bench::printKernelChoice();

    QTemporaryDir empty;
    {
        DatabaseService db;
        db.open(empty.filePath(QString::fromLatin1(AppSettings::defaultDatabaseName)));
    }
    QTemporaryDir full;
    const QString path = full.filePath(QString::fromLatin1(AppSettings::defaultDatabaseName));
    DatabaseService db;
    db.open(path);
    bench::generateImages(db, kItems);
    bench::writeRandomVectors(path, kItems, 3);
    const auto readBlobs = [&] {
        volatile size_t sink = 0;
        db.forEachEmbeddingBlob(EmbeddingRecord::standardKind(), [&](int64_t id, std::span<const std::byte> blob) {
            sink = sink + size_t(id) + blob.size() + size_t(blob[blob.size() / 2]);
        });
    };

    const size_t freeBefore = freeMemoryBytes();
    // Twice the free memory, and enough to take up what the runs give back between them.
    const size_t fillBytes = std::max(2 * freeBefore, size_t(8) << 30);
    bench::PageCacheFill fill(full.filePath(QStringLiteral("fill")), fillBytes);
    const QString fillPath = full.filePath(QStringLiteral("fill"));
    // Tops the fill up, then reads both libraries again so the fill evicts other pages than theirs.
    const auto fillAround = [&] {
        const size_t free = fill.topUp(kLowFreeMemory);
        readFilesAgain(empty.path(), {});
        readFilesAgain(full.path(), fillPath);
        return free;
    };
    const size_t freeAfter = fillAround();
    const double libraryMegabytes = readFilesAgain(full.path(), fillPath) / 1e6;
    std::printf("page cache filled: free memory %.0f MB before, %.0f MB after reading a sparse file of %.0f MB; "
                "library %.0f MB, read again after each top-up\n",
                double(freeBefore) / 1e6, double(freeAfter) / 1e6, double(fillBytes) / 1e6, libraryMegabytes);
    // A run that read more than this from storage read the library, not only the odd page.
    const double coldMegabytes = std::max(16.0, libraryMegabytes / 20);

    std::vector<double> emptyFrames, fullFrames, emptyReadies, fullReadies, blobs, freeAtStart, emptyAfter, fullAfter;
    int framesBeforeIndex = 0;
    int shown = 0;
    int indexed = 0;
    // ORVALIS_STARTUP_RUNS=1 gives a quicker, rougher figure.
    const int requestedRuns = qEnvironmentVariableIntValue("ORVALIS_STARTUP_RUNS");
    const int kRuns = requestedRuns > 0 ? requestedRuns : 5;
    int coldRuns = 0;
    int coldBlobs = 0;
    for (int run = 0; run < kRuns; ++run) {
        fillAround();
        const StartupTimes none = timeStartup(empty.path(), 0, 0);
        freeAtStart.push_back(double(fillAround()) / 1e6);
        const double readBefore = storageReadMegabytes();
        const StartupTimes times = timeStartup(full.path(), kItems, AppState::kPageSize);
        const double read = storageReadMegabytes() - readBefore;
        const bool cold = read > coldMegabytes;
        std::printf("run %d: first frame %.1f ms (empty %.1f ms), index ready %.1f ms, %.0f MB read from storage%s; "
                    "free memory %.0f MB before, %.0f MB on huge pages after\n",
                    run, times.firstFrame * 1e3, none.firstFrame * 1e3, times.indexReady * 1e3, read,
                    cold ? " (left out: the library came from storage)" : "", freeAtStart.back(), times.hugeMegabytes);
        framesBeforeIndex += times.indexReadyAtFirstFrame ? 0 : 1;
        shown = times.shown;
        indexed = times.indexed;
        if (cold) {
            ++coldRuns;
        } else {
            emptyFrames.push_back(none.firstFrame);
            emptyReadies.push_back(none.indexReady);
            emptyAfter.push_back(none.afterStartup);
            fullFrames.push_back(times.firstFrame);
            fullAfter.push_back(times.afterStartup);
            fullReadies.push_back(times.indexReady);
        }
        fillAround();
        const double blobsBefore = storageReadMegabytes();
        const double blobSeconds = bench::medianSeconds(readBlobs, 1);
        const double blobRead = storageReadMegabytes() - blobsBefore;
        const bool blobCold = blobRead > coldMegabytes;
        std::printf("run %d: bare read of the blobs %.1f ms, %.0f MB read from storage%s\n", run, blobSeconds * 1e3,
                    blobRead, blobCold ? " (left out)" : "");
        if (blobCold)
            ++coldBlobs;
        else
            blobs.push_back(blobSeconds);
    }
    std::printf("runs left out for reading the library from storage: %d of %d start-ups, %d of %d blob reads\n",
                coldRuns, kRuns, coldBlobs, kRuns);
    if (fullFrames.empty() || blobs.empty()) {
        std::printf("every run read the library from storage: no figures\n");
        return 1;
    }
    std::printf("free memory at the start of the full runs: %.0f MB (median)\n", bench::median(freeAtStart));
    bench::printRatio("first frame with the first page, 100000 items vs empty library", bench::median(fullFrames),
                      bench::median(emptyFrames), 1.2);
    bench::printRatio("first frame after start-up's reads, 100000 items vs empty library", bench::median(fullAfter),
                      bench::median(emptyAfter));
    bench::printRatio("opening until the vector index is ready vs bare read of the blobs", bench::median(fullReadies),
                      bench::median(blobs), 1.5);
    std::printf("empty library: index ready after %.1f ms\n", bench::median(emptyReadies) * 1e3);
    std::printf("first frame shown before the vector index was ready: %d of %d runs\n", framesBeforeIndex, kRuns);
    std::printf("items on the first page: %d; vectors indexed: %d of %d\n", shown, indexed, kItems);
    return framesBeforeIndex == kRuns && indexed == kItems ? 0 : 1;
}
