/*
 * Moves an AppState from one library folder to another and checks what stays, what goes and who
 * holds which library. The tests fill small databases directly, open them through initializeApp or
 * switchDataDirectory, and wait for the vector load before reading the engine. Loads run in the
 * background, so several tests change folder or destroy the state while one may still be running
 * and then let the workers finish, which gives a late result the chance to show. The last test
 * uses the same kind of state to tag a whole library with two made-up concepts.
 */
#include "testing/JobsLibrary.hpp"

#include "services/embedding/AutoTaggingService.hpp"
#include "services/import/FolderWatcherService.hpp"
#include "testing/RunTask.hpp"

#include <QThread>

using namespace orvalis;
using orvalis::test::runTask;
using orvalis::test::useLibrary;

namespace {

// A library folder of its own with items whose vectors all point along one axis.
void fillLibrary(const QString &folder, int items, size_t axis, size_t dimension = 3)
{
    DatabaseService db;
    db.open(folder + QStringLiteral("/orvalis.db"));
    for (int i = 0; i < items; ++i) {
        ImageRecord r;
        // Only the row is made; no file with this name is written, as these tests need nothing but
        // the database.
        r.filename = QStringLiteral("data/%1.jpg").arg(i);
        const int64_t id = db.insertImage(r);
        // With dimension 3 and axis 0 this gives (1, 0.01, 0.01). Two libraries filled along
        // different axes are therefore almost at right angles and easy to tell apart in a search.
        std::vector<float> vector(dimension, 0.01f);
        vector[axis] = 1;
        db.saveEmbedding({id, vector, EmbeddingRecord::standardKind(), std::nullopt});
    }
}

// Asks for both conditions, because a state that is merely idle may not have loaded any vectors
// yet.
bool indexed(const AppState &state) { return !state.isIndexingVectors() && state.isVectorEngineReady(); }

}  // namespace

TEST(LibrarySwitch, LeavesNothingOfThePreviousLibraryBehind)
{
    test::TempLibrary first, second;
    fillLibrary(first.path(), 3, 0);
    fillLibrary(second.path(), 1, 1);
    // The first folder stores 300 while the running state gets 777 in memory only. The two numbers
    // later show which settings were used: 777 is carried into a folder without settings, 300
    // comes back from this one.
    AppSettings own;
    own.dataDirectoryPath = first.path();
    own.maxThumbnailDimension = 300;
    own.save();
    AppState state;
    useLibrary(state, first.path());
    AppSettings kept = state.settings();
    kept.maxThumbnailDimension = 777;
    state.setSettings(kept);
    runTask(state.initializeApp());
    ASSERT_TRUE(test::settle([&] { return indexed(state); }));
    ASSERT_EQ(state.vectorEngine()->count(), 3);
    // Selection, focus and one undo step are filled on purpose, so that the switch has something
    // to clear.
    const ImageRecord focused = state.images().at(0);
    state.setSelectedImage(focused);
    state.setSelectedImageIds({focused.id});
    runTask(state.setColorLabel(QStringLiteral("red"), focused));
    ASSERT_EQ(state.undoManager()->count(), 1);

    // A load of the first library is still running when the switch happens.
    state.loadVectorEmbeddings();
    runTask(state.switchDataDirectory(second.path()));
    // Waits for the old load to end as well; a result delivered too late would then be in the
    // engine when it is counted below.
    test::waitForWorkers();
    ASSERT_TRUE(test::settle([&] { return indexed(state); }));

    EXPECT_EQ(state.settings().dataDirectoryPath, second.path());
    EXPECT_EQ(AppSettings::load(second.path()).maxThumbnailDimension, 777) << "saved into the new folder";
    EXPECT_EQ(AppSettings::persistedDataDirectory(), second.path());
    EXPECT_EQ(state.totalImageCount(), 1);
    EXPECT_EQ(state.images().size(), 1);
    EXPECT_EQ(state.undoManager()->count(), 0);
    EXPECT_FALSE(state.selectedImage());
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_TRUE(state.selectedImagesCache().isEmpty());
    EXPECT_EQ(state.vectorEngine()->count(), 1);
    const std::vector<float> firstAxis{1, 0, 0};
    // The second library's vector is (0.01, 1, 0.01) and scores about 0.01 against this axis, far
    // below 0.9. A vector left over from the first library would score almost 1.
    EXPECT_TRUE(state.vectorEngine()->search(firstAxis, 0.9f, 10).empty()) << "no vector of the first library";
    EXPECT_EQ(state.statusMessage(), "1 Bilder | 1 KI-Embeddings bereit");

    // Back to a folder that has its own settings: they are taken as they are.
    runTask(state.switchDataDirectory(first.path()));
    ASSERT_TRUE(test::settle([&] { return indexed(state); }));
    EXPECT_EQ(state.settings().maxThumbnailDimension, 300);
    EXPECT_EQ(state.vectorEngine()->count(), 3);
}

