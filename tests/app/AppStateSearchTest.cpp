/*
 * Exercises similarity search from the query to the gallery. The query vector is the item's stored
 * one or, failing that, is encoded from a picture. The index, loaded on the first search, ranks by
 * cosine, and its hits are then matched against the database, which removes deleted and trashed
 * items. Errors take different ways out: imageSearchResults() throws, searchByImage() returns an
 * empty list, and showSimilarImagesInGallery() puts the reason in the status message.
 */
#include "testing/JobsLibrary.hpp"

#include "app/ImageSearchError.hpp"
#include "services/embedding/SigLIPService.hpp"

#include <QUrl>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class ImageSearch : public test::JobsLibrary {
protected:
    // Five items along one direction: a is the query itself, b to d ever farther away, e opposite.
    void addFive()
    {
        // The cosines to {1, 0, 0} are 1, about 0.954, about 0.894, 0.8 and -1. A minimum score of
        // 0.5 therefore keeps a to d. The vectors of b and c are not of unit length.
        const std::vector<std::vector<float>> vectors{
            {1, 0, 0}, {0.95f, 0.3f, 0}, {0.9f, 0.45f, 0}, {0.8f, 0.6f, 0}, {-1, 0, 0}};
        for (size_t i = 0; i < vectors.size(); ++i) {
            // Counts up from 'a', giving a.jpg to e.jpg; ids[0] to ids[4] follow the same order.
            const ImageRecord r = addPhoto(QStringLiteral("%1.jpg").arg(QChar('a' + int(i))));
            storeVector(r.id, vectors[i]);
            ids.append(r.id);
        }
    }
    // Keeps the order of the hits, so a comparison also checks the ranking.
    static QList<int64_t> resultIds(const QList<SemanticSearchResult> &results)
    {
        QList<int64_t> list;
        for (const auto &r : results)
            list.append(r.id());
        return list;
    }
    // Filled by addFive(), which has to run before a test uses an index into it.
    QList<int64_t> ids;
};

}  // namespace

// The tag text goes into the key as stored, without trimming or splitting, so "Natur, Berge" and
// "Natur,Berge" give different keys. A null text and a missing one both give "42_".
TEST(SemanticSearchResult, CompositeKeyIsIdAndStoredTagText)
{
    ImageRecord record;
    record.id = 42;
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral("Natur, Berge"), "42_Natur, Berge"},
        {QStringLiteral("Natur,Berge"), "42_Natur,Berge"},
        {QStringLiteral(" Natur "), "42_ Natur "},
        {QString(), "42_"},
        {std::nullopt, "42_"},
    };
    for (const auto &[tags, key] : cases) {
        record.tags = tags;
        const SemanticSearchResult result{record, 0.5f};
        EXPECT_EQ(result.compositeKey(), key);
        EXPECT_EQ(result.id(), 42);
    }
}

TEST_F(ImageSearch, QueryVectorPrefersTheStoredVector)
{
    addFive();
    // No model is installed: only the stored vector can answer.
    EXPECT_EQ(runTask(state.imageSearchVector(QImage(), ids[0])), storedVector(ids[0]));
    try {
        // There is no vector for this id and the picture is null, so neither source can supply a
        // query.
        runTask(state.imageSearchVector(QImage(), 9999));
        ADD_FAILURE() << "no stored vector and no image";
    } catch (const ImageSearchError &error) {
        EXPECT_EQ(error.kind(), ImageSearchError::Kind::imageUnavailable);
        EXPECT_EQ(error.errorDescription(), "Das Suchbild konnte nicht gelesen oder analysiert werden.");
    }
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::green);
    // With a usable picture the missing model is the obstacle, and the service's own error comes
    // through, not an ImageSearchError.
    EXPECT_THROW(runTask(state.imageSearchVector(image, std::nullopt)), SigLIPService::ServiceError);
}

TEST_F(ImageSearch, EmptyIndexIsReportedAfterTheLoadOnDemand)
{
    // A photo without a vector leaves the index empty although the library is not.
    addPhoto("ohne.jpg");
    EXPECT_FALSE(state.isVectorEngineReady());
    try {
        runTask(state.imageSearchResults({1, 0, 0}, 0.1f, 10, std::nullopt));
        ADD_FAILURE() << "the index is empty";
    } catch (const ImageSearchError &error) {
        EXPECT_EQ(error, ImageSearchError(ImageSearchError::Kind::emptyIndex));
        EXPECT_EQ(localizedDescription(error), "Der Bildindex ist leer. Importiere zunächst Bilder mit KI-Analyse.");
    }
    // The load itself succeeded; having found no vectors does not leave the engine marked as not
    // ready.
    EXPECT_TRUE(state.isVectorEngineReady());
}

