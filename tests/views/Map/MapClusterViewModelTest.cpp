// The map screen's state over a real library: loading and the initial camera, the jump to a top
// place, the place search (clusters first, then the gazetteer), manual geotagging with the
// stale-answer rule, the picker, the panel's actions and the geo smart album.

#include "views/Map/MapClusterViewModel.hpp"

#include "testing/GeotaggedCities.hpp"
#include "testing/JobsLibrary.hpp"

#include <QPromise>
#include <QFuture>

namespace orvalis::test {
namespace {

// Exercises MapClusterViewModel without QML over a real library database, and checks what the
// model reports as well as what reaches the database, the sidecar files and the shared app state.
// A test puts rows in with add or placed, loads them into vm, acts on vm and reads its getters.
// Two answers the model waits for, the reverse lookup of a dropped pin and the place search, can
// be replaced through the fixture: slowLookup holds each answer back until the test gives it,
// fakePlaces answers at once. Operations that return a task go through runTask, while a pin's
// lookup starts inside mapClicked and has to be awaited with waitUntil or drainPendingTasks.
class MapScreenState : public JobsLibrary {
protected:
    MapScreenState() { vm.setAppState(&state); }
    // A derived destructor's body runs before its members are destroyed, so work still queued here
    // finds vm alive.
    ~MapScreenState() override { drainPendingTasks(); }

    // Adds the row first, because the update needs its id, then writes the coordinates and reads
    // the row back, so the caller holds what the database stores. Without a locationName the row
    // has coordinates but no place.
    ImageRecord placed(const QString &name, double latitude, double longitude, std::optional<QString> locationName = {})
    {
        ImageRecord r = add(name);
        r.latitude = latitude;
        r.longitude = longitude;
        r.locationName = std::move(locationName);
        state.database()->updateImage(r);
        return *state.database()->fetchImage(r.id);
    }
    void load() { runTask(vm.loadGeolocatedImages()); }

    // A reverse lookup that answers only when the test says so.
    struct SlowLookup {
        // In order of asking: index 0 is the first lookup the model started. The promises are kept
        // here because a QPromise destroyed before it finishes cancels its future, which would end
        // the lookup early.
        std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> pending;
        std::vector<Coordinate> asked;
        void answer(size_t index, std::optional<QString> name)
        {
            // The result has to go in before finish, since a finished promise takes no more
            // results. An index that was never asked for makes at() throw, which fails the test.
            pending.at(index)->addResult(std::move(name));
            pending.at(index)->finish();
        }
    };
    std::shared_ptr<SlowLookup> slowLookup()
    {
        auto lookup = std::make_shared<SlowLookup>();
        // The function holds its own share of the record, so it stays valid for as long as the
        // model keeps the function, even after the test's pointer is gone.
        vm.setReverseLookupForTesting([lookup](Coordinate c) {
            auto promise = std::make_shared<QPromise<std::optional<QString>>>();
            promise->start();
            lookup->pending.push_back(promise);
            lookup->asked.push_back(c);
            return promise->future();
        });
        return lookup;
    }
    // A place search that answers at once, counting its calls.
    void fakePlaces(std::optional<FoundPlace> place)
    {
        // A later call replaces the answer but not the log: searchedFor goes on collecting over
        // the whole test. The place is captured by value, so each fake keeps its own.
        vm.setPlaceSearchForTesting([this, place](QString query) {
            searchedFor.append(query);
            return QtFuture::makeReadyFuture(place);
        });
    }

