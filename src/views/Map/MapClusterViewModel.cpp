/*
 * Drives the map screen: it loads located items, feeds the marker, card and place models, and
 * carries out selection, search, geotagging and smart album creation. Items enter through
 * setGeolocatedImages() and selection changes go through setSelection(), which keep the models and
 * signals in step. Long operations are coroutines that check through a QPointer after each wait
 * whether this object still exists. A pin's name arrives later than the pin, so a sequence number
 * and the coordinate the name belongs to tell whether it still fits.
 */
#include "views/Map/MapClusterViewModel.hpp"

#include "app/AppState.hpp"

#include <QPointer>

#include <algorithm>

namespace orvalis {

namespace {

// The future's answer once it has finished; none for a future cancelled without one.
template <typename T> QCoro::Task<std::optional<T>> answerOf(QFuture<std::optional<T>> future)
{
    // Waiting on the void view of the future only waits for its end and takes no result. A
    // cancelled future may hold none, and result() may be called only when there is one.
    co_await QFuture<void>(future);
    if (future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

// QString::number uses a decimal point whatever the locale: 52.52 and 13.405 with four decimals
// give "52.5200, 13.4050".
QString coordinateText(Coordinate c, int decimals)
{
    return QString::number(c.latitude, 'f', decimals) + QStringLiteral(", ") +
           QString::number(c.longitude, 'f', decimals);
}

}  // namespace

MapClusterViewModel::MapClusterViewModel(QObject *parent)
    : AppStateViewModel(parent),
      markers_(new MapMarkerModel(this)),
      topLocationModel_(new TopLocationModel(this)),
      cards_(new MapRecordModel(this)),
      unlocated_(new MapRecordModel(this))
{
    // The markers' labels make way for the pin and its caption.
    connect(this, &MapClusterViewModel::geotaggingChanged, this, [this] {
        // Runs on every change of the pin or its name, because a new caption alters the size the
        // labels must leave free. Without a pin the size is empty.
        markers_->setPin(droppedGeotagCoordinate_, droppedGeotagCoordinate_ ? mapPinSize(pinCaption()) : QSizeF());
    });
    geocodeProgressHold_.setSingleShot(true);
    // The last progress text stays readable until this timer fires; runGeocoding() starts it at
    // the end of a run and stops it when a new one begins.
    connect(&geocodeProgressHold_, &QTimer::timeout, this, [this] {
        geocodeProgress_.reset();
        emit geocodingChanged();
    });
}

MapClusterViewModel::~MapClusterViewModel() = default;

// applyTargets() reads the selected ids and the focused image, so both signals announce a new
// apply count. The album sheet lists the collections and follows their changes.
AppStateViewModel::Connections MapClusterViewModel::connectAppState(AppState &state)
{
    return {
        connect(&state, &AppState::selectedImageIdsChanged, this, &MapClusterViewModel::applyCountChanged),
        connect(&state, &AppState::selectedImageChanged, this, &MapClusterViewModel::applyCountChanged),
        connect(&state, &AppState::collectionsChanged, this, &MapClusterViewModel::smartAlbumChanged),
    };
}

void MapClusterViewModel::appStateReplaced()
{
    emit applyCountChanged();
    emit smartAlbumChanged();
}

// A lookup function that has been set takes the place of the state's own operation, and then no
// state is needed. placeSearch() works the same way.
QFuture<std::optional<QString>> MapClusterViewModel::reverseLookup(Coordinate coordinate) const
{
    if (reverseLookup_)
        return reverseLookup_(coordinate);
    return MapOperations::of(appState()).reverseGeocode(coordinate);
}

QFuture<std::optional<FoundPlace>> MapClusterViewModel::placeSearch(const QString &query) const
{
    if (placeSearch_)
        return placeSearch_(query);
    return MapOperations::of(appState()).findPlace(query);
}

void MapClusterViewModel::reportReadFailure(const QString &description)
{
    if (AppState *state = appState())
        state->setStatusMessage(QStringLiteral("Fehler beim Laden der Karte: ") + description);
}

// Items, clusters and camera

QCoro::Task<> MapClusterViewModel::loadGeolocatedImages()
{
    // The view can go away while the read runs. The QPointer then turns null, and no member may be
    // touched after a wait before it has been checked.
    const QPointer<MapClusterViewModel> self(this);
    if (!appState())
        co_return;
    auto reading = MapOperations::of(appState()).geolocatedImages();
    auto records = co_await std::move(reading);
    if (!self)
        co_return;
    if (!records.ok()) {
        reportReadFailure(records.error);
        co_return;
    }
    setGeolocatedImages(std::move(*records.value));
    computeTopLocations(geolocatedImages_);
    // Only the first load that begins with a located item moves the camera. Later loads, such as
    // those after geocoding or assigning, leave the user's view alone.
    if (!didSetInitialCamera_ && !geolocatedImages_.isEmpty() && geolocatedImages_.front().hasCoordinate()) {
        didSetInitialCamera_ = true;
        const ImageRecord &first = geolocatedImages_.front();
        setCamera({{*first.latitude, *first.longitude}, kInitialSpan, kInitialSpan, 0});
    }
}

// The items are replaced first, since the cards are looked up in the new clusters. The selected id
// is kept: if its cell still has items the panel shows the new members, otherwise the cards become
// empty. The panel's title and count are derived from the items, hence selectionChanged() as well.
void MapClusterViewModel::setGeolocatedImages(QList<ImageRecord> records)
{
    geolocatedImages_ = std::move(records);
    markers_->setClusters(clusters());
    refreshCards();
    emit geolocatedImagesChanged();
    emit selectionChanged();
}

void MapClusterViewModel::computeTopLocations(const QList<ImageRecord> &records)
{
    // The list is kept beside the model because jumpToLocation() resolves a row index in it, so
    // both must hold the same places in the same order.
    topLocations_ = MapClusters::topLocations(records);
    topLocationModel_->setLocations(topLocations_);
}

void MapClusterViewModel::setCamera(MapCameraRegion region)
{
    position_ = region;
    // The markers of the target region at once: an animated move reports its region only when
    // the map moves again.
    const double half = std::max(region.latitudeSpan, region.longitudeSpan) * 1.5;
    // A span of 0.1 gives a half of 0.15, three times the span in total, and withMargin() widens
    // that to 0.195 on each side. The larger span serves both axes.
    setVisibleRegion(region.centre.latitude - half, region.centre.longitude - half, region.centre.latitude + half,
                     region.centre.longitude + half);
    emit cameraRequested(region.centre.latitude, region.centre.longitude, region.latitudeSpan, region.longitudeSpan,
                         region.milliseconds);
}

namespace {

// Markers just outside the edge are made too, so that they do not pop in while panning.
MapMarkerModel::Region withMargin(double south, double west, double north, double east)
{
    // A region 10 degrees high gains 1.5 degrees above and below, so 13 in total.
    const double latMargin = (north - south) * 0.15;
    const double lonMargin = (east - west) * 0.15;
    return {south - latMargin, west - lonMargin, north + latMargin, east + lonMargin};
}

}  // namespace

void MapClusterViewModel::setVisibleRegion(double south, double west, double north, double east)
{
    markers_->setRegion(withMargin(south, west, north, east));
}

void MapClusterViewModel::setMapView(double latitude, double longitude, double zoom, double width, double height)
{
    // Skips a view that has no area yet; the negated form also catches NaN.
    if (!(width > 0 && height > 0))
        return;
    MapCamera camera;
    // Size and zoom come before the centre, because each setter clamps with the values held so
    // far. Setting the centre while the zoom is still 0 would pull it to the middle of the world
    // in a view larger than 256 pixels.
    camera.setViewSize({width, height});
    camera.setZoom(zoom);
    camera.setCentre(latitude, longitude);
    // Beyond the world's edge the region reaches the world's edge.
    const auto northWest = camera.coordinateAt({0, 0});
    // A corner outside the world on one axis gives no coordinate at all, so both of its edges fall
    // back to the world's limits. The region then comes out too large rather than too small.
    const auto southEast = camera.coordinateAt({width, height});
    markers_->setView(camera, withMargin(southEast ? southEast->latitude : -90, northWest ? northWest->longitude : -180,
                                         northWest ? northWest->latitude : 90, southEast ? southEast->longitude : 180));
}

// Selection

std::optional<MapCluster> MapClusterViewModel::selectedCluster() const
{
    if (!selectedClusterId_)
        return std::nullopt;
    // Only the id is stored, and the cluster is looked up on each call. The result therefore has
    // the current members, or is none when the cell no longer holds items.
    return MapClusters::clusterWithId(clusters(), selectedClusterId_);
}

QString MapClusterViewModel::selectedClusterTitle() const
{
    const auto cluster = selectedCluster();
    return cluster ? cluster->title : QString();
}

QString MapClusterViewModel::selectedClusterCountText() const
{
    const auto cluster = selectedCluster();
    if (!cluster)
        return {};
    // One image gives "1 Bild an diesem Standort", three give "3 Bilder an diesem Standort".
    return QString::number(cluster->count()) +
           (cluster->count() == 1 ? QStringLiteral(" Bild") : QStringLiteral(" Bilder")) +
           QStringLiteral(" an diesem Standort");
}

// Sets cluster and focused image together, so that the marker highlight, the cards and the panel
// agree. Both members are stored before refreshCards() reads them, and the signal comes last.
void MapClusterViewModel::setSelection(const std::optional<QString> &clusterId, const std::optional<ImageRecord> &image)
{
    selectedClusterId_ = clusterId;
    selectedImage_ = image;
    markers_->setSelectedId(clusterId.value_or(QString()));
    refreshCards();
    emit selectionChanged();
}

void MapClusterViewModel::refreshCards()
{
    const auto cluster = selectedCluster();
    cards_->setRecords(cluster ? cluster->images : QList<ImageRecord>());
    cards_->setMarked(selectedImage_ ? QSet<int64_t>{selectedImage_->id} : QSet<int64_t>());
}

// An id that no longer exists leaves the current selection as it is. The first image can be taken
// without a check because a cluster is never empty.
void MapClusterViewModel::selectCluster(const QString &clusterId)
{
    const auto cluster = MapClusters::clusterWithId(clusters(), clusterId);
    if (cluster)
        setSelection(cluster->id, cluster->primaryImage());
}

void MapClusterViewModel::jumpToLocation(int index)
{
    if (index >= 0 && index < topLocations_.size())
        jumpToLocation(topLocations_[index]);
}

// The place has the coordinate of its first item, while a cluster lies at the mean of its members,
// so the two are matched with a tolerance. The camera moves even when no cluster is near, and the
// selection then stays.
void MapClusterViewModel::jumpToLocation(const TopLocation &location)
{
    setCamera({location.coord, kJumpSpan, kJumpSpan, kCameraMilliseconds});
    if (const auto near = MapClusters::firstClusterNear(clusters(), location.coord, kJumpTolerance))
        setSelection(near->id, near->primaryImage());
}

// Place search

void MapClusterViewModel::setSearchText(const QString &text)
{
    // Returning on equal text keeps a two-way binding with the input field from signalling back
    // and forth.
    if (searchText_ == text)
        return;
    searchText_ = text;
    emit searchChanged();
}

void MapClusterViewModel::setSearchFeedback(const std::optional<QString> &text)
{
    searchFeedback_ = text;
    emit searchChanged();
}

void MapClusterViewModel::setSearching(bool value)
{
    if (isSearching_ == value)
        return;
    isSearching_ = value;
    emit searchChanged();
}

void MapClusterViewModel::clearSearch()
{
    // The text is cleared without a signal of its own; setSearchFeedback() always emits
    // searchChanged(), which covers both.
    searchText_.clear();
    setSearchFeedback(std::nullopt);
}

QCoro::Task<> MapClusterViewModel::searchPlaces()
{
    const QPointer<MapClusterViewModel> self(this);
    // The trimmed copy is used throughout, since searchText_ may change while the place search is
    // running and the feedback must name what was asked.
    const QString query = searchText_.trimmed();
    if (query.isEmpty())
        co_return;
    setSearching(true);
    setSearchFeedback(std::nullopt);

    // The loaded items are searched first, and the place search is asked only if no cluster
    // matches.
    const std::vector<MapCluster> matches = MapClusters::clustersMatching(clusters(), query);
    if (!matches.empty()) {
        setSearching(false);
        int total = 0;
        // The count covers all matches, while title, camera and selection come from the first.
        // Matches with 5 and 3 images report 8 and move to the one with 5.
        for (const MapCluster &cluster : matches)
            total += cluster.count();
        const MapCluster &first = matches.front();
        setSearchFeedback(QString::number(total) + QStringLiteral(" Bilder in \"") + first.title +
                          QStringLiteral("\" gefunden"));
        setCamera({first.coordinate, kLocalHitSpan, kLocalHitSpan, kCameraMilliseconds});
        setSelection(first.id, first.primaryImage());
        co_return;
    }

    auto searching = answerOf(placeSearch(query));
    const std::optional<FoundPlace> place = co_await std::move(searching);
    if (!self)
        co_return;
    setSearching(false);
    if (!place) {
        setSearchFeedback(QStringLiteral("Keine Orte oder Bilder für \"") + query + QStringLiteral("\" gefunden."));
        co_return;
    }
    setCamera({place->coordinate, kPlaceHitSpan, kPlaceHitSpan, kCameraMilliseconds});
    // The place is shown even without images near it. In that case only the feedback changes and
    // an earlier selection remains.
    if (const auto near = MapClusters::firstClusterNear(clusters(), place->coordinate, kNearbyTolerance)) {
        setSelection(near->id, near->primaryImage());
        setSearchFeedback(QString::number(near->count()) + QStringLiteral(" Bilder in der Nähe von ") +
                          (place->name.isEmpty() ? query : place->name));
    } else {
        setSearchFeedback(QStringLiteral("Ort gefunden, aber keine Bilder in dieser Region vorhanden."));
    }
}

// Toolbar

void MapClusterViewModel::startAutomaticGeocoding() { runGeocoding(); }

// A second call during a run returns at once. The flag is set before the first wait and cleared
// only after the items have been reloaded, so the busy state also covers the reload.
QCoro::Task<> MapClusterViewModel::runGeocoding()
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state || isGeocoding_)
        co_return;
    isGeocoding_ = true;
    // A hold still running from the previous run would otherwise erase the new run's progress
    // text.
    geocodeProgressHold_.stop();
    emit geocodingChanged();
    // The callback holds a QPointer instead of this, because the state may go on reporting after
    // the view model is gone.
    auto running = state->runAutomaticGeocoding([self](const QString &text) {
        if (!self)
            return;
        self->geocodeProgress_ = text;
        emit self->geocodingChanged();
    });
    co_await std::move(running);
    if (!self)
        co_return;
    auto loading = loadGeolocatedImages();
    co_await std::move(loading);
    if (!self)
        co_return;
    isGeocoding_ = false;
    emit geocodingChanged();
    geocodeProgressHold_.start(kGeocodeProgressHoldMilliseconds);
}

void MapClusterViewModel::showAllInGallery()
{
    AppState *state = appState();
    if (!state)
        return;
    // Starts from an empty filter, so any earlier criteria are dropped and only the restriction to
    // located items applies.
    SearchFilter filter;
    filter.onlyGeolocated = true;
    state->setSearchFilter(filter);
    state->setCurrentSection(AppSection::gallery);
    state->requestReloadFirstPage();
}

// Manual geotagging

void MapClusterViewModel::setDropped(std::optional<Coordinate> coordinate, std::optional<QString> name)
{
    // Raising the number makes any lookup still running outdated, so a late answer cannot put a
    // name on a pin that was replaced or removed.
    ++dropSequence_;
    droppedGeotagCoordinate_ = coordinate;
    droppedGeotagPlaceName_ = std::move(name);
    // Remembers which coordinate the name belongs to; assignPending() hands the name on only if
    // that is still the pin's coordinate.
    placeNameCoordinate_ = droppedGeotagPlaceName_ ? coordinate : std::nullopt;
    isReverseGeocodingDrop_ = false;
    emit geotaggingChanged();
}

void MapClusterViewModel::toggleManualGeotaggingMode()
{
    // Switching the mode on keeps an existing pin, while switching it off removes the pin.
    // setDropped() emits the signal for the second case.
    if (!isManualGeotaggingMode_) {
        isManualGeotaggingMode_ = true;
        emit geotaggingChanged();
        return;
    }
    isManualGeotaggingMode_ = false;
    setDropped(std::nullopt, std::nullopt);
}

// Leaves the mode but keeps the pin, so that it can still be assigned; endGeotagging() removes the
// pin too.
void MapClusterViewModel::endManualGeotagging()
{
    if (!isManualGeotaggingMode_)
        return;
    isManualGeotaggingMode_ = false;
    emit geotaggingChanged();
}

void MapClusterViewModel::endGeotagging()
{
    isManualGeotaggingMode_ = false;
    setDropped(std::nullopt, std::nullopt);
}

QString MapClusterViewModel::pinCaption() const
{
    if (droppedGeotagPlaceName_)
        return *droppedGeotagPlaceName_;
    return droppedGeotagCoordinate_ ? coordinateText(*droppedGeotagCoordinate_, 4) : QString();
}

QString MapClusterViewModel::bannerPlaceText() const
{
    return QStringLiteral("Gewählter Ort: ") + droppedGeotagPlaceName_.value_or(QStringLiteral("Ermittle Ortsname..."));
}

QString MapClusterViewModel::bannerCoordinateText() const
{
    if (!droppedGeotagCoordinate_)
        return {};
    return QStringLiteral("Koordinaten: ") + coordinateText(*droppedGeotagCoordinate_, 5);
}

void MapClusterViewModel::mapClicked(double latitude, double longitude)
{
    if (isManualGeotaggingMode_)
        handleGeotagDrop({latitude, longitude});
}

// The previous name stays until the lookup answers, and placeNameCoordinate_ still points to the
// old place. If a pin named at one place is moved and applied at once, the coordinates differ and
// the old name is not used.
void MapClusterViewModel::handleGeotagDrop(Coordinate coordinate)
{
    ++dropSequence_;
    droppedGeotagCoordinate_ = coordinate;
    isReverseGeocodingDrop_ = true;
    emit geotaggingChanged();
    // The number is passed by value as a snapshot. If a second drop raises it from 1 to 2, the
    // answer to the first still carries 1 and is discarded.
    lookUpDroppedPlace(coordinate, dropSequence_);
}

QCoro::Task<> MapClusterViewModel::lookUpDroppedPlace(Coordinate coordinate, quint64 sequence)
{
    const QPointer<MapClusterViewModel> self(this);
    auto looking = answerOf(reverseLookup(coordinate));
    std::optional<QString> name = co_await std::move(looking);
    // An answer for a pin that has since moved or gone is dropped.
    if (!self || sequence != self->dropSequence_)
        co_return;
    // An answer without a name also replaces the old one, so the caption falls back to the
    // coordinates.
    droppedGeotagPlaceName_ = std::move(name);
    placeNameCoordinate_ = coordinate;
    isReverseGeocodingDrop_ = false;
    emit geotaggingChanged();
}

void MapClusterViewModel::discardDroppedCoordinate() { setDropped(std::nullopt, std::nullopt); }

// A selection of ids takes precedence over the focused image, which counts only when no ids are
// selected.
QList<int64_t> MapClusterViewModel::applyTargets() const
{
    const AppState *state = appState();
    if (!state)
        return {};
    if (!state->selectedImageIds().isEmpty())
        return QList<int64_t>(state->selectedImageIds().cbegin(), state->selectedImageIds().cend());
    if (state->selectedImage())
        return {state->selectedImage()->id};
    return {};
}

QCoro::Task<> MapClusterViewModel::applyToSelection()
{
    auto assigning = assignPending(applyTargets());
    co_await std::move(assigning);
}

// The targets are passed by value, so the coroutine owns its list and later selection changes do
// not affect a running assignment.
QCoro::Task<> MapClusterViewModel::assignPending(QList<int64_t> targets)
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state || targets.isEmpty() || !droppedGeotagCoordinate_)
        co_return;
    // Copied before the wait, because the pin can be moved or removed in the meantime.
    const Coordinate coordinate = *droppedGeotagCoordinate_;
    // A name found for another coordinate is not given along; the state then looks it up itself.
    const std::optional<QString> name = placeNameCoordinate_ == coordinate ? droppedGeotagPlaceName_ : std::nullopt;
    auto assigning = state->batchAssignLocation(targets, coordinate, name);
    co_await std::move(assigning);
    if (!self)
        co_return;
    // The items are reloaded before picker and pin disappear, so the new markers are in place by
    // then.
    auto loading = loadGeolocatedImages();
    co_await std::move(loading);
    if (!self)
        co_return;
    setShowUnlocatedPicker(false);
    endGeotagging();
}

