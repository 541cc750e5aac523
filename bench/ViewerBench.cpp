// The viewer window from open to the first frame that shows the picture, for a 24-megapixel
// JPEG, a HEIC and a raw file, against the bare bounded decode of the same file; the two are
// run in turn (A B A B) and the medians compared. Then a quarter turn of an 8192 x 8192 picture
// from the command to the first frame that shows it turned, against a frame without a change.
// Last a 100-megapixel PNG: the time to the first picture and to the decoded one, and the memory
// the open adds, against the decode the viewer made before (Qt's, of the whole file, to 8192 px).
//
// Runs on the platform it is given (offscreen when there is no display); under Xvfb the
// frames are rendered as in the application.

#include "BenchPhoto.hpp"
#include "BenchSupport.hpp"

#include "app/AppState.hpp"
#include "app/gallery/ThumbnailReads.hpp"
#include "database/DatabaseService.hpp"
#include "platform/ImageHelpers.hpp"
#include "testing/ImageFixtures.hpp"
#include "testing/ImportFixtures.hpp"
#include "testing/ProcessMemory.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"
#include "views/Viewer/ViewerRules.hpp"
#include "views/Viewer/ViewerWindowManager.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <optional>
#include <vector>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first frame that a window swapped after a scene synchronised while `ready` held. The
// render thread asks `ready` only while the GUI thread waits for the synchronisation.
class FrameWatch {
public:
    FrameWatch(QQuickWindow *window, std::function<bool()> ready) : ready_(std::move(ready))
    {
        sync_ = QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] {
                if (ready_())
                    synced_ = true;
            },
            Qt::DirectConnection);
        swap_ = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                if (synced_ && !swapped_) {
                    shownAt_ = Clock::now();
                    swapped_ = true;
                }
            },
            Qt::DirectConnection);
    }
    ~FrameWatch()
    {
        QObject::disconnect(sync_);
        QObject::disconnect(swap_);
    }
    // Seconds from start to that frame, after running the event loop until it came (at most
    // the patience given; then none).
    std::optional<double> secondsFrom(Clock::time_point start, std::chrono::seconds patience = std::chrono::minutes(1))
    {
        const auto limit = Clock::now() + patience;
        while (!swapped_) {
            if (Clock::now() > limit)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        return std::chrono::duration<double>(shownAt_ - start).count();
    }

private:
    std::function<bool()> ready_;
    std::atomic<bool> synced_ = false;
    std::atomic<bool> swapped_ = false;
    Clock::time_point shownAt_;
    QMetaObject::Connection sync_;
    QMetaObject::Connection swap_;
};

struct Library {
    QTemporaryDir dir;
    AppState state;

