// Start-up of the main window on a generated library of 100,000 items with 100,000 stored
// 1,152-value vectors, on a machine whose page cache holds nearly all memory (a sparse file of
// twice the free memory is read in first, and read on before every run so free memory stays
// low): the time from building the shell until the first frame after the first page is in the
// gallery (its status line says so), against the same for an empty library, and the time from
// opening the library until the vector index is ready, against a bare read of the same blobs.
// Also the first frame after start-up's reads (collections and albums too) have all ended. In
// turns (empty, full, blobs), medians; five runs unless ORVALIS_STARTUP_RUNS gives another
// number.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"
#include "PageCacheFill.hpp"

#include "app/AppState.hpp"
#include "models/EmbeddingRecord.hpp"
#include "app/ImageListModel.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "shell/ApplicationShell.hpp"
#include "support/MatrixAllocator.hpp"
#include "support/OpenBlas.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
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
};

// Bytes this process has read from storage so far (not from the page cache).
double storageReadMegabytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("read_bytes: "))
            return line.mid(12).toDouble() / 1e6;
    return 0;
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
    QObject::connect(&state, &AppState::statusMessageChanged, window, [&] {
        paged = paged || state.statusMessage() == pageShown;
    });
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
    return times;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    std::printf("OpenBLAS kernel: %s\n", openblas::coreName().c_str());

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
    const size_t freeAfter = fill.topUp(kLowFreeMemory);
    std::printf("page cache filled: free memory %.0f MB before, %.0f MB after reading a sparse file of %.0f MB\n",
                double(freeBefore) / 1e6, double(freeAfter) / 1e6, double(fillBytes) / 1e6);

    std::vector<double> emptyFrames, fullFrames, emptyReadies, fullReadies, blobs, freeAtStart, emptyAfter, fullAfter;
    int framesBeforeIndex = 0;
    int shown = 0;
    int indexed = 0;
    // ORVALIS_STARTUP_RUNS=1 gives a quicker, rougher figure.
    const int requestedRuns = qEnvironmentVariableIntValue("ORVALIS_STARTUP_RUNS");
    const int kRuns = requestedRuns > 0 ? requestedRuns : 5;
    for (int run = 0; run < kRuns; ++run) {
        fill.topUp(kLowFreeMemory);
        const StartupTimes none = timeStartup(empty.path(), 0, 0);
        emptyFrames.push_back(none.firstFrame);
        emptyReadies.push_back(none.indexReady);
        freeAtStart.push_back(double(fill.topUp(kLowFreeMemory)) / 1e6);
        const double readBefore = storageReadMegabytes();
        const StartupTimes times = timeStartup(full.path(), kItems, AppState::kPageSize);
        std::printf("run %d: first frame %.1f ms (empty %.1f ms), index ready %.1f ms, %.0f MB read from storage\n",
                    run, times.firstFrame * 1e3, none.firstFrame * 1e3, times.indexReady * 1e3,
                    storageReadMegabytes() - readBefore);
        fullFrames.push_back(times.firstFrame);
        emptyAfter.push_back(none.afterStartup);
        fullAfter.push_back(times.afterStartup);
        fullReadies.push_back(times.indexReady);
        framesBeforeIndex += times.indexReadyAtFirstFrame ? 0 : 1;
        shown = times.shown;
        indexed = times.indexed;
        fill.topUp(kLowFreeMemory);
        const double blobsBefore = storageReadMegabytes();
        blobs.push_back(bench::medianSeconds(readBlobs, 1));
        std::printf("run %d: bare read of the blobs %.1f ms, %.0f MB read from storage\n", run, blobs.back() * 1e3,
                    storageReadMegabytes() - blobsBefore);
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