QCoro::Task<> MapClusterViewModel::loadUnlocated()
{
    const QPointer<MapClusterViewModel> self(this);
    if (!appState())
        co_return;
    auto reading = MapOperations::of(appState()).imagesWithoutCoordinates();
    auto records = co_await std::move(reading);
    if (!self)
        co_return;
    // A failed read leaves the picker and its earlier choice untouched.
    if (!records.ok()) {
        reportReadFailure(records.error);
        co_return;
    }
    unlocatedImages_ = std::move(*records.value);
    // The first image starts out chosen. An empty result still opens the picker, with nothing
    // chosen.
    selectedUnlocatedIds_ = unlocatedImages_.isEmpty() ? QSet<int64_t>() : QSet<int64_t>{unlocatedImages_.front().id};
    unlocated_->setRecords(unlocatedImages_);
    unlocated_->setMarked(selectedUnlocatedIds_);
    showUnlocatedPicker_ = true;
    emit pickerChanged();
}

void MapClusterViewModel::setShowUnlocatedPicker(bool show)
{
    if (showUnlocatedPicker_ == show)
        return;
    showUnlocatedPicker_ = show;
    emit pickerChanged();
}

void MapClusterViewModel::toggleUnlocated(qint64 id)
{
    // remove() reports whether the id was there, so one lookup decides between taking it out and
    // putting it in.
    if (!selectedUnlocatedIds_.remove(id))
        selectedUnlocatedIds_.insert(id);
    unlocated_->setMarked(selectedUnlocatedIds_);
    emit pickerChanged();
}

