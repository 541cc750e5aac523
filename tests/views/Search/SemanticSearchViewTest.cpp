// The text search panel: its fields and counts, the negative row, batch tagging, the tiles'
// actions and the hand-over; searches and tagging runs that end after the panel is gone; and
// the screen with the tiny test model, which types a query and gets ranked tiles.

#include "views/Search/SemanticSearchViewModel.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/ScreenHarness.hpp"

#include <QPromise>
#include <random>
#include <QTest>

namespace orvalis::test {
namespace {

using Encoding = SigLIPService::TextEncoding;

// Fixture that runs the panel against a real AppState and database. The text encoder is replaced
// by a table lookup, so a query's vector is known in advance and the expected ranking follows from
// the vectors that addDogs stores.
class SemanticSearch : public JobsLibrary {
protected:
    SemanticSearch()
    {
        // The encoder captures this and reads vectors, pending and encodes. These members are
        // initialised before the constructor body runs, so the lambda may be handed out here.
        state.setTextEncoderForTesting(fakeEncoder());
        panel = std::make_unique<SemanticSearchViewModel>();
        panel->setAppState(&state);
    }

    // Encodes the texts of `vectors`; others give no vector.
    AppState::TextEncoder fakeEncoder()
    {
        // The second argument is ignored. A text takes one of three ways: the open promise if a
        // test has set one, a finished future without a value for an unknown text, or a finished
        // future with the stored vector.
        return [this](const QString &text, const QString &) {
            // Counted before the lookup, so texts without a vector count as well. Tests use the
            // number to see how many texts a search had encoded.
            ++encodes;
            // While pending is set it wins over the table, and the test decides when the encoding
            // ends.
            if (pending)
                return pending->future();
            // The text is lower-cased but not trimmed: "Hund" finds the key "hund", while " hund "
            // would find nothing.
            const auto found = vectors.constFind(text.toLower());
            if (found == vectors.constEnd())
                return QtFuture::makeReadyFuture(std::optional<Encoding>());
            return QtFuture::makeReadyFuture(std::optional<Encoding>(Encoding{*found, {10.0f, -5.0f}}));
        };
    }

    // Stores a photo together with its tags, favourite mark and vector. It returns the record as
    // read back from the database, so that later comparisons use what was really stored.
    ImageRecord item(const QString &name, std::vector<float> vector, const QString &tags = {}, bool favorite = false)
    {
        ImageRecord r = addPhoto(name);
        if (!tags.isEmpty()) {
            r.tags = tags;
            // The whole record is written by updateImage below, so the lower-case tags are set
            // here along with the tags to keep the two in step.
            r.normalizedTags = tags.toLower();
        }
        r.isFavorite = favorite;
        state.database()->updateImage(r);
        storeVector(r.id, std::move(vector));
        return *state.database()->fetchImage(r.id);
    }
    // Three dogs, best first: a tagged favourite, an untagged favourite and an untagged one.
    void addDogs()
    {
        // Against the query {1, 0, 0} the dot products are 1, 0.98 and 0.95 for the dogs and 0 for
        // the car. That gives the dogs a fixed order and keeps the car out of the hits.
        tagged = item("hund1.jpg", {1, 0, 0}, "Hund", true);
        untaggedFavorite = item("hund2.jpg", {0.98f, 0.2f, 0}, {}, true);
        untagged = item("hund3.jpg", {0.95f, 0.3f, 0});
        item("auto.jpg", {0, 0, 1});
        // Has to come after the four items, because the search index is filled from the vectors
        // stored by then.
        runTask(state.loadVectorEmbeddings());
        // The query gets the same vector as the tagged dog, which makes that dog the best possible
        // match.
        vectors.insert("hund", {1, 0, 0});
    }
    QList<int64_t> ids(const QList<SemanticSearchResult> &results) const
    {
        // Keeps the order of the results, so comparing two lists checks the ranking as well as the
        // members.
        QList<int64_t> list;
        for (const auto &r : results)
            list.append(r.id());
        return list;
    }
    void searchFor(const QString &text)
    {
        // Sets the text and waits until the search has ended. Tests that need a search still in
        // flight call performSearch instead.
        panel->setSearchQuery(text);
        runTask(panel->search());
    }

