// Live Text over a 24-megapixel photo of a printed page: the viewer's analysis (scaled down to
// its analysis size, words and codes, its strips read side by side) against one engine reading
// the same picture whole, in turns, and against Tesseract alone at full size, with the word
// recall of each and of the other candidate sizes; then the time from a new picture to its first
// "no text" report, against the analysis itself.

#include "BenchSupport.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "platform/LiveTextAnalyzer.hpp"
#include "platform/TextRecognition.hpp"
#include "testing/LiveTextFixtures.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"
#include "views/Viewer/LiveTextController.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>

#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Tesseract's text of the whole picture, read by the import's engine at full size.
QString fullSizeText(tesseract::TessBaseAPI &api, const QImage &picture)
{
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    api.SetSourceResolution(kTesseractAssumedResolution);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.Clear();
    return text ? QString::fromUtf8(text.get()) : QString();
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    QGuiApplication app(argc, argv);
    limitTesseractThreadsToLoad();

    std::printf("making the 6000 x 4000 page...\n");
    const test::PrintedPage page = test::printedPage(6000, 4000, 44);
    std::printf("%lld words printed\n", static_cast<long long>(page.words.size()));

    auto engine = loadTesseractEngine();
    if (!engine) {
        std::printf("the language data is missing\n");
        return 1;
    }
    // Both engines are loaded before the clocks start.
    LiveTextAnalyzer chosen;
    if (!chosen.isSupported())
        return 1;
    fullSizeText(*engine, test::printedLines({QStringLiteral("Anlauf")}));
    chosen.analyze(test::printedLines({QStringLiteral("Anlauf")}));

    QString baselineText;
    const double baseline = bench::medianSeconds([&] { baselineText = fullSizeText(*engine, page.image); }, 1);
    std::printf("Tesseract at 6000 px: %.1f s, word recall %.3f\n", baseline,
                test::wordRecall(page.words, baselineText));

    // The viewer's analysis, its strips read side by side, against one engine reading the whole
    // picture at the same size, in turns.
    LiveTextAnalyzer single(LiveTextAnalyzer::kMaxAnalysisSide, 1);
    single.isSupported();
    // The first analysis loads the engines of every strip; later ones reuse them.
    chosen.analyze(page.image);
    LiveTextResult chosenResult;
    LiveTextResult singleResult;
    const bench::PairedSeconds viewer =
        bench::interleavedMedians([&] { chosenResult = chosen.analyze(page.image); },
                                  [&] { singleResult = single.analyze(page.image); }, 3);
    const double chosenRecall = test::wordRecall(page.words, chosenResult.analysis.text);
    const double singleRecall = test::wordRecall(page.words, singleResult.analysis.text);
    std::printf("analysis at %d px in %d strips: %.2f s, word recall %.3f; one engine: %.2f s, word recall %.3f\n",
                LiveTextAnalyzer::kMaxAnalysisSide, LiveTextAnalyzer::defaultStripCount(), viewer.work, chosenRecall,
                viewer.baseline, singleRecall);
    bench::printRatio("Live Text analysis of a 24 MP page vs one engine at the same size", viewer.work,
                      viewer.baseline);
    std::printf("word recall of the strips vs one engine: %.3f (limit 0.98: %s)\n", chosenRecall / singleRecall,
                chosenRecall >= 0.98 * singleRecall ? "ok" : "OVER");
    std::printf("Live Text analysis at the viewer's size: %.2f s with %d cores (limit 3 s: %s)  %s\n", viewer.work,
                omp_get_num_procs(), viewer.work <= 3.0 ? "ok" : "OVER", bench::loadNote().c_str());
    bench::printRatio("Live Text analysis of a 24 MP page vs Tesseract at full size", viewer.work, baseline);
    for (const int side : {2048, 4096}) {
        LiveTextAnalyzer analyzer(side);
        analyzer.analyze(page.image);
        LiveTextResult result;
        const double seconds = bench::medianSeconds([&] { result = analyzer.analyze(page.image); }, 1);
        std::printf("analysis at %d px: %.2f s, word recall %.3f\n", side, seconds,
                    test::wordRecall(page.words, result.analysis.text));
    }

    // A new picture in a viewer: the first "no text" report comes on the next turn of the loop,
    // long before the analysis ends.
    QTemporaryDir dir;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = dir.path();
    state.setSettings(settings);
    QDir().mkpath(dir.filePath("data/imported"));
    ImageRecord record;
    record.id = 1;
    record.filename = QStringLiteral("data/imported/seite.jpg");
    QImageWriter writer(dir.filePath(record.filename), "jpeg");
    if (!writer.write(page.image)) {
        std::printf("could not write the page\n");
        return 1;
    }
    std::vector<double> firstReports;
    std::vector<double> results;
    for (int round = 0; round < 3; ++round) {
        LiveTextController::clearCacheForTesting();
        DetailViewerSheet sheet(record, state, std::nullopt, true, [] {});
        LiveTextController controller;
        Clock::time_point start;
        double firstReport = -1;
        double result = -1;
        QObject::connect(&sheet, &DetailViewerSheet::fullImageChanged, [&] { start = Clock::now(); });
        controller.setSheet(&sheet);
        QObject::connect(&controller, &LiveTextController::reported, [&](bool hasText, const QString &) {
            if (firstReport < 0)
                firstReport = secondsSince(start);
            else if (hasText)
                result = secondsSince(start);
        });
        sheet.start();
        while (result < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        firstReports.push_back(firstReport);
        results.push_back(result);
    }
    std::sort(firstReports.begin(), firstReports.end());
    std::sort(results.begin(), results.end());
    bench::printRatio("first \"no text\" report after a new picture vs its analysis", firstReports[1], results[1],
                      0.01);
    return 0;
}