void MapClusterViewModel::selectAllUnlocated()
{
    selectedUnlocatedIds_.clear();
    for (const ImageRecord &record : unlocatedImages_)
        selectedUnlocatedIds_.insert(record.id);
    unlocated_->setMarked(selectedUnlocatedIds_);
    emit pickerChanged();
}

QString MapClusterViewModel::pickerExplanation() const
{
    return QStringLiteral("Wähle die Bilder aus, denen die Koordinaten (") +
           droppedGeotagPlaceName_.value_or(QStringLiteral("gewählter Ort")) +
           QStringLiteral(") zugewiesen werden sollen:");
}

QCoro::Task<> MapClusterViewModel::assignFromPicker()
{
    // Uses the same path as applyToSelection() and differs only in where the ids come from.
    auto assigning = assignPending(QList<int64_t>(selectedUnlocatedIds_.cbegin(), selectedUnlocatedIds_.cend()));
    co_await std::move(assigning);
}

// Cluster panel and cards

void MapClusterViewModel::selectCard(qint64 imageId)
{
    const auto cluster = selectedCluster();
    if (!cluster)
        return;
    // Only images of the selected cluster can be focused; an unknown id changes nothing. The
    // cluster stays selected while the marked card moves.
    for (const ImageRecord &record : cluster->images) {
        if (record.id == imageId) {
            setSelection(selectedClusterId_, record);
            return;
        }
    }
}