    // Keys must be lower case, since fakeEncoder lower-cases the text before it looks it up.
    QHash<QString, std::vector<float>> vectors;
    // Null unless a test wants to hold an encoding open. It must be set before the search starts.
    std::unique_ptr<QPromise<std::optional<Encoding>>> pending;
    int encodes = 0;
    // Held by pointer so that a test can destroy the panel while its work is running. The state
    // belongs to the base class and outlives it.
    std::unique_ptr<SemanticSearchViewModel> panel;
    // Filled by addDogs. They are copies from that moment and do not follow later changes in the
    // database.
    ImageRecord tagged, untaggedFavorite, untagged;
};

}  // namespace

TEST_F(SemanticSearch, BeforeTheFirstSearchAndForABlankQuery)
{
    // No vector has been loaded yet, so the counts in the toggle and in the intro text are 0.
    EXPECT_EQ(panel->content(), "intro");
    EXPECT_EQ(panel->untaggedToggleText(), "Nur ungetaggte (0)");
    EXPECT_EQ(panel->resultCount(), 0);
    EXPECT_FALSE(panel->isFilterActive());
    EXPECT_EQ(panel->thresholdText(), "20%");
    EXPECT_EQ(panel->weightText(), "50%");
    EXPECT_EQ(panel->introText(), "Gib eine beliebige Bildbeschreibung auf Deutsch, Niederländisch oder Englisch ein.\n"
                                  "Orvalis durchsucht alle 0 Vektor-Embeddings in Echtzeit mit OpenBLAS.");

    // Spaces and a line break count as blank. The search then returns before it encodes anything,
    // and neither the status line nor hasSearched changes.
    panel->setSearchQuery(" \n ");
    EXPECT_FALSE(panel->canSearch());
    runTask(panel->search());
    EXPECT_FALSE(panel->hasSearched());
    EXPECT_FALSE(panel->isSearching());
    EXPECT_EQ(state.statusMessage(), "Bereit");
    EXPECT_EQ(encodes, 0);

    // The sliders keep to their steps and ranges.
    panel->setSimilarityThreshold(0.5500001);
    // Compared with the exact float, so the setter has to snap to the step and not just pass on
    // 0.5500001.
    EXPECT_EQ(panel->similarityThreshold(), 0.55f);
    EXPECT_EQ(panel->thresholdText(), "55%");
    panel->setSimilarityThreshold(0.35000000000000003);
    // As a float, 0.35 lies slightly below 0.35, so times 100 it is about 34.9999994. Cutting off
    // the decimals would show 34%; the text has to be rounded.
    EXPECT_EQ(panel->thresholdText(), "35%");
    panel->setSimilarityThreshold(2);
    // Values beyond the range are not refused but moved to its end: 2 becomes 0.8 here, and the
    // weight 0.1 becomes 20% below.
    EXPECT_EQ(panel->similarityThreshold(), 0.8f);
    panel->setNegativeWeight(0.1);
    EXPECT_EQ(panel->weightText(), "20%");
    panel->setSearchLimit(70);
    // The limit takes certain values only: 70 becomes 100, while 500 is kept as it is.
    EXPECT_EQ(panel->searchLimit(), 100);
    panel->setSearchLimit(500);
    EXPECT_EQ(panel->searchLimit(), 500);
}

TEST_F(SemanticSearch, ASearchPublishesItsHitsAndTheFiltersNarrowWhatIsShown)
{
    addDogs();
    EXPECT_TRUE(panel->introText().contains("alle 4 Vektor-Embeddings"));
    // The spaces must be gone before the text reaches the encoder, which does not trim. The
    // trimmed text is also what lastSearchedQuery and the status line show.
    searchFor(" hund ");
    EXPECT_EQ(ids(panel->results()->searchResults()), (QList<int64_t>{tagged.id, untaggedFavorite.id, untagged.id}));
    EXPECT_EQ(panel->lastSearchedQuery(), "hund");
    EXPECT_EQ(state.statusMessage(), "3 Treffer für \"hund\"");
    EXPECT_EQ(panel->content(), "grid");
    EXPECT_EQ(panel->results()->displayedModel()->count(), 3);
    EXPECT_EQ(panel->untaggedResultsCount(), 2);
    EXPECT_EQ(panel->untaggedButtonText(), "Ungetaggte taggen (2)\u2026");
    // The hits are in the selection cache, so a click outside the gallery resolves.
    EXPECT_EQ(state.selectedImagesCache().size(), 3);

    // The filter works on the hits already found. The third dog leaves the grid, yet it still
    // counts as untagged, because that number is taken from all three hits and not from the two
    // shown.
    panel->setFilterOnlyFavorites(true);
    EXPECT_EQ(ids(panel->results()->displayedResults()), (QList<int64_t>{tagged.id, untaggedFavorite.id}));
    EXPECT_EQ(panel->untaggedResultsCount(), 2) << "counts hits the grid does not show";
    EXPECT_EQ(panel->untaggedToggleText(), "Nur ungetaggte (2)");
    EXPECT_EQ(panel->countText(), "2 von 3 Treffern");
    // Filters add up, and none of the dogs has a rating, so nothing is left to show. The content
    // switches to "empty" although the search itself still has three hits.
    panel->setFilterMinRating(4);
    EXPECT_EQ(panel->content(), "empty");
    EXPECT_EQ(panel->emptyTitle(), "Keine Treffer für \"hund\"");
    EXPECT_EQ(panel->countText(), "0 von 3 Treffern");
    // Clears both filters at once. The grid is filled again from the kept hits without a new
    // search.
    panel->resetFilters();
    EXPECT_FALSE(panel->isFilterActive());
    EXPECT_EQ(panel->results()->displayedModel()->count(), 3);

    // A search without hits shows the no-hit view.
    searchFor("katze");
    // The encoder has no vector for "katze", and no file name or tag contains the word either.
    EXPECT_EQ(panel->content(), "empty");
    EXPECT_EQ(state.statusMessage(), "0 Treffer für \"katze\"");
}

TEST_F(SemanticSearch, TheNegativeRowKeepsItsTextWhenHiddenAndSearchesAgainWhenClosed)
{
    // The encode counter shows which texts a search used: one for the query and one more when the
    // negative row takes part.
    addDogs();
    vectors.insert("nacht", {0, 1, 0});
    panel->closeNegativePrompt();
    EXPECT_EQ(encodes, 0) << "closing before any search only hides the row";

    // The first toggle opens the row and the second hides it. Hiding leaves the text in place,
    // unlike closeNegativePrompt, which empties it.
    panel->toggleNegativePrompt();
    panel->setNegativeQuery("Nacht");
    panel->toggleNegativePrompt();
    EXPECT_FALSE(panel->showNegativePrompt());
    EXPECT_EQ(panel->negativeQuery(), "Nacht");
    searchFor("hund");
    EXPECT_EQ(encodes, 1) << "a hidden row is not used";

    // With the row open again the search encodes "hund" and "Nacht", which takes the count from 1
    // to 3. The query is encoded afresh although it has not changed.
    panel->toggleNegativePrompt();
    runTask(panel->search());
    EXPECT_EQ(encodes, 3);
    // Closing after a search clears the text, hides the row and starts a search by itself, now
    // with the query alone: 3 + 1 = 4.
    panel->closeNegativePrompt();
    EXPECT_EQ(panel->negativeQuery(), "");
    EXPECT_FALSE(panel->showNegativePrompt());
    // The test holds no task for this search, so it polls. Both conditions are needed: the counter
    // already rises when the encoding starts, and isSearching falls at the end.
    EXPECT_TRUE(settle([&] { return encodes == 4 && !panel->isSearching(); }));
}

TEST_F(SemanticSearch, UntaggedHitsAreTaggedInOneRunAndTheResultsFollow)
{
    addDogs();
    searchFor("hund");
    // With both filters on, one hit is shown, but the tagging below still aims at both untagged
    // hits. Its targets come from the whole result list.
    panel->setFilterOnlyFavorites(true);
    panel->setFilterOnlyUntagged(true);
    EXPECT_EQ(ids(panel->results()->displayedResults()), QList<int64_t>{untaggedFavorite.id});
    // Selects a hit that the filters hide, so that the run has to bring the selected image up to
    // date as well.
    state.setSelectedImage(*state.database()->fetchImage(untagged.id));

    panel->results()->tagUntaggedResults();
    EXPECT_TRUE(panel->results()->showTagDialog());
    EXPECT_EQ(panel->results()->tagDialogTargetIDs(), (QList<int64_t>{untaggedFavorite.id, untagged.id}));
    EXPECT_EQ(panel->suggestedTag(), "hund");
    // The same tag in two spellings. addTagToInput appends with a comma and leaves what was typed
    // alone; the duplicate is dropped only when the tags are stored.
    panel->results()->setTagInput("Natur, natur");
    panel->results()->addTagToInput("hund");
    EXPECT_EQ(panel->results()->tagInput(), "Natur, natur, hund");
    // Index 2 is the untagged dog, the last in the ranking.
    const QString keyBefore = panel->results()->searchResults()[2].compositeKey();
    runTask(panel->results()->batchTagging());

    // Tags are compared without regard to case and the first spelling stays: "Natur, natur, hund"
    // is stored as "Natur, hund". The status line quotes the input unchanged.
    EXPECT_EQ(state.database()->fetchImage(untagged.id)->tags, "Natur, hund");
    EXPECT_EQ(state.statusMessage(), "2 Bilder getaggt mit: Natur, natur, hund");
    EXPECT_EQ(panel->untaggedResultsCount(), 0);
    EXPECT_TRUE(panel->results()->displayedResults().isEmpty()) << "tagged items leave the untagged display";
    // The key has to change along with the tags, and the hit has to equal the selected image,
    // although no new search was made.
    EXPECT_NE(panel->results()->searchResults()[2].compositeKey(), keyBefore);
    EXPECT_EQ(panel->results()->searchResults()[2].image, *state.selectedImage());
    // One tick for the whole run, not one for each of the two images.
    EXPECT_EQ(state.imageMetadataChangeTick(), 1);

    // Tagging one hit from its tile; a closed database reports and changes nothing.
    panel->results()->commands()->editTags(tagged.id);
    // Editing from a tile takes exactly that hit, even if it is tagged already, and starts with an
    // empty input instead of the text of the last run.
    EXPECT_EQ(panel->results()->tagDialogTargetIDs(), QList<int64_t>{tagged.id});
    EXPECT_EQ(panel->results()->tagInput(), "");
    // Only separators, so no tag is left after splitting. The run ends without touching an image,
    // and the tick stays at 1.
    panel->results()->setTagInput(" , ");
    runTask(panel->results()->batchTagging());
    EXPECT_EQ(state.imageMetadataChangeTick(), 1);
    panel->results()->setTagInput("Meer");
    state.database()->close();
    runTask(panel->results()->batchTagging());
    EXPECT_EQ(state.statusMessage(), "Tagging-Fehler: Verbindungsfehler: Datenbank nicht geöffnet.");
    EXPECT_EQ(state.imageMetadataChangeTick(), 1);
}

// The text search's tiles mark their hits as the search by image's do: a hit changes only when
// the mark was stored, and a failure is shown in the panel as well as in the status line.
TEST_F(SemanticSearch, TileMarksPatchTheHitOrReportTheFailure)
{
    addDogs();
    // The screen makes its own view model on the same state. The test works with that one, because
    // the fixture's panel is not what the tiles are bound to.
    ScreenHarness screen(state, QStringLiteral("Search/SemanticSearchView.qml"));
    ASSERT_TRUE(screen.root);
    auto *model = screen.root->property("viewModel").value<SemanticSearchViewModel *>();
    ASSERT_NE(model, nullptr);
    model->setSearchQuery(QStringLiteral("hund"));
    runTask(model->search());
    SearchResults *results = model->results();
    // An id that is not among the hits gives a default record, so a lost hit fails the check that
    // follows and does not read an empty optional.
    const auto hit = [&](int64_t id) { return results->resultRecord(id).value_or(ImageRecord()); };
    runTask(results->favoriteTask(untagged));
    EXPECT_TRUE(hit(untagged.id).isFavorite);
    runTask(results->ratingTask(untagged, 3));
    EXPECT_EQ(hit(untagged.id).rating, 3);
    EXPECT_EQ(results->actionError(), "");
    EXPECT_FALSE(screen.item("resultActionError")->isVisible());

    // From here on nothing can be stored, so both marks have to fail and the hits must keep their
    // old values.
    state.database()->close();
    runTask(results->ratingTask(tagged, 5));
    EXPECT_EQ(hit(tagged.id).rating, 0);
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Bewerten: ")) << state.statusMessage().toStdString();
    EXPECT_EQ(results->actionError(), state.statusMessage());
    // This dog is a favourite already, so a mark applied without being stored would show up as
    // false. The new error also replaces the rating's text in the panel.
    runTask(results->favoriteTask(tagged));
    EXPECT_TRUE(hit(tagged.id).isFavorite) << "unchanged";
    EXPECT_TRUE(results->actionError().startsWith("Fehler: ")) << results->actionError().toStdString();
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("resultActionError")->isVisible(); }));
    EXPECT_EQ(screen.item("resultActionErrorText")->property("text").toString(), results->actionError());
    // Lets queued work finish while the screen still exists.
    drainPendingTasks();
}

