// Search by image on a generated library of 100,000 items with 100,000 vectors, limit 500.
//
// 1. A handed-over record searched by its stored vector, end to end through the panel until its
//    result model is filled, against the bare vector search over the same index.
// 2. A cut-out of a picture searched with its encode (a small model of the real file formats,
//    so that the figure shows what the panel adds), against the encode of that cut-out alone.

#include "BenchSupport.hpp"
#include "GeneratedLibrary.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/OpenBlas.hpp"
#include "views/Search/ImageSearchController.hpp"
#include "views/Search/ImageSearchCrop.hpp"

#include "testing/TinySiglipFolder.hpp"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <random>

using namespace orvalis;

namespace {

// Fills a temporary library with generated items and times the search panel twice, each time
// against the part of the work it cannot avoid: first the bare vector search, then the encode of a
// cut-out. writeClusteredVectors replaces the stored vectors through a connection of its own, so
// loadIndex has to follow it before the engine can search the new ones. The panel works through
// the event loop, which spinUntil keeps turning until the search is over. The second part
// overwrites the vectors of the first, so the two cannot be swapped or mixed.
constexpr int kItems = 100000;
constexpr int kLimit = 500;
constexpr float kThreshold = 0.4f;

// Runs the event loop until done() holds.
template <typename Fn> void spinUntil(Fn done)
{
    // The condition is tested before events are handled, so a state already reached costs nothing.
    // There is no time limit: done() has to become true through the events handled here.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Vectors near the first axis (cosine about 0.9 to each other), so that every row passes the
// threshold and the limit decides.
void writeClusteredVectors(const QString &databasePath, size_t rows, size_t dimension, unsigned seed)
{
    sqlite3 *raw = nullptr;
    sqlite3_open(databasePath.toUtf8().constData(), &raw);
    // The old rows go before BEGIN, in a transaction of their own; the inserts then share one,
    // which spares a commit per row.
    sqlite3_exec(raw, "DELETE FROM embeddings; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO embeddings (image_id, vec, kind) VALUES (?, ?, ?);", -1, &insert, nullptr);
    std::mt19937 rng(seed);
    // The deviation sets how close the vectors lie: with 1,000 dimensions the noise adds about
    // 1000 x 0.0001 = 0.1 to the squared length, which puts the cosine to the first axis near 1 /
    // sqrt(1.1) = 0.95 and between two vectors near 1 / 1.1 = 0.91.
    std::normal_distribution<float> dist(0.0f, 0.01f);
    std::vector<float> v(dimension);
    const std::string kind = EmbeddingRecord::standardKind().toStdString();
    for (size_t r = 0; r < rows; ++r) {
        double norm = 0;
        for (size_t i = 0; i < dimension; ++i) {
            v[i] = (i == 0 ? 1.0f : 0.0f) + dist(rng);
            norm += double(v[i]) * v[i];
        }
        // Scales to length 1, so that a dot product of two rows is their cosine.
        for (float &x : v)
            x = float(x / std::sqrt(norm));
        const QByteArray blob(reinterpret_cast<const char *>(v.data()), qsizetype(v.size() * sizeof(float)));
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, int64_t(r + 1));
        sqlite3_bind_blob(insert, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

QImage testPicture()
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QPainter painter(&image);
    painter.fillRect(100, 80, 300, 200, Qt::yellow);
    return image;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // This and the config folder below must be set before QApplication is built, which picks its
    // platform plugin then; the run needs no display and leaves the user's settings alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    openblas::checkBuild();
    std::printf("OpenBLAS kernel %s\n", openblas::coreName().c_str());

    QTemporaryDir dir;
    AppState state;
    AppSettings settings = state.settings();
    settings.dataDirectoryPath = dir.path();
    state.setSettings(settings);
    const auto db = state.database();
    db->open(dir.filePath("orvalis.db"));
    bench::generateImages(*db, kItems);
    state.setIsDatabaseOpen(true);
    const auto engine = state.vectorEngine();
    const auto loadIndex = [&] {
        state.setIsVectorEngineReady(false);
        // The coroutine reaches its captures through this lambda object, which dies at the end of
        // the statement, so the task has to finish inside the wait call.
        bench::wait([&]() -> QCoro::Task<bool> {
            co_await state.loadVectorEmbeddings();
            co_return true;
        }());
        std::printf("index %d vectors\n", engine->count());
    };

    // 1. Stored vector, end to end.
    writeClusteredVectors(dir.filePath("orvalis.db"), kItems, EmbeddingRecord::standardDimension, 5);
    loadIndex();
    ImageRecord source = *db->fetchImage(1);
    // The generated rows name files that do not exist, so this copy of the record gets a real
    // picture, saved below; the database row keeps its old name.
    source.filename = QStringLiteral("data/imported/source.png");
    QDir().mkpath(dir.filePath("data/imported"));
    testPicture().save(dir.filePath(source.filename));
    // Both sides search with the same vector: the bare search gets it here, the panel through the
    // record with id 1.
    const std::vector<float> stored = db->fetchEmbedding(1, EmbeddingRecord::standardKind())->vector;

    size_t bareHits = 0;
    const double bare = bench::medianSeconds([&] { bareHits = engine->search(stored, kThreshold, kLimit, 1).size(); });
    ImageSearchController panel;
    panel.setAppState(&state);
    panel.setSimilarityThreshold(kThreshold);
    panel.setSearchLimit(kLimit);
    state.findSimilarImages(source);
    // hasSearched() is needed as well, since isSearching() is also false before the first search
    // has begun.
    spinUntil([&] { return panel.hasSearched() && !panel.isSearching(); });
    const double full = bench::medianSeconds([&] {
        panel.performSearch();
        // Ends as soon as the flag is down, so it counts on performSearch() raising it before it
        // returns.
        spinUntil([&] { return !panel.isSearching(); });
    });
    std::printf("%zu bare hits; the panel shows %d\n", bareHits, panel.results()->displayedCount());
    bench::printRatio("stored-vector search to the filled result model vs vector search", full, bare);

    // 2. A cut-out with its encode, on the small model's vectors.
    const test::TinySiglipFolder tiny;
    const QString models = dir.filePath("models");
    QDir().rename(tiny.modelsDir(), models);
    const QImage picture = testPicture();
    // As fractions of 640 x 480 the selection spans x 96 to 416 and y 72 to 288, which takes in
    // the whole yellow rectangle.
    const QImage cut = *ImageSearchCrop::crop(picture, QRectF(0.15, 0.15, 0.5, 0.45));
    // The small model decides the vector length, and the stored vectors must have the same one to
    // be comparable with its queries.
    const size_t dimension = SigLIPService::shared().encodeImage(cut, models).result().size();
    writeClusteredVectors(dir.filePath("orvalis.db"), kItems, dimension, 7);
    loadIndex();
    const double encodeAlone = bench::medianSeconds([&] {
        // The crop is timed here too, because the panel also starts from a selection rectangle.
        const auto cutOut = ImageSearchCrop::crop(picture, QRectF(0.15, 0.15, 0.5, 0.45));
        SigLIPService::shared().encodeImage(*cutOut, models).result();
    });
    state.setImageSearchSource(std::nullopt);
    panel.setQueryImage(picture, QStringLiteral("Bild"), std::nullopt);
    // Lets any search started by the new picture end first, so that it does not run into the timed
    // ones.
    spinUntil([&] { return !panel.isSearching(); });
    const double cropSearch = bench::medianSeconds([&] {
        panel.searchSelection(QRectF(0.15, 0.15, 0.5, 0.45));
        spinUntil([&] { return !panel.isSearching(); });
    });
    std::printf("cut-out %dx%d, %d-dimensional vectors; the panel shows %d\n", cut.width(), cut.height(),
                int(dimension), panel.results()->displayedCount());
    bench::printRatio("cut-out search with its encode vs the encode alone", cropSearch, encodeAlone);
    return 0;
}