void MapClusterViewModel::openCard(qint64 imageId)
{
    AppState *state = appState();
    const auto cluster = selectedCluster();
    if (!state || !cluster)
        return;
    for (const ImageRecord &record : cluster->images) {
        if (record.id == imageId) {
            // The cluster's images go along with the record, in the same order as the cards.
            state->openViewerWindow(record, cluster->images);
            return;
        }
    }
}

QCoro::Task<> MapClusterViewModel::refreshRecords(QList<int64_t> ids)
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    auto reading = MapOperations::of(state).fetchRecords(std::move(ids));
    const auto read = co_await std::move(reading);
    if (!self)
        co_return;
    if (!read.ok()) {
        reportReadFailure(read.error);
        co_return;
    }
    const QList<ImageRecord> &fresh = *read.value;
    // The copy is taken after the wait, so it starts from the items as they are now. Records are
    // replaced in place by id, which keeps their order; ids that were not returned keep their old
    // record.
    QList<ImageRecord> records = geolocatedImages_;
    for (const ImageRecord &record : fresh) {
        for (ImageRecord &loaded : records) {
            if (loaded.id == record.id)
                loaded = record;
        }
        // The focused image is a copy of its own and is updated before setGeolocatedImages()
        // announces the change, so the panel does not show old values.
        if (selectedImage_ && selectedImage_->id == record.id)
            selectedImage_ = record;
    }
    setGeolocatedImages(std::move(records));
}

