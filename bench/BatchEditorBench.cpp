// The batch editor's pane with 10,000 selected ids (most of them only in the selection cache):
// resolving the selected records and building the strip and the tag overview, against a bare
// pass over the same records that reads each one's tag list.

#include "BenchSupport.hpp"

#include "app/AppState.hpp"
#include "views/Inspector/BatchEditorController.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvalis;

// Gives the state its first page of records, the cache of all 10,000 and the selected ids before
// the controller gets the state, so each refresh works on the full selection. The bare pass, the
// resolving and the refresh are each timed as the median of five runs.
int main(int argc, char **argv)
{
    // Qt picks its platform when the application object is built, so this is set before it; the
    // benchmark then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);

    constexpr int kSelected = 10000;
    QList<ImageRecord> records;
    records.reserve(kSelected);
    QSet<int64_t> ids;
    for (int i = 0; i < kSelected; ++i) {
        ImageRecord r;
        r.id = i + 1;
        r.filename = QStringLiteral("data/imported/2024/05/01/img%1.jpg").arg(i);
        // Two to six tags per record, out of 300 names. Record i = 4 gets six, numbered 28, 41,
        // 54, 67, 80 and 93; the steps of 13 keep the tags within one record distinct.
        QStringList tags;
        for (int t = 0; t < 2 + i % 5; ++t)
            tags.append(QStringLiteral("Schlagwort %1").arg((i * 7 + t * 13) % 300));
        r.tags = tags.join(QStringLiteral(", "));
        r.normalizedTags = r.tags->toLower();
        records.append(r);
        ids.insert(r.id);
    }

    AppState state;
    state.setImages(records.mid(0, AppState::kPageSize));
    state.updateSelectedImagesCache(records);
    state.setSelectedImageIds(ids);
    BatchEditorController editor;
    editor.setAppState(&state);

    const QList<ImageRecord> &all = state.selectedImagesCache();
    const double bare = bench::medianSeconds([&] {
        // The volatile sink keeps the compiler from dropping a pass whose result nothing else
        // reads.
        volatile qsizetype sink = 0;
        for (const ImageRecord &r : all)
            sink = sink + r.tagList().size();
    });
    const double resolve = bench::medianSeconds([&] {
        volatile qsizetype sink = state.selectedImages().size();
        (void)sink;
    });
    const double pane = bench::medianSeconds([&] { editor.refresh(); });
    bench::printRatio("selectedImages() of 10,000 ids vs a pass over their tag lists", resolve, bare);
    bench::printRatio("batch editor refresh (records, strip, tag overview) vs the same pass", pane, bare);
    std::printf("%d records, %d tags in the overview, %d tiles + %d\n", static_cast<int>(state.selectedImages().size()),
                editor.tagCounts()->count(), static_cast<int>(editor.stripTiles().size()), editor.extraTileCount());
    return 0;
}