TEST_F(ImageSearch, ResultsFollowHitOrderWithoutMissingTrashedOrExcludedItems)
{
    addFive();
    // The arguments are the query vector, the lowest score, the largest number of hits and an item
    // to leave out.
    auto all = runTask(state.imageSearchResults({1, 0, 0}, 0.5f, 10, std::nullopt));
    EXPECT_EQ(resultIds(all), (QList<int64_t>{ids[0], ids[1], ids[2], ids[3]}));
    // The score is a true cosine: 0.95 divided by the vector's length of about 0.996 gives about
    // 0.954. A plain dot product would give 0.95 and fail.
    EXPECT_NEAR(all[1].score, 0.95f / std::sqrt(0.95f * 0.95f + 0.09f), 1e-5);

    // The index keeps the vectors of a deleted and a trashed item.
    state.database()->deleteImage(ids[1]);
    // Both calls go straight to the database, so the index still returns b and c as hits. They
    // must drop out when the records are looked up.
    state.database()->trashImage(ids[2]);
    EXPECT_EQ(resultIds(runTask(state.imageSearchResults({1, 0, 0}, 0.5f, 10, std::nullopt))),
              (QList<int64_t>{ids[0], ids[3]}));
    EXPECT_EQ(resultIds(runTask(state.imageSearchResults({1, 0, 0}, 0.5f, 10, ids[0]))), (QList<int64_t>{ids[3]}));

    // The flag is set before the search starts, so it must end with SearchCancelled and not with
    // results.
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    EXPECT_THROW(runTask(state.imageSearchResults({1, 0, 0}, 0.5f, 10, std::nullopt, cancelled)), SearchCancelled);

    state.database()->close();
    EXPECT_THROW(runTask(state.imageSearchResults({1, 0, 0}, 0.5f, 10, std::nullopt)), DatabaseError);
}

TEST_F(ImageSearch, SimilarImagesReplaceTheGalleryUnderABanner)
{
    addFive();
    runTask(state.reloadFirstPage());
    // Selection and filter are set so that the test can see the similar search clear them.
    state.setSelectedImageIds({ids[4]});
    SearchFilter filter;
    filter.minRating = 2;
    state.setSearchFilter(filter);
    const int64_t generation = state.imagesQueryGeneration();
    const ImageRecord query = *state.database()->fetchImage(ids[0]);

    // The query item counts as a hit of its own, which makes four: a to d. Item e points the
    // opposite way.
    runTask(state.showSimilarImagesInGallery(query, "a"));
    EXPECT_EQ(state.similarSearchBannerTitle(), "Ähnliche Bilder zu 'a' (4 Treffer)");
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{ids[0], ids[1], ids[2], ids[3]}));
    EXPECT_EQ(state.filteredTotalCount(), 4);
    EXPECT_FALSE(state.hasMoreImages());
    EXPECT_EQ(state.selectedImage()->id, ids[0]);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_EQ(state.searchFilter(), SearchFilter());
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_EQ(state.statusMessage(), "4 ähnliche Bilder im Hauptfenster angezeigt");
    EXPECT_GT(state.imagesQueryGeneration(), generation) << "a first-page load in flight must be dropped";

    // Going back loads the normal page with all five items. The earlier minRating of 2 is not
    // restored.
    runTask(state.clearSimilarSearchInGallery());
    EXPECT_FALSE(state.similarSearchBannerTitle());
    EXPECT_EQ(state.images().size(), 5);
    EXPECT_EQ(state.searchFilter(), SearchFilter());
}