QCoro::Task<> MapClusterViewModel::toggleFavorite(int64_t imageId)
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    // The iterator is valid only until the list is replaced, which can happen during a wait, so it
    // is not used after one.
    const auto found = std::find_if(geolocatedImages_.cbegin(), geolocatedImages_.cend(),
                                    [imageId](const ImageRecord &r) { return r.id == imageId; });
    if (!state || found == geolocatedImages_.cend())
        co_return;
    auto toggling = state->toggleFavorite(*found);
    const OperationResult result = co_await std::move(toggling);
    if (!self || !result.ok)
        co_return;
    // The new value is read back from the state rather than changed locally, and only after the
    // operation has succeeded.
    auto refreshing = refreshRecords({imageId});
    co_await std::move(refreshing);
}

QCoro::Task<> MapClusterViewModel::setRating(int64_t imageId, int stars)
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    // Works like toggleFavorite(): an image that is not among the loaded items is ignored, and a
    // failed rating leaves the shown record as it was.
    const auto found = std::find_if(geolocatedImages_.cbegin(), geolocatedImages_.cend(),
                                    [imageId](const ImageRecord &r) { return r.id == imageId; });
    if (!state || found == geolocatedImages_.cend())
        co_return;
    auto rating = state->setRating(stars, *found);
    const OperationResult result = co_await std::move(rating);
    if (!self || !result.ok)
        co_return;
    auto refreshing = refreshRecords({imageId});
    co_await std::move(refreshing);
}