TEST_F(SemanticSearch, TheChangeTickRefreshesTheSelectedHit)
{
    addDogs();
    searchFor("hund");
    // The title is changed in this copy only and never written to the database, so the hit can get
    // it from nowhere but the selected image.
    ImageRecord edited = *state.database()->fetchImage(untagged.id);
    edited.title = QStringLiteral("Bello");
    state.setSelectedImage(edited);
    EXPECT_NE(panel->results()->searchResults()[2].image.title, "Bello");
    // Selecting the image leaves the hit as it was. Only the tick makes the panel copy the
    // selected record into its results.
    state.bumpImageMetadataChangeTick();
    EXPECT_EQ(panel->results()->searchResults()[2].image.title, "Bello");
}

TEST_F(SemanticSearch, TilesSelectOpenWithTheShownHitsAndHandOverToTheGallery)
{
    addDogs();
    searchFor("hund");
    // Two of the three hits stay visible. The viewer gets just those two, while the hand-over to
    // the gallery further down takes all three.
    panel->setFilterOnlyFavorites(true);
    panel->results()->commands()->select(untaggedFavorite.id);
    EXPECT_EQ(state.selectedImage()->id, untaggedFavorite.id);
    EXPECT_EQ(panel->results()->focusedId(), untaggedFavorite.id);

    QList<ImageRecord> playlist;
    QObject::connect(&state, &AppState::viewerWindowRequested, &state,
                     [&](const ImageRecord &, const QList<ImageRecord> &list, bool) { playlist = list; });
    panel->results()->commands()->openViewer(tagged.id);
    EXPECT_EQ(idsOf(playlist), (QList<int64_t>{tagged.id, untaggedFavorite.id}));
    EXPECT_EQ(state.selectedImage()->id, tagged.id);
    // Actions the panel does not offer do nothing.
    panel->results()->commands()->requestDelete(tagged.id);
    panel->results()->commands()->setPickFlag(tagged.id, 1);
    // Work started by these two calls would end later, so it is given time to finish before the
    // database is checked.
    drainPendingTasks();
    EXPECT_FALSE(state.database()->fetchImage(tagged.id)->isTrashed());
    EXPECT_EQ(state.database()->fetchImage(tagged.id)->pickFlag.value_or(0), 0);

    // Prepares a multiple selection, a generation number and a section that the hand-over has to
    // change.
    state.setSelectedImageIds({untagged.id});
    const int64_t generation = state.imagesQueryGeneration();
    state.setCurrentSection(AppSection::semanticSearch);
    panel->showInMainWindow();
    EXPECT_EQ(state.similarSearchBannerTitle(), "Suchergebnisse für 'hund' (3 Treffer)");
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{tagged.id, untaggedFavorite.id, untagged.id}));
    EXPECT_EQ(state.filteredTotalCount(), 3);
    // The hits are the complete list, so there is no further page to load behind them.
    EXPECT_FALSE(state.hasMoreImages());
    EXPECT_EQ(state.selectedImage()->id, tagged.id);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_EQ(state.searchFilter(), SearchFilter());
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_EQ(state.statusMessage(), "3 Treffer im Hauptfenster angezeigt");
    EXPECT_GT(state.imagesQueryGeneration(), generation) << "a first-page load in flight must be dropped";

    // The favourites filter hides this dog in the panel, yet its id still resolves and becomes the
    // source of the search by image.
    panel->results()->commands()->findSimilar(untagged.id);
    EXPECT_EQ(state.currentSection(), AppSection::imageSearch);
    EXPECT_EQ(state.imageSearchSource()->id, untagged.id);
}