TEST(LibrarySwitch, StateMayGoWhileItsVectorsLoad)
{
    test::TempLibrary lib;
    // 2000 vectors of full length keep the load busy long enough for the state to be destroyed
    // during it; the assertion on isIndexingVectors confirms that this was so.
    fillLibrary(lib.path(), 2000, 0, EmbeddingRecord::standardDimension);
    auto state = std::make_unique<AppState>();
    useLibrary(*state, lib.path());
    runTask(state->initializeApp());
    ASSERT_TRUE(state->isIndexingVectors());
    state.reset();
    test::waitForWorkers();
    // Runs whatever the worker queued for the main thread, at most 20 rounds of 10 ms. An ending
    // that still used the destroyed state would do so here.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(LibrarySwitch, FailedOpenOfANewFolderStillForgetsTheOldLibrary)
{
    test::TempLibrary first, broken;
    fillLibrary(first.path(), 2, 0);
    QFile junk(broken.file("orvalis.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 4096 times the letter x is no database, so opening this folder fails.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    AppState state;
    useLibrary(state, first.path());
    runTask(state.initializeApp());
    ASSERT_EQ(state.images().size(), 2);
    useLibrary(state, broken.path());
    runTask(state.initializeApp());
    EXPECT_FALSE(state.isDatabaseOpen());
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_EQ(state.totalImageCount(), 0);
    EXPECT_FALSE(state.isVectorEngineReady());
    // Nothing waited for the first library's vector load, so it may still have been running at the
    // change. The count is read only once it has ended.
    test::waitForWorkers();
    EXPECT_EQ(state.vectorEngine()->count(), 0);
}

TEST(LibrarySwitch, ReleasesTheOldLibraryAndStaysOutOfOneOpenElsewhere)
{
    test::TempLibrary first, second;
    fillLibrary(first.path(), 2, 0);
    fillLibrary(second.path(), 1, 1);
    // Two states in one process act as two windows, each holding one library.
    AppState state, other;
    useLibrary(state, first.path());
    runTask(state.initializeApp());
    useLibrary(other, second.path());
    runTask(other.initializeApp());
    ASSERT_TRUE(test::settle([&] { return indexed(state) && indexed(other); }));

    QStringList stops;
    // Replaced only after the first library is open, so the list records just the stops that
    // follow. Their number is left open; at least one is required.
    state.setHotFolderWatcherForTesting(
        {[](const QString &, FolderWatcherService::NewFilesHandler) {}, [&] { stops.append(QStringLiteral("stop")); }});
    useLibrary(state, second.path());
    runTask(state.initializeApp());
    EXPECT_FALSE(state.isDatabaseOpen());
    EXPECT_FALSE(state.database()->isOpen());
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_FALSE(stops.isEmpty());
    EXPECT_EQ(state.statusMessage(),
              QStringLiteral("Fehler beim Öffnen: Die Mediathek ist bereits in einem anderen Fenster geöffnet."));

    // The first library is free for another window now.
    useLibrary(other, first.path());
    runTask(other.initializeApp());
    EXPECT_TRUE(other.isDatabaseOpen());
    EXPECT_EQ(other.totalImageCount(), 2);
    // And the second one for this state.
    useLibrary(state, second.path());
    runTask(state.initializeApp());
    EXPECT_TRUE(state.isDatabaseOpen());
    EXPECT_EQ(state.totalImageCount(), 1);
    ASSERT_TRUE(test::settle([&] { return indexed(state) && indexed(other); }));
}

namespace {

// The concept vectors belong to a service shared by the whole process, so the destructor empties
// them again; otherwise later tests would tag with these two.
class LibraryTagging : public test::JobsLibrary {
protected:
    LibraryTagging()
    {
        AutoTaggingService::shared().setConceptVectorsForTesting(
            {{QStringLiteral("Landschaft"), {1, 0, 0}}, {QStringLiteral("Berge"), {0, 1, 0}}});
    }
    ~LibraryTagging() override { AutoTaggingService::shared().setConceptVectorsForTesting({}); }
};

}  // namespace

TEST_F(LibraryTagging, TagsTheLibraryReportsOnTheMainThreadAndReloads)
{
    const ImageRecord plain = add("a.jpg");
    storeVector(plain.id, {1, 0, 0});
    ImageRecord tagged = add("b.jpg");
    tagged.tags = QStringLiteral("LANDSCHAFT");
    state.database()->updateImage(tagged);
    storeVector(tagged.id, {1, 1, 0});
    add("ohne_vektor.jpg");

    QStringList texts;
    bool onMainThread = true;
    // With the limit 0.23, (1, 0, 0) matches Landschaft alone. (1, 1, 0) scores about 0.71 by
    // cosine on both concepts, but already carries LANDSCHAFT in capitals, so only Berge is new.
    // That makes 2 tags on 2 images.
    const auto result = runTask(state.autoTagLibrary(0.23f, [&](float, const QString &text) {
        onMainThread = onMainThread && QThread::currentThread() == state.thread();
        texts.append(text);
    }));
    EXPECT_EQ(result, (AutoTaggingService::BatchResult{2, 2}));
    EXPECT_EQ(state.statusMessage(), "2 KI-Tags für 2 Bilder vergeben");
    // The progress texts may arrive after the task has ended, so they are waited for. The item
    // without a vector gets no tag but is counted in 3 von 3.
    ASSERT_TRUE(test::settle([&] { return texts.size() == 2; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(texts.last(), "3 von 3 Bildern klassifiziert (2 Tags)...");
    ASSERT_EQ(state.images().size(), 3) << "the page is read again";
    QStringList pageTags;
    for (const ImageRecord &r : state.images())
        pageTags.append(r.tags.value_or(QString()));
    EXPECT_TRUE(pageTags.contains("LANDSCHAFT, Berge")) << pageTags.join(" | ").toStdString();
    EXPECT_TRUE(pageTags.contains("Landschaft"));
}