void MapClusterViewModel::closePanel() { setSelection(std::nullopt, std::nullopt); }

void MapClusterViewModel::showClusterInGallery()
{
    AppState *state = appState();
    const auto cluster = selectedCluster();
    if (!state || !cluster)
        return;
    QSet<int64_t> ids;
    for (const ImageRecord &record : cluster->images)
        ids.insert(record.id);
    // The gallery shows every geotagged item, so that no selected item is hidden by its filter.
    SearchFilter filter;
    filter.onlyGeolocated = true;
    // The gallery reloads only if its filter differs or another section is showing. With the
    // filter already in place in the gallery, just the selection changes.
    if (state->searchFilter() != filter || state->currentSection() != AppSection::gallery) {
        state->setSearchFilter(filter);
        state->requestReloadFirstPage();
    }
    state->setSelectedImageIds(ids);
    state->setCurrentSection(AppSection::gallery);
}

void MapClusterViewModel::openSmartAlbumSheet()
{
    const auto cluster = selectedCluster();
    AppState *state = appState();
    if (!cluster || !state)
        return;
    // The sheet keeps its own copy, so selecting another marker or closing the panel does not
    // change the album being prepared.
    clusterForSmartAlbum_ = cluster;
    // The first collection is preselected each time the sheet opens. Without collections the old
    // id stays, but canCreateSmartAlbum() is false then.
    if (!state->collections().isEmpty())
        geoSmartAlbumCollectionId_ = state->collections().front().id;
    showGeoSmartAlbumSheet_ = true;
    emit smartAlbumChanged();
}