TEST_F(SemanticSearch, ASearchEndingAfterThePanelIsGoneStillWritesTheState)
{
    addDogs();
    // Set before the search starts, so the encoder returns a future that stays open until the test
    // finishes it.
    pending = std::make_unique<QPromise<std::optional<Encoding>>>();
    panel->setSearchQuery("hund");
    panel->performSearch();
    EXPECT_TRUE(panel->isSearching());
    // The panel goes while the search waits for its vector. What follows may therefore rely on the
    // state alone, which is still alive.
    panel.reset();
    pending->start();
    // The same vector as "hund" has in the table, so the late search finds the three dogs.
    pending->addResult(std::optional<Encoding>(Encoding{{1, 0, 0}, {10.0f, -5.0f}}));
    pending->finish();
    EXPECT_TRUE(settle([&] { return state.statusMessage() == "3 Treffer für \"hund\""; }));
    EXPECT_EQ(state.selectedImagesCache().size(), 3);
}

TEST_F(SemanticSearch, ATaggingRunEndingAfterThePanelIsGoneStillTags)
{
    addDogs();
    searchFor("hund");
    panel->results()->tagUntaggedResults();
    panel->results()->setTagInput("Natur");
    // Starts the run without waiting for it, so the panel is destroyed before the test has seen
    // the end of the run.
    panel->results()->performBatchTagging();
    panel.reset();
    EXPECT_TRUE(settle([&] { return state.statusMessage() == "2 Bilder getaggt mit: Natur"; }));
    drainPendingTasks();
    EXPECT_EQ(state.database()->fetchImage(untagged.id)->tags, "Natur");
}