    Library()
    {
        AppSettings settings = state.settings();
        settings.dataDirectoryPath = dir.path();
        settings.writeExifInPlace = false;
        state.setSettings(settings);
        state.database()->open(dir.filePath("orvalis.db"));
        state.setIsDatabaseOpen(true);
        QDir().mkpath(path(QString()));
    }
    QString path(const QString &name) const { return dir.filePath("data/imported/" + name); }
    ImageRecord add(const QString &name, QSize size)
    {
        ImageRecord record;
        record.filename = "data/imported/" + name;
        record.date = "2024-05-01 10:00:00";
        record.width = size.width();
        record.height = size.height();
        record.id = state.database()->insertImage(record);
        return *state.database()->fetchImage(record.id);
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A 100-megapixel PNG (a scan, a stitched panorama) with the thumbnail the import leaves:
// from the command to the first frame with a picture, to the decoded picture, and the resident
// memory the viewer adds at its peak, against the viewer's earlier decode: Qt's reader, which
// holds the whole file's pixels before it scales them to 8192 px, with nothing shown until then
// (run in turns). Then a zoom to 800 %, until the sharper copy it asks for is decoded.
int measureLargePng(Library &library, ViewerWindowManager &viewers)
{
    volatile int sink = 0;
    std::printf("writing the 100 MP PNG...\n");
    std::fflush(stdout);
    const QSize pngSize(10000, 10000);
    if (!bench::writeBenchPng(library.path("large.png"), pngSize.width(), pngSize.height())) {
        std::printf("could not write the PNG\n");
        return 1;
    }
    const ImageRecord png = library.add("large.png", pngSize);
    const QString pngPath = library.path("large.png");
    if (loadThumbnail(png, library.dir.path(), 512).isNull()) {
        std::printf("could not make the PNG's thumbnail\n");
        return 1;
    }
    struct Opening {
        double firstPicture = 0;
        double decoded = 0;
        double peakMegabytes = 0;
    };
    const auto openPng = [&]() -> std::optional<Opening> {
        viewers.closeAll();
        QCoreApplication::processEvents();
        // Freed heap the allocator keeps would hide what the next open takes.
        malloc_trim(0);
        Opening opening;
        bool shown = false;
        const int64_t peak = test::peakRiseKilobytes([&] {
            const auto start = Clock::now();
            viewers.show(png, library.state, std::nullopt);
            QPointer<DetailViewerSheet> pngSheet = viewers.sheet();
            if (!viewers.window() || !pngSheet)
                return;
            FrameWatch watch(viewers.window(), [pngSheet] { return pngSheet && pngSheet->hasPicture(); });
            const auto first = watch.secondsFrom(start, std::chrono::minutes(5));
            shown = first && bench::waitFor([&] { return pngSheet && !pngSheet->isLoading(); }, 300000) &&
                    !pngSheet->fullImage().isNull();
            opening.firstPicture = first.value_or(0);
            opening.decoded = secondsSince(start);
        });
        opening.peakMegabytes = double(peak) / 1024;
        return shown ? std::optional(opening) : std::nullopt;
    };
    const auto earlierDecode = [&] {
        Opening earlier;
        malloc_trim(0);
        const int64_t peak = test::peakRiseKilobytes([&] {
            const auto start = Clock::now();
            QImageReader reader(pngPath, "png");
            reader.setAllocationLimit(1024);
            reader.setScaledSize(boundedSize(reader.size(), viewer::kMaxPixelSize));
            sink = sink + reader.read().width();
            earlier.decoded = secondsSince(start);
        });
        earlier.peakMegabytes = double(peak) / 1024;
        return earlier;
    };
    std::vector<double> firsts, decodes, peaks, earlierTimes, earlierPeaks;
    for (int i = 0; i < 3; ++i) {
        const auto opening = openPng();
        if (!opening) {
            std::printf("100 MP PNG: the viewer showed no decoded picture\n");
            return 1;
        }
        firsts.push_back(opening->firstPicture);
        decodes.push_back(opening->decoded);
        peaks.push_back(opening->peakMegabytes);
        const Opening earlier = earlierDecode();
        earlierTimes.push_back(earlier.decoded);
        earlierPeaks.push_back(earlier.peakMegabytes);
        std::printf("  round %d: first picture %.2f s, decoded %.2f s, peak +%.0f MB; before: decoded %.2f s, "
                    "peak +%.0f MB  %s\n",
                    i + 1, opening->firstPicture, opening->decoded, opening->peakMegabytes, earlier.decoded,
                    earlier.peakMegabytes, bench::loadNote().c_str());
        std::fflush(stdout);
    }
    std::printf("processor %s\n", bench::processorName().c_str());
    bench::printRatio("100 MP PNG: open to first picture vs before", median(firsts), median(earlierTimes));
    bench::printRatio("100 MP PNG: open to decoded picture vs before", median(decodes), median(earlierTimes));
    std::printf("%-60s %10.0f MB  baseline %10.0f MB  ratio %7.3f  %s\n",
                "100 MP PNG: peak memory the open adds vs before", median(peaks), median(earlierPeaks),
                median(peaks) / median(earlierPeaks), bench::loadNote().c_str());

    // The zoom, on the viewer the last round left open.
    if (QPointer<DetailViewerSheet> pngSheet = viewers.sheet()) {
        bool decodedSharper = false;
        double zoomSeconds = 0;
        const int before = std::max(pngSheet->fullImage().width(), pngSheet->fullImage().height());
        const int64_t peak = test::peakRiseKilobytes([&] {
            const auto start = Clock::now();
            pngSheet->setZoomScale(8.0);
            // A viewer that asks for no sharper copy has nothing to wait for.
            if (bench::waitFor([&] { return pngSheet && pngSheet->isLoading(); }, 5000)) {
                decodedSharper = bench::waitFor([&] { return pngSheet && !pngSheet->isLoading(); }, 300000);
                zoomSeconds = secondsSince(start);
            }
        });
        const int after = pngSheet ? std::max(pngSheet->fullImage().width(), pngSheet->fullImage().height()) : 0;
        if (decodedSharper)
            std::printf("%-60s %10.3f ms  %d -> %d px, peak %.0f MB  %s\n",
                        "100 MP PNG: zoom to 800 % to sharper picture", zoomSeconds * 1e3, before, after,
                        double(peak) / 1024, bench::loadNote().c_str());
        else
            std::printf("%-60s   none (%d px shown)\n", "100 MP PNG: zoom to 800 % to sharper picture", before);
    }
    viewers.closeAll();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    QApplication app(argc, argv);
    Library library;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    ViewerWindowManager viewers;
    viewers.setEngine(&engine);
    // "large-png" measures only the 100-megapixel PNG.
    if (argc > 1 && QByteArray(argv[1]) == "large-png")
        return measureLargePng(library, viewers);

    // The fixtures: a 24 MP JPEG, a 12 MP HEIC of the same kind of picture, a 24 MP DNG and an
    // 8192 x 8192 JPEG for the turn.
    std::printf("making the fixtures (platform %s)...\n", qPrintable(QGuiApplication::platformName()));
    if (!bench::writeBenchPhoto(library.path("photo.jpg")) ||
        !bench::writeBenchPhoto(library.path("heic.jpg"), 4032, 3024)
        // The fastest preset: the encoder's time is not measured.
        || !test::runTool("heif-enc", {"-q", "80", "-p", "preset=ultrafast", library.path("heic.jpg"), "-o",
                                       library.path("photo.heic")}) ||
        !bench::writeBenchPhoto(library.path("large.jpg"), 8192, 8192)) {
        std::printf("could not write the fixtures\n");
        return 1;
    }
    {
        QFile raw(library.path("photo.dng"));
        if (!raw.open(QIODevice::WriteOnly) || raw.write(test::minimalDng(6000, 4000, 1)) < 0) {
            std::printf("could not write the raw file\n");
            return 1;
        }
    }

    // A fresh viewer window on the record: seconds from the command to its first frame with the
    // picture. The window's first frame comes from the event loop, so the watch set up after
    // show() misses none.
    const auto open = [&](const ImageRecord &record) -> std::optional<double> {
        viewers.closeAll();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        viewers.show(record, library.state, std::nullopt);
        QQuickWindow *window = viewers.window();
        QPointer<DetailViewerSheet> sheet = viewers.sheet();
        if (!window || !sheet)
            return std::nullopt;
        FrameWatch watch(window, [sheet] { return sheet && sheet->hasPicture(); });
        return watch.secondsFrom(start);
    };

    const int rounds = 7;
    volatile int sink = 0;
    struct Case {
        const char *name;
        QString file;
        QSize size;
    };
    const Case cases[] = {{"24 MP JPEG", "photo.jpg", {6000, 4000}},
                          {"12 MP HEIC", "photo.heic", {4032, 3024}},
                          {"24 MP DNG", "photo.dng", {6000, 4000}}};
    for (const Case &c : cases) {
        const ImageRecord record = library.add(c.file, c.size);
        const QString path = library.path(c.file);
        const auto decode = [&] {
            const auto start = Clock::now();
            const auto image = loadOriented(path, viewer::kMaxPixelSize);
            sink = sink + (image ? image->width() : 0);
            return secondsSince(start);
        };
        // Once each first: QML compiled, caches warm.
        if (!open(record)) {
            std::printf("%s: the viewer showed no picture\n", c.name);
            return 1;
        }
        decode();
        std::vector<double> opened, decoded;
        for (int i = 0; i < rounds; ++i) {
            opened.push_back(open(record).value_or(0));
            decoded.push_back(decode());
        }
        bench::printRatio(std::string(c.name) + ": viewer open to picture vs bounded decode", median(opened),
                          median(decoded));
    }

    // The turn: an open viewer on the 8192 x 8192 picture, turned right and back in turns, so
    // the pending turns cancel and nothing is saved.
    const ImageRecord large = library.add("large.jpg", {8192, 8192});
    if (!open(large)) {
        std::printf("8192 px: the viewer showed no picture\n");
        return 1;
    }
    QQuickWindow *window = viewers.window();
    DetailViewerSheet *sheet = viewers.sheet();
    sheet->setCommitDelayForTesting(3600 * 1000);
    std::vector<double> turns, frames, blocked;
    for (int i = 0; i < 2 * rounds; ++i) {
        {
            std::atomic<bool> turned = false;
            FrameWatch watch(window, [&] { return turned.load(); });
            const auto start = Clock::now();
            sheet->rotate(i % 2 == 0 ? 1 : -1);
            blocked.push_back(secondsSince(start));
            turned = true;
            turns.push_back(watch.secondsFrom(start).value_or(0));
        }
        {
            FrameWatch watch(window, [] { return true; });
            const auto start = Clock::now();
            window->update();
            frames.push_back(watch.secondsFrom(start).value_or(0));
        }
    }
    bench::printRatio("8192 px: quarter turn to frame vs a frame without change", median(turns), median(frames));
    std::printf("%-60s %10.3f ms  %s\n", "8192 px: GUI thread held by the turn command", median(blocked) * 1e3,
                bench::loadNote().c_str());
    sheet->flushPendingRotation();
    viewers.closeAll();
    QCoreApplication::processEvents();
    return measureLargePng(library, viewers);
}