    MapClusterViewModel vm;
    QStringList searchedFor;
};

TEST_F(MapScreenState, LoadCountsEveryRowAndPlacesTheCameraOnAValidFirstItemOnce)
{
    // Latitude ends at 90, so 95 is stored as a coordinate but cannot be put on the map.
    placed("weit.jpg", 95, 6.0);
    placed("a.jpg", 50.77, 6.08, QStringLiteral("Aachen"));
    add("ohne.jpg");
    load();
    EXPECT_EQ(vm.geolocatedCount(), 2) << "the out-of-range row is counted";
    EXPECT_EQ(vm.clusters().size(), 1u) << "but has no marker";
    EXPECT_FALSE(vm.position()) << "the first row fails the test, so the camera stays automatic";
    // Only a.jpg has a place name; the out-of-range row has none and ohne.jpg has no coordinates
    // either.
    EXPECT_EQ(vm.topLocations().size(), 1);

    MapClusterViewModel fresh;
    fresh.setAppState(&state);
    // The front row is the out-of-range one. With it in the trash, a.jpg comes first in the new
    // model's first load and its valid coordinate can place the camera.
    state.database()->trashImage(vm.geolocatedImages().front().id);
    runTask(fresh.loadGeolocatedImages());
    ASSERT_TRUE(fresh.position());
    EXPECT_EQ(*fresh.position(), (MapCameraRegion{{50.77, 6.08}, 2.5, 2.5, 0}));
    placed("b.jpg", 10, 10);
    runTask(fresh.loadGeolocatedImages());
    EXPECT_EQ(fresh.position()->centre, (Coordinate{50.77, 6.08})) << "later loads leave the camera";
}

TEST_F(MapScreenState, JumpMovesTheCameraAndSelectsOnlyAClusterStrictlyNearby)
{
    placed("a.jpg", 50.0, 6.0, QStringLiteral("Nah"));
    placed("b.jpg", 51.0, 7.0, QStringLiteral("Fern"));
    load();
    vm.selectCluster(vm.clusters().back().id);
    const auto before = vm.selectedClusterId();

    // The name "x" matches no cluster, so whatever gets selected is found by coordinate alone. The
    // camera moves in either case.
    vm.jumpToLocation(TopLocation{"x", 1, {50.06, 6.0}});
    EXPECT_EQ(*vm.position(), (MapCameraRegion{{50.06, 6.0}, 0.08, 0.08, 800}));
    EXPECT_EQ(vm.selectedClusterId(), before) << "0.06 away: the selection stays";

    // Off by 0.04 in latitude and 0.04 in longitude from a.jpg, which still counts as near,
    // against 0.06 in latitude alone above.
    vm.jumpToLocation(TopLocation{"x", 1, {50.04, 5.96}});
    ASSERT_TRUE(vm.selectedCluster());
    EXPECT_EQ(vm.selectedCluster()->title, "Nah");
    EXPECT_EQ(vm.selectedImage()->filename, "data/imported/a.jpg");
    EXPECT_EQ(vm.cards()->rowCount(), 1);
}

TEST_F(MapScreenState, SearchLooksAmongTheClustersFirstThenAsksTheGazetteer)
{
    // Seven photos titled "Eupen" and three whose title merely contains it, in another cell, so a
    // local search has two clusters to add up.
    for (int i = 0; i < 7; ++i)
        placed(QStringLiteral("e%1.jpg").arg(i), 50.63, 6.03, QStringLiteral("Eupen"));
    for (int i = 0; i < 3; ++i)
        placed(QStringLiteral("k%1.jpg").arg(i), 50.70, 6.20, QStringLiteral("Kettenis bei Eupen"));
    placed("l.jpg", 50.63, 5.57, QStringLiteral("Liège"));
    load();
    fakePlaces(FoundPlace{QStringLiteral("Lüttich"), {50.64, 5.58}});

    // The blanks and the small initial must not matter: the query is trimmed and compared without
    // regard to case.
    vm.setSearchText(QStringLiteral(" eupen "));
    runTask(vm.searchPlaces());
    EXPECT_TRUE(searchedFor.isEmpty()) << "a local hit never asks the gazetteer";
    // 7 + 3: the count covers every matching cluster, while the selection and the camera go to one
    // of them, the seven titled "Eupen".
    EXPECT_EQ(vm.searchFeedback(), "10 Bilder in \"Eupen\" gefunden");
    EXPECT_EQ(*vm.position(), (MapCameraRegion{vm.selectedCluster()->coordinate, 0.06, 0.06, 800}));
    EXPECT_EQ(vm.selectedCluster()->title, "Eupen");
    EXPECT_FALSE(vm.isSearching());

    vm.setSearchText(QStringLiteral("liege"));
    runTask(vm.searchPlaces());
    // "liege" does not match "Liège", so the local pass finds nothing and the gazetteer is asked,
    // with the query as typed.
    EXPECT_EQ(searchedFor, QStringList{"liege"}) << "accents count in the local pass";
    EXPECT_EQ(vm.selectedCluster()->title, "Liège");
    // The line names the place that was found, not the query. The cluster at 50.63, 5.57 lies 0.01
    // from it on each axis and is therefore selected.
    EXPECT_EQ(vm.searchFeedback(), "1 Bilder in der Nähe von Lüttich");
    EXPECT_EQ(*vm.position(), (MapCameraRegion{{50.64, 5.58}, 0.1, 0.1, 800}));

    // A place far from every photo and without a name: the camera still moves there, which the
    // check after the next search relies on.
    fakePlaces(FoundPlace{QString(), {10.0, 10.0}});
    vm.setSearchText(QStringLiteral("Timbuktu"));
    runTask(vm.searchPlaces());
    EXPECT_EQ(vm.searchFeedback(), "Ort gefunden, aber keine Bilder in dieser Region vorhanden.");
    EXPECT_EQ(vm.selectedCluster()->title, "Liège") << "the selection stays";

    fakePlaces(std::nullopt);
    vm.setSearchText(QStringLiteral("  Xyz  "));
    runTask(vm.searchPlaces());
    // The message quotes the trimmed query.
    EXPECT_EQ(vm.searchFeedback(), "Keine Orte oder Bilder für \"Xyz\" gefunden.");
    EXPECT_EQ(vm.position()->centre, (Coordinate{10.0, 10.0})) << "the camera stays";

    vm.setSearchText(QStringLiteral("   "));
    EXPECT_FALSE(vm.canSearch());
    runTask(vm.searchPlaces());
    EXPECT_EQ(vm.searchFeedback(), "Keine Orte oder Bilder für \"Xyz\" gefunden.") << "a blank query does nothing";
}

// Tokyo imported first, then eleven photos in Europe: the camera opens on the first loaded item,
// whatever lies elsewhere; a top place selects the first cluster near it; and a search line
// stays while the user zooms out, until the next search or the clear button.
TEST_F(MapScreenState, CitiesOpenOnTheFirstItemAndKeepTheSearchLineUntilCleared)
{
    int n = 0;
    for (const CityPhoto &city : kTokyoAndElevenInEurope)
        placed(QStringLiteral("c%1.jpg").arg(n++), city.latitude, city.longitude, QString::fromUtf8(city.place));
    load();
    EXPECT_EQ(vm.clusters().size(), 12u);
    ASSERT_TRUE(vm.position());
    EXPECT_EQ(*vm.position(), (MapCameraRegion{{35.6762, 139.6503}, 2.5, 2.5, 0}));

    ASSERT_EQ(vm.topLocations().front().name, "Berlin");
    EXPECT_EQ(vm.topLocations().front().count, 2);
    vm.jumpToLocation(0);
    ASSERT_TRUE(vm.selectedCluster());
    // Twelve photos made twelve clusters, so the two counted under Berlin stand in different
    // cells. Their titles could be alike; the cell key tells them apart.
    EXPECT_EQ(vm.selectedCluster()->id, MapClusters::cellKey(52.5163, 13.3777)) << "not Alexanderplatz, also near";

    fakePlaces(FoundPlace{QStringLiteral("Oslo"), {59.9139, 10.7522}});
    vm.setSearchText(QStringLiteral("Oslo"));
    runTask(vm.searchPlaces());
    EXPECT_EQ(vm.searchFeedback(), "Ort gefunden, aber keine Bilder in dieser Region vorhanden.");
    // Takes the place of the user zooming out to the whole world after the search has written its
    // line.
    vm.setMapView(30, 40, 1.5, 700, 480);
    EXPECT_EQ(vm.markers()->rowCount(), 12) << "the world shows every marker";
    EXPECT_TRUE(vm.hasSearchFeedback()) << "zooming out is no new search";
    vm.clearSearch();
    EXPECT_FALSE(vm.hasSearchFeedback());
}

TEST_F(MapScreenState, SearchFindsATownInTheGazetteerWithTheNearestCluster)
{
    // No fake here: the real gazetteer answers. No title contains "Aachen", so the local pass
    // cannot catch the query first.
    placed("k.jpg", 50.78, 6.10, QStringLiteral("Im Dom"));
    placed("w.jpg", 50.80, 6.00);
    placed("w2.jpg", 50.80, 6.00);
    load();
    vm.setSearchText(QStringLiteral("Aachen"));
    runTask(vm.searchPlaces());
    ASSERT_TRUE(vm.position());
    // The tolerance leaves room for the exact centre the gazetteer holds for the town.
    EXPECT_NEAR(vm.position()->centre.latitude, 50.78, 0.05);
    EXPECT_NEAR(vm.position()->centre.longitude, 6.08, 0.05);
    // The single photo at 50.78, 6.10 is closer to Aachen than the pair at 50.80, 6.00, yet the
    // pair is reported: among the clusters near enough, order decides and not distance.
    EXPECT_EQ(vm.searchFeedback(), "2 Bilder in der Nähe von Aachen") << "the first cluster in order, the larger";
}

TEST_F(MapScreenState, ALateAnswerForAnEarlierPinIsDropped)
{
    auto lookup = slowLookup();
    vm.mapClicked(50.0, 6.0);
    EXPECT_FALSE(vm.hasDroppedCoordinate()) << "clicks count only in the mode";
    EXPECT_TRUE(lookup->pending.empty());
    vm.toggleManualGeotaggingMode();
    vm.mapClicked(50.0, 6.0);
    vm.mapClicked(51.0, 7.0);
    ASSERT_EQ(lookup->pending.size(), 2u);
    EXPECT_TRUE(vm.isReverseGeocodingDrop());

    // The lookups are answered in reverse: index 1 belongs to the pin at 51, 7 that is current,
    // index 0 to the one it replaced.
    lookup->answer(1, QStringLiteral("Zweiter Ort"));
    ASSERT_TRUE(waitUntil([&] { return !vm.isReverseGeocodingDrop(); }));
    lookup->answer(0, QStringLiteral("Erster Ort"));
    // The late answer must have had its chance to arrive, or the checks below would pass without
    // testing anything.
    drainPendingTasks();
    EXPECT_EQ(vm.droppedGeotagPlaceName(), "Zweiter Ort");
    EXPECT_EQ(vm.droppedGeotagCoordinate(), (Coordinate{51.0, 7.0}));
    EXPECT_EQ(vm.pinCaption(), "Zweiter Ort");

    // Discarded before its answer: the answer shows nowhere.
    vm.mapClicked(52.0, 8.0);
    vm.discardDroppedCoordinate();
    lookup->answer(2, QStringLiteral("Verworfen"));
    drainPendingTasks();
    EXPECT_FALSE(vm.hasDroppedCoordinate());
    EXPECT_FALSE(vm.droppedGeotagPlaceName());
    EXPECT_FALSE(vm.isReverseGeocodingDrop());
}

TEST_F(MapScreenState, ANameIsAppliedOnlyWithTheCoordinateItWasFoundFor)
{
    const ImageRecord item = add("x.jpg");
    state.setSelectedImage(item);
    auto lookup = slowLookup();
    vm.toggleManualGeotaggingMode();
    vm.mapClicked(10.0, -40.0);
    lookup->answer(0, QStringLiteral("Mitten im Meer"));
    ASSERT_TRUE(waitUntil([&] { return vm.hasDroppedPlaceName(); }));
    // A second pin near Aachen whose lookup has not answered: the old name is still shown.
    vm.mapClicked(50.7753, 6.0839);
    EXPECT_EQ(vm.bannerPlaceText(), "Gewählter Ort: Mitten im Meer");
    EXPECT_EQ(vm.bannerCoordinateText(), "Koordinaten: 50.77530, 6.08390");
    // Counts the one image selected in the app state, since no set of selected ids was given.
    EXPECT_EQ(vm.applyCount(), 1);

    // The second pin's lookup is never answered, so this finishes only because applying does not
    // wait for it. The name shown belongs to the first pin and must not be stored with the second
    // one's coordinate.
    runTask(vm.applyToSelection());
    const ImageRecord stored = *state.database()->fetchImage(item.id);
    EXPECT_EQ(stored.latitude, 50.7753);
    EXPECT_EQ(stored.locationName, "Aachen, Nordrhein-Westfalen, Deutschland") << "looked up for its own coordinate";
    EXPECT_FALSE(vm.isManualGeotaggingMode());
    EXPECT_FALSE(vm.hasDroppedCoordinate());
    EXPECT_EQ(vm.geolocatedCount(), 1) << "the map is loaded again";
}

TEST_F(MapScreenState, GeotaggingASelectionWritesTheDatabaseAndEverySidecar)
{
    const ImageRecord onPage = add("seite.jpg");
    const ImageRecord offPage = add("anderswo.jpg");
    add("unberuehrt.jpg");
    // Only onPage is among the loaded images; offPage is known to the state by its id alone and
    // still has to be tagged.
    state.setImages({onPage});
    state.setSelectedImageIds({onPage.id, offPage.id});
    auto lookup = slowLookup();
    EXPECT_EQ(vm.applyCount(), 2);
    vm.toggleManualGeotaggingMode();
    vm.mapClicked(50.63, 6.03);
    lookup->answer(0, QStringLiteral("Eupen, Wallonien, Belgien"));
    ASSERT_TRUE(waitUntil([&] { return vm.hasDroppedPlaceName(); }));

    runTask(vm.applyToSelection());
    for (const ImageRecord &r : {onPage, offPage}) {
        const ImageRecord stored = *state.database()->fetchImage(r.id);
        EXPECT_EQ(stored.latitude, 50.63);
        EXPECT_EQ(stored.locationName, "Eupen, Wallonien, Belgien");
        EXPECT_TRUE(QFileInfo::exists(sidecarPath(r))) << r.filename.toStdString();
    }
    // The copy already loaded in the state changes too, not just the database row.
    EXPECT_EQ(state.images().front().locationName, "Eupen, Wallonien, Belgien");
    ASSERT_EQ(vm.clusters().size(), 1u);
    // Two and not three: the unselected photo was left without coordinates.
    EXPECT_EQ(vm.clusters().front().count(), 2);
    EXPECT_EQ(state.statusMessage(), "2 Bild(er) auf Standort platziert: Eupen, Wallonien, Belgien");
}

TEST_F(MapScreenState, ThePickerOffersTheItemsWithoutCoordinatesAndAssignsTheChosenOnes)
{
    const ImageRecord first = add("eins.jpg");
    const ImageRecord second = add("zwei.jpg");
    placed("hat.jpg", 50.0, 6.0);
    runTask(vm.loadUnlocated());
    EXPECT_TRUE(vm.showUnlocatedPicker());
    EXPECT_EQ(vm.unlocated()->rowCount(), 2);
    EXPECT_EQ(vm.selectedUnlocatedCount(), 1) << "only the first listed item";
    const int64_t listedFirst = vm.unlocated()->records().front().id;
    // Off and on again: two toggles must bring back the same set.
    vm.toggleUnlocated(listedFirst);
    vm.toggleUnlocated(listedFirst);
    EXPECT_EQ(vm.selectedUnlocatedIds(), QSet<int64_t>{listedFirst});
    vm.selectAllUnlocated();
    EXPECT_EQ(vm.selectedUnlocatedCount(), 2);
    EXPECT_EQ(vm.pickerExplanation(),
              "Wähle die Bilder aus, denen die Koordinaten (gewählter Ort) zugewiesen werden sollen:");

    runTask(vm.assignFromPicker());
    EXPECT_FALSE(state.database()->fetchImage(first.id)->coordinate()) << "nothing pending: nothing assigned";

    auto lookup = slowLookup();
    vm.toggleManualGeotaggingMode();
    vm.mapClicked(50.63, 6.03);
    lookup->answer(0, QStringLiteral("Eupen"));
    // The name has to be in before assigning. The short "Eupen" checked below is the pin's own
    // answer, so it shows that this name was stored.
    ASSERT_TRUE(waitUntil([&] { return vm.hasDroppedPlaceName(); }));
    runTask(vm.assignFromPicker());
    for (const ImageRecord &r : {first, second}) {
        EXPECT_EQ(state.database()->fetchImage(r.id)->locationName, "Eupen");
        EXPECT_TRUE(QFileInfo::exists(sidecarPath(r))) << "items off the loaded page get sidecars too";
    }
    EXPECT_FALSE(vm.showUnlocatedPicker());
    EXPECT_FALSE(vm.isManualGeotaggingMode());
    // The two just assigned and hat.jpg, which had coordinates from the start.
    EXPECT_EQ(vm.geolocatedCount(), 3);

    runTask(vm.loadUnlocated());
    EXPECT_EQ(vm.unlocated()->rowCount(), 0);
    EXPECT_EQ(vm.selectedUnlocatedCount(), 0);
}

TEST_F(MapScreenState, TheCardsFollowEachFavouriteAndRatingChange)
{
    const ImageRecord item = placed("a.jpg", 50.0, 6.0, QStringLiteral("Eupen"));
    load();
    vm.selectCluster(vm.clusters().front().id);
    // Reads the role anew at each call, so it reports what the card model holds after each change.
    const auto favourite = [&] {
        return vm.cards()->data(vm.cards()->index(0), MapRecordModel::IsFavoriteRole).toBool();
    };

    runTask(vm.toggleFavorite(item.id));
    EXPECT_TRUE(state.database()->fetchImage(item.id)->isFavorite);
    EXPECT_TRUE(favourite());
    runTask(vm.toggleFavorite(item.id));
    EXPECT_FALSE(state.database()->fetchImage(item.id)->isFavorite) << "the second use undoes the first";
    EXPECT_FALSE(favourite());

    runTask(vm.setRating(item.id, 3));
    EXPECT_EQ(vm.cards()->data(vm.cards()->index(0), MapRecordModel::RatingRole).toInt(), 3);
    EXPECT_EQ(vm.selectedImage()->rating, 3);
}

TEST_F(MapScreenState, ThePanelSelectsOpensAndHandsTheClusterToTheGallery)
{
    const ImageRecord a = placed("a.jpg", 50.0, 6.0, QStringLiteral("Eupen"));
    const ImageRecord b = placed("b.jpg", 50.0, 6.0);
    const ImageRecord other = placed("c.jpg", 40.0, 6.0);
    load();
    vm.selectCluster(vm.clusters().front().id);
    EXPECT_EQ(vm.selectedClusterCountText(), "2 Bilder an diesem Standort");

    vm.selectCard(b.id);
    EXPECT_EQ(vm.selectedImage()->id, b.id);
    EXPECT_FALSE(state.selectedImage()) << "a click leaves the shared selection";
    QList<ImageRecord> playlist;
    QObject::connect(&state, &AppState::viewerWindowRequested,
                     [&](const ImageRecord &, const QList<ImageRecord> &list, bool) { playlist = list; });
    // Unlike a click, opening does change the shared selection, and the viewer gets the whole
    // cluster to page through, not just the opened photo.
    vm.openCard(b.id);
    EXPECT_EQ(state.selectedImage()->id, b.id);
    EXPECT_EQ(idsOf(playlist), (QList<int64_t>{a.id, b.id}));

    // A query and a foreign selection are set beforehand, so the checks show that both are
    // replaced and not merely added to.
    SearchFilter narrowed;
    narrowed.query = QStringLiteral("Urlaub");
    state.setSearchFilter(narrowed);
    state.setSelectedImageIds({other.id});
    vm.showClusterInGallery();
    EXPECT_EQ(state.selectedImageIds(), (QSet<int64_t>{a.id, b.id}));
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    SearchFilter geotagged;
    geotagged.onlyGeolocated = true;
    EXPECT_EQ(state.searchFilter(), geotagged) << "the gallery shows every selected item";

    vm.closePanel();
    EXPECT_FALSE(vm.selectedCluster());
    EXPECT_FALSE(vm.selectedImage());
    // Closing clears the map's own selection only; the image opened before stays selected in the
    // app.
    EXPECT_EQ(state.selectedImage()->id, b.id);
    EXPECT_EQ(vm.cards()->rowCount(), 0);

    state.setSearchFilter(narrowed);
    vm.showAllInGallery();
    EXPECT_EQ(state.searchFilter(), geotagged);
}

TEST_F(MapScreenState, AGeoSmartAlbumStoresThePlaceNameInTheChosenCollection)
{
    for (int i = 0; i < 12; ++i)
        placed(QStringLiteral("e%1.jpg").arg(i), 50.63, 6.03, QStringLiteral("Eupen"));
    placed("ohne.jpg", 40.0, 6.0);
    load();
    // The last cluster is the single photo without a place name, and a smart album needs a name to
    // filter by.
    vm.selectCluster(vm.clusters().back().id);
    vm.openSmartAlbumSheet();
    EXPECT_EQ(vm.geoSmartAlbumCollectionId(), 0) << "no collection: unchanged";
    EXPECT_FALSE(vm.smartAlbumHasPlaceName());
    EXPECT_FALSE(vm.canCreateSmartAlbum());
    vm.cancelSmartAlbumSheet();

    const int64_t first = state.database()->createCollection("Reisen", std::nullopt, "#000000");
    const int64_t second = state.database()->createCollection("Belgien", std::nullopt, "#000000");
    // The sheet picks from the state's list of collections, which does not hold the new rows until
    // it is reloaded.
    runTask(state.reloadCollectionsAndAlbums());
    vm.setGeoSmartAlbumCollectionId(second);
    vm.selectCluster(vm.clusters().front().id);
    vm.openSmartAlbumSheet();
    // Compared with the front of the state's list and not with the collection created first, as
    // the list has its own order.
    EXPECT_EQ(vm.geoSmartAlbumCollectionId(), state.collections().front().id) << "the first is preselected";
    EXPECT_EQ(vm.smartAlbumDescription(), "Erstellt ein dynamisches Album für den Ort \"Eupen\" (12 Fotos).");
    EXPECT_TRUE(vm.canCreateSmartAlbum());
    // The choice is made by position in the list, not by id, so the position of the second
    // collection is looked up first.
    vm.chooseSmartAlbumCollection(
        state.collections().indexOf(*std::find_if(state.collections().cbegin(), state.collections().cend(),
                                                  [&](auto &c) { return c.id == second; })));
    EXPECT_EQ(vm.geoSmartAlbumCollectionId(), second);

    runTask(vm.createSmartAlbum());
    EXPECT_EQ(state.statusMessage(), "Intelligentes Album 'Eupen' erstellt");
    EXPECT_FALSE(vm.showGeoSmartAlbumSheet());
    EXPECT_EQ(state.currentSection(), AppSection::collections);
    const auto albums = state.database()->fetchAlbums();
    const auto album = std::find_if(albums.cbegin(), albums.cend(), [](auto &a) { return a.name == "Eupen"; });
    // Has to stop the test on failure, because the lines below dereference the iterator.
    ASSERT_NE(album, albums.cend());
    EXPECT_EQ(album->collectionId, second);
    EXPECT_TRUE(album->isSmart);
    EXPECT_EQ(album->description, "Geo-Album für Eupen");
    SearchFilter expected;
    expected.selectedLocation = QStringLiteral("Eupen");
    // The stored text is parsed and compared as a filter, so the layout of the JSON does not
    // matter, but any criterion beyond the location would fail.
    EXPECT_EQ(SearchFilter::fromJsonText(album->filterJSON->toStdString()), expected);
    (void)first;
}

}  // namespace
}  // namespace orvalis::test