// With the tiny model in the library's models folder, typing a query ranks the tiles.
TEST_F(SemanticSearch, TheScreenTypesAQueryAndShowsRankedTiles)
{
    installModel();
    // An empty function takes the fake encoder away, so the query goes through the installed
    // model.
    state.setTextEncoderForTesting({});
    const QString models = lib.file(QStringLiteral("models"));
    const auto vectorOf = [&](const char *text) {
        // Waits for the encoding, so the vectors are ready before the items are stored.
        return SigLIPService::shared().encodeText(QString::fromUtf8(text), models).result()->vector;
    };
    const std::vector<float> wanted = vectorOf("Hund am Strand");
    // The picture gets the vector of the very text that is typed later, which makes it the best
    // possible match.
    const ImageRecord beachDog = item("strandhund.jpg", wanted);
    item("auto.jpg", vectorOf("rotes Auto vor altem Haus"));
    // Unrelated pictures, so that the match stands out from the query's score distribution.
    std::mt19937 rng(7);
    // The fixed seed makes every run with the same standard library produce the same pictures.
    std::normal_distribution<float> normal;
    for (int i = 0; i < 30; ++i) {
        // As long as the model's vector, so that all stored vectors have the same dimension.
        std::vector<float> v(wanted.size());
        for (float &x : v)
            x = normal(rng);
        item(QStringLiteral("anderes%1.jpg").arg(i), v);
    }
    runTask(state.loadVectorEmbeddings());

    ScreenHarness screen(state, QStringLiteral("Search/SemanticSearchView.qml"));
    ASSERT_TRUE(screen.root);
    auto *model = screen.root->property("viewModel").value<SemanticSearchViewModel *>();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(screen.item("introView")->isVisible());
    EXPECT_FALSE(screen.item("handOverButton")->isVisible());
    screen.screenshot("search", "semantic-intro.png");

    // Key events need an active window and a focused field, so the window is activated and waited
    // for before the field takes the focus and the typing starts.
    screen.view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.view.get()));
    QQuickItem *field = screen.item("searchField");
    field->forceActiveFocus();
    for (const char c : std::string("Hund am Strand"))
        QTest::keyClick(screen.view.get(), c);
    EXPECT_EQ(model->searchQuery(), "Hund am Strand");
    QTest::keyClick(screen.view.get(), Qt::Key_Return);
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("resultTile_0") != nullptr; }));
    EXPECT_EQ(model->results()->searchResults().first().id(), beachDog.id);
    // Compares each hit with the one before it. Equal scores are allowed, and with a single hit
    // the loop does nothing.
    for (qsizetype i = 1; i < model->results()->searchResults().size(); ++i)
        EXPECT_GE(model->results()->searchResults()[i - 1].score, model->results()->searchResults()[i].score);
    EXPECT_EQ(screen.item("resultTile_0")->property("image").toMap().value("id").toLongLong(), beachDog.id);
    EXPECT_TRUE(screen.item("handOverButton")->isVisible());
    // The number of hits is left open, because some of the random pictures may pass the threshold
    // too.
    EXPECT_TRUE(state.statusMessage().endsWith(" Treffer für \"Hund am Strand\""))
        << state.statusMessage().toStdString();
    screen.screenshot("search", "semantic-results.png");
    drainPendingTasks();
}