// Geo smart album sheet

void MapClusterViewModel::setGeoSmartAlbumCollectionId(qint64 id)
{
    if (geoSmartAlbumCollectionId_ == id)
        return;
    geoSmartAlbumCollectionId_ = id;
    emit smartAlbumChanged();
}

void MapClusterViewModel::chooseSmartAlbumCollection(int index)
{
    const AppState *state = appState();
    // The row is turned into an id at once, so the choice stays with its collection if the list
    // changes. geoSmartAlbumCollectionIndex() does the reverse and gives -1 when the id is not in
    // the list.
    if (state && index >= 0 && index < state->collections().size())
        setGeoSmartAlbumCollectionId(state->collections()[index].id);
}

QString MapClusterViewModel::smartAlbumDescription() const
{
    if (!clusterForSmartAlbum_)
        return {};
    return QStringLiteral("Erstellt ein dynamisches Album für den Ort \"") + clusterForSmartAlbum_->title +
           QStringLiteral("\" (") + QString::number(clusterForSmartAlbum_->count()) + QStringLiteral(" Fotos).");
}

bool MapClusterViewModel::canCreateSmartAlbum() const
{
    const AppState *state = appState();
    // An id of 0 counts as no collection chosen.
    return state && !state->collections().isEmpty() && geoSmartAlbumCollectionId_ != 0 && smartAlbumHasPlaceName();
}