TEST_F(ImageSearch, SimilarImagesWithoutMatchOrWithoutAnyVector)
{
    addFive();
    const ImageRecord lonely = addPhoto("einsam.jpg");
    // At right angles to the other five, so their cosine is 0. Its own hit is lost because the
    // item is in the trash, which leaves none.
    storeVector(lonely.id, {0, 0, 1});
    state.database()->trashImage(lonely.id);
    runTask(state.showSimilarImagesInGallery(*state.database()->fetchImage(lonely.id), "einsam"));
    EXPECT_EQ(state.similarSearchBannerTitle(), "Ähnliche Bilder zu 'einsam' (0 Treffer)");
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_FALSE(state.selectedImage());
    EXPECT_EQ(state.statusMessage(), "0 ähnliche Bilder im Hauptfenster angezeigt");

    // No stored vector and no readable file: the gallery stays as it is.
    runTask(state.reloadFirstPage());
    const ImageRecord unreadable = add("kaputt.jpg");
    runTask(state.showSimilarImagesInGallery(unreadable, "kaputt"));
    EXPECT_EQ(state.statusMessage(), "Keine Vektordaten für dieses Bild vorhanden.");
    // The page was loaded before kaputt.jpg was added and the lonely item is in the trash, so five
    // items remain.
    EXPECT_EQ(state.images().size(), 5);

    // A readable file without a model to encode it.
    const ImageRecord photo = addPhoto("neu.jpg");
    // The picture can be read this time, so the search gets as far as the encoder and reports the
    // missing model.
    runTask(state.showSimilarImagesInGallery(photo, "neu"));
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler bei der Ähnlichkeitssuche: SigLIP2-Modell nicht gefunden"))
        << state.statusMessage().toStdString();
}

// Guards the query generation: a page load that began earlier must not overwrite the similar
// results when it finishes later.
TEST_F(ImageSearch, SimilarResultsSurviveAFirstPageLoadThatWasAlreadyRunning)
{
    // A library large enough that reading its first page outlasts the similar search.
    state.database()->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                              "INSERT INTO images (filename, date) SELECT 'data/x' || i || '.jpg', "
                              "'2020-01-01 10:00:00' FROM n;");
    addFive();
    // The task starts here but is not awaited until the similar search has finished.
    auto loading = state.reloadFirstPage();
    runTask(state.showSimilarImagesInGallery(*state.database()->fetchImage(ids[0]), "a"));
    runTask(std::move(loading));
    // The four hits are still there; a late first page would have replaced them.
    EXPECT_EQ(state.images().size(), 4);
    EXPECT_TRUE(state.similarSearchBannerTitle());
}

// The same item asked for twice must give a new request id, since the source alone would look
// unchanged to the panel.
TEST_F(ImageSearch, HandOverToTheSearchPanelStartsANewRequestEachTime)
{
    const ImageRecord r = addPhoto("a.jpg");
    state.findSimilarImages(r);
    const QUuid first = state.imageSearchRequestID();
    EXPECT_EQ(state.imageSearchSource(), r);
    EXPECT_EQ(state.currentSection(), AppSection::imageSearch);
    state.findSimilarImages(r);
    EXPECT_NE(state.imageSearchRequestID(), first);
}

TEST_F(ImageSearch, SearchByImageFileEncodesAndNeverFails)
{
    installModel();
    const ImageRecord a = addPhoto("a.jpg");
    // Differs from a.jpg in shape and colour, so that each picture can rank first for itself.
    const ImageRecord b = addPhoto("b.jpg", 30, 90, Qt::white);
    // A minimum of -1 lets through each possible cosine, so the number of hits depends on the
    // index alone.
    EXPECT_TRUE(runTask(state.searchByImage(QUrl::fromLocalFile(mediaPath(a)), -1.0f, 10)).isEmpty())
        << "an empty index gives no hits";
    // Encodes both photos; before this the search had nothing to compare with.
    runTask(state.indexMissingEmbeddings());
    const auto hits = runTask(state.searchByImage(QUrl::fromLocalFile(mediaPath(a)), -1.0f, 10));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].id(), a.id);
    EXPECT_NEAR(hits[0].score, 1.0f, 1e-4);
    QImage image;
    ASSERT_TRUE(image.load(mediaPath(b)));
    EXPECT_EQ(runTask(state.searchByImage(image, -1.0f, 10)).first().id(), b.id);

    // A missing file and a null picture both end in an empty list, not an exception.
    EXPECT_TRUE(runTask(state.searchByImage(QUrl::fromLocalFile(lib.file("fehlt.jpg")), -1.0f, 10)).isEmpty());
    EXPECT_TRUE(runTask(state.searchByImage(QImage(), -1.0f, 10)).isEmpty());
    state.database()->close();
    EXPECT_TRUE(runTask(state.searchByImage(image, -1.0f, 10)).isEmpty()) << "unreadable records are skipped";
}