// Without the model the panel says why over its keyword hits, which show no similarity badge;
// a search with the model takes the notice away again.
TEST_F(SemanticSearch, WithoutTheModelThePanelSaysWhyAndShowsNoScores)
{
    addDogs();
    // A narrow and a wide panel, each with its own screen. The photos are added once, before the
    // loop.
    for (const int width : {430, 1100}) {
        SCOPED_TRACE(width);
        state.setTextEncoderForTesting({});  // the library has no model
        ScreenHarness screen(state, QStringLiteral("Search/SemanticSearchView.qml"), QSize(width, 550));
        ASSERT_TRUE(screen.root);
        auto *model = screen.root->property("viewModel").value<SemanticSearchViewModel *>();
        ASSERT_NE(model, nullptr);
        // The model is missing already, but the notice appears only once a search has run into
        // that.
        EXPECT_FALSE(screen.item("modelNotice")->isVisible());
        model->setSearchQuery(QStringLiteral("Hund"));
        runTask(model->search());
        EXPECT_TRUE(
            model->modelNotice().startsWith(QStringLiteral("KI-Suche nicht verfügbar (SigLIP2-Modell nicht gefunden")))
            << model->modelNotice().toStdString();
        EXPECT_TRUE(model->modelNotice().endsWith(
            QStringLiteral("). Gezeigt werden nur Stichworttreffer, ohne Ähnlichkeitswert.")));
        EXPECT_FALSE(model->showsScores());
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("resultTile_0") != nullptr; }));
        QQuickItem *notice = screen.item("modelNoticeText");
        // The text has no width before the first layout, and the box below would mean nothing.
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return notice->isVisible() && notice->width() > 0; }));
        // The notice's own coordinates start at 0, so they are mapped to the root before being
        // compared with the panel's edges. Shortened text would also fit, hence the separate check
        // for truncation.
        const QRectF box = notice->mapRectToItem(screen.root, QRectF(0, 0, notice->width(), notice->height()));
        EXPECT_GE(box.left(), 0);
        EXPECT_LE(box.right(), width);
        EXPECT_FALSE(notice->property("truncated").toBool());
        EXPECT_FALSE(findItem(screen.item("resultTile_0"), "scoreBadge")->isVisible());
        screen.screenshot("search", QStringLiteral("semantic-no-model-%1.png").arg(width));

        // The same query with an encoder again. "Hund" is found under "hund", so the hits have
        // scores and the notice goes.
        state.setTextEncoderForTesting(fakeEncoder());
        runTask(model->search());
        EXPECT_EQ(model->modelNotice(), QString());
        EXPECT_TRUE(model->showsScores());
        EXPECT_FALSE(screen.item("modelNotice")->isVisible());
        ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("resultTile_0") != nullptr; }));
        // The tile is looked up anew on each try, because the second search may have replaced it.
        EXPECT_TRUE(
            ScreenHarness::waitFor([&] { return findItem(screen.item("resultTile_0"), "scoreBadge")->isVisible(); }));
    }
    drainPendingTasks();
}