QStringList MapClusterViewModel::collectionNames() const
{
    QStringList names;
    if (const AppState *state = appState()) {
        for (const CollectionRecord &collection : state->collections())
            names.append(collection.name);
    }
    return names;
}

int MapClusterViewModel::geoSmartAlbumCollectionIndex() const
{
    if (const AppState *state = appState()) {
        for (qsizetype i = 0; i < state->collections().size(); ++i) {
            if (state->collections()[i].id == geoSmartAlbumCollectionId_)
                return int(i);
        }
    }
    return -1;
}

void MapClusterViewModel::cancelSmartAlbumSheet()
{
    showGeoSmartAlbumSheet_ = false;
    clusterForSmartAlbum_.reset();
    emit smartAlbumChanged();
}

// Filters by the cluster's place name rather than by its grid cell, so the album is tied to the
// text and not to the coordinates.
SearchFilter MapClusterViewModel::smartAlbumFilter(const MapCluster &cluster)
{
    SearchFilter filter;
    filter.selectedLocation = cluster.placeName ? *cluster.placeName : cluster.title;
    return filter;
}

QCoro::Task<> MapClusterViewModel::createSmartAlbum()
{
    const QPointer<MapClusterViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state || !clusterForSmartAlbum_)
        co_return;
    // Copied because cancelling the sheet during the wait resets clusterForSmartAlbum_.
    const MapCluster cluster = *clusterForSmartAlbum_;
    const QString json = QString::fromStdString(smartAlbumFilter(cluster).toJsonText());
    auto creating =
        state->createAlbum(geoSmartAlbumCollectionId_, cluster.title, QStringLiteral("Geo-Album für ") + cluster.title,
                           QStringLiteral("#3B82F6"), true, json);
    co_await std::move(creating);
    // The view model and the state can each outlive the other, so they are checked separately. The
    // switch to the collections happens even if this object is gone.
    if (self) {
        self->showGeoSmartAlbumSheet_ = false;
        self->clusterForSmartAlbum_.reset();
        emit self->smartAlbumChanged();
    }
    if (state)
        state->setCurrentSection(AppSection::collections);
}

}  // namespace orvalis