// Nothing found without the model: the no-hit view says that the model is missing; lowering the
// threshold is advised only where it would let the keyword hits through.
TEST_F(SemanticSearch, WithoutTheModelTheNoHitViewNamesTheMissingModel)
{
    addDogs();
    state.setTextEncoderForTesting({});
    // No file name or tag contains "Katze", so there are no keyword hits either. Lowering the
    // threshold would not help, and the text must not suggest it.
    searchFor("Katze");
    ASSERT_EQ(panel->content(), "empty");
    EXPECT_TRUE(
        panel->emptyDescription().startsWith("Die KI-Suche ist nicht verfügbar, weil das SigLIP-2 KI-Modell fehlt"))
        << panel->emptyDescription().toStdString();
    EXPECT_FALSE(panel->emptyDescription().contains("Schwellenwert")) << panel->emptyDescription().toStdString();
    EXPECT_TRUE(panel->emptyDescription().endsWith("Tipp: Lade das SigLIP-2 KI-Modell in den Einstellungen herunter."));

    // At the default of 20% the keyword hits for "Hund" are shown; 0.6 is above their score. Here
    // the slider does help, so the tip names it next to the download.
    panel->setSimilarityThreshold(0.6);
    searchFor("Hund");
    ASSERT_EQ(panel->content(), "empty") << "the keyword hits stay below the threshold";
    EXPECT_TRUE(panel->emptyDescription().endsWith("Tipp: Senke den Schwellenwert-Regler oder lade das SigLIP-2 "
                                                   "KI-Modell in den Einstellungen herunter."));

    state.setTextEncoderForTesting(fakeEncoder());
    searchFor("Katze");
    EXPECT_TRUE(panel->emptyDescription().startsWith("Es wurden keine Bilder gefunden")) << "with the model";
}

// A long query in a narrow panel: title and text of the no-hit view wrap inside the panel.
TEST_F(SemanticSearch, TheNoHitViewWrapsInANarrowPanel)
{
    addDogs();
    state.setTextEncoderForTesting({});
    ScreenHarness screen(state, QStringLiteral("Search/SemanticSearchView.qml"), QSize(430, 550));
    ASSERT_TRUE(screen.root);
    auto *model = screen.root->property("viewModel").value<SemanticSearchViewModel *>();
    // Matches no photo and is long enough to need more than one line at this width.
    model->setSearchQuery(QStringLiteral("Sonnenuntergang am Strand"));
    runTask(model->search());
    ASSERT_EQ(model->content(), "empty");
    QQuickItem *noHits = screen.item("noHitsView");
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return noHits->isVisible(); }));
    for (const char *name : {"emptyTitle", "emptyDescription"}) {
        SCOPED_TRACE(name);
        QQuickItem *label = findItem(noHits, name);
        ASSERT_NE(label, nullptr);
        const QRectF box = label->mapRectToItem(screen.root, QRectF(0, 0, label->width(), label->height()));
        EXPECT_GE(box.left(), 0);
        EXPECT_LE(box.right(), 430);
        // contentWidth is the width of the text itself. A line that did not wrap would run over
        // the edge while the label's box still fits, so the box alone is not enough. The extra 1
        // allows for rounding.
        EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 1);
    }
    drainPendingTasks();
}

}  // namespace orvalis::test
