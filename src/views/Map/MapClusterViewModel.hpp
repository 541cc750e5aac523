#pragma once

// The state of the map screen ("Karte & Orte"): the geotagged items of the last load and their
// clusters, the camera it asks the map for, the selected cluster and the panel's current item,
// the place search, the automatic geocoding run, manual geotagging with its pending pin and the
// picker of items without coordinates, and the geo smart album sheet. The screen is built anew
// at each visit of its section, and so is this state.
//
// Every task may outlive the view model (a geotag being written, a lookup): each continuation
// checks that the view model still exists before it touches it.
//
// A reverse lookup answers only the pin it was asked for: answers for an earlier pin (or for a
// pin since discarded) are dropped, and a place name is applied only with the coordinate it was
// found for.

#include "app/map/MapOperations.hpp"
#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Map/MapCluster.hpp"
#include "views/Map/MapListModels.hpp"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace orvalis {

// A camera placed on a region: centre and spans in degrees, animated over milliseconds.
struct MapCameraRegion {
    Coordinate centre;
    double latitudeSpan = 0;
    double longitudeSpan = 0;
    int milliseconds = 0;
    friend bool operator==(const MapCameraRegion &, const MapCameraRegion &) = default;
};

class MapClusterViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int geolocatedCount READ geolocatedCount NOTIFY geolocatedImagesChanged)
    Q_PROPERTY(MapMarkerModel *markers READ markers CONSTANT)
    Q_PROPERTY(TopLocationModel *topLocations READ topLocationModel CONSTANT)
    Q_PROPERTY(MapRecordModel *cards READ cards CONSTANT)
    Q_PROPERTY(MapRecordModel *unlocated READ unlocated CONSTANT)
    Q_PROPERTY(QString selectedClusterId READ selectedClusterIdText NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelectedCluster READ hasSelectedCluster NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedClusterTitle READ selectedClusterTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedClusterCountText READ selectedClusterCountText NOTIFY selectionChanged)
    Q_PROPERTY(qint64 selectedImageId READ selectedImageId NOTIFY selectionChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchChanged)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY searchChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY searchChanged)
    Q_PROPERTY(QString searchFeedback READ searchFeedbackText NOTIFY searchChanged)
    Q_PROPERTY(bool hasSearchFeedback READ hasSearchFeedback NOTIFY searchChanged)
    Q_PROPERTY(bool isGeocoding READ isGeocoding NOTIFY geocodingChanged)
    Q_PROPERTY(QString geocodeProgress READ geocodeProgressText NOTIFY geocodingChanged)
    Q_PROPERTY(bool hasGeocodeProgress READ hasGeocodeProgress NOTIFY geocodingChanged)
    Q_PROPERTY(bool isManualGeotaggingMode READ isManualGeotaggingMode NOTIFY geotaggingChanged)
    Q_PROPERTY(bool hasDroppedCoordinate READ hasDroppedCoordinate NOTIFY geotaggingChanged)
    Q_PROPERTY(double droppedLatitude READ droppedLatitude NOTIFY geotaggingChanged)
    Q_PROPERTY(double droppedLongitude READ droppedLongitude NOTIFY geotaggingChanged)
    Q_PROPERTY(QString droppedPlaceName READ droppedPlaceNameText NOTIFY geotaggingChanged)
    Q_PROPERTY(bool hasDroppedPlaceName READ hasDroppedPlaceName NOTIFY geotaggingChanged)
    Q_PROPERTY(bool isReverseGeocodingDrop READ isReverseGeocodingDrop NOTIFY geotaggingChanged)
    Q_PROPERTY(QString pinCaption READ pinCaption NOTIFY geotaggingChanged)
    Q_PROPERTY(QString bannerPlaceText READ bannerPlaceText NOTIFY geotaggingChanged)
    Q_PROPERTY(QString bannerCoordinateText READ bannerCoordinateText NOTIFY geotaggingChanged)
    Q_PROPERTY(int applyCount READ applyCount NOTIFY applyCountChanged)
    Q_PROPERTY(bool showUnlocatedPicker READ showUnlocatedPicker WRITE setShowUnlocatedPicker NOTIFY pickerChanged)
    Q_PROPERTY(int selectedUnlocatedCount READ selectedUnlocatedCount NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerExplanation READ pickerExplanation NOTIFY geotaggingChanged)
    Q_PROPERTY(bool showGeoSmartAlbumSheet READ showGeoSmartAlbumSheet NOTIFY smartAlbumChanged)
    Q_PROPERTY(qint64 geoSmartAlbumCollectionId READ geoSmartAlbumCollectionId WRITE setGeoSmartAlbumCollectionId NOTIFY
                   smartAlbumChanged)
    Q_PROPERTY(QString smartAlbumDescription READ smartAlbumDescription NOTIFY smartAlbumChanged)
    Q_PROPERTY(bool smartAlbumHasPlaceName READ smartAlbumHasPlaceName NOTIFY smartAlbumChanged)
    Q_PROPERTY(bool canCreateSmartAlbum READ canCreateSmartAlbum NOTIFY smartAlbumChanged)
    Q_PROPERTY(QStringList collectionNames READ collectionNames NOTIFY smartAlbumChanged)
    Q_PROPERTY(int geoSmartAlbumCollectionIndex READ geoSmartAlbumCollectionIndex NOTIFY smartAlbumChanged)

public:
    // Camera spans and tolerances in degrees, animations in milliseconds.
    static constexpr double kInitialSpan = 2.5;
    static constexpr double kJumpSpan = 0.08;
    static constexpr double kJumpTolerance = 0.05;
    static constexpr double kLocalHitSpan = 0.06;
    static constexpr double kPlaceHitSpan = 0.1;
    static constexpr double kNearbyTolerance = 0.2;
    static constexpr int kCameraMilliseconds = 800;
    static constexpr int kGeocodeProgressHoldMilliseconds = 3000;

    using ReverseLookup = std::function<QFuture<std::optional<QString>>(Coordinate)>;
    using PlaceSearch = std::function<QFuture<std::optional<FoundPlace>>(QString)>;

    explicit MapClusterViewModel(QObject *parent = nullptr);
    ~MapClusterViewModel() override;

    // Items, clusters and camera

    const QList<ImageRecord> &geolocatedImages() const { return geolocatedImages_; }
    int geolocatedCount() const { return int(geolocatedImages_.size()); }
    // Grouped anew at each call.
    std::vector<MapCluster> clusters() const { return MapClusters::clusters(geolocatedImages_); }
    std::optional<MapCluster> selectedCluster() const;
    const QList<TopLocation> &topLocations() const { return topLocations_; }
    void computeTopLocations(const QList<ImageRecord> &records);
    // The last camera asked for; none while it is automatic.
    const std::optional<MapCameraRegion> &position() const { return position_; }
    bool didSetInitialCamera() const { return didSetInitialCamera_; }

    MapMarkerModel *markers() const { return markers_; }
    TopLocationModel *topLocationModel() const { return topLocationModel_; }
    MapRecordModel *cards() const { return cards_; }
    MapRecordModel *unlocated() const { return unlocated_; }

    // The region the map shows; only clusters in it (with a margin) get markers.
    Q_INVOKABLE void setVisibleRegion(double south, double west, double north, double east);
    // The map's camera (centre, zoom) over a view of width × height: the region that gets
    // markers and the layout of their labels.
    Q_INVOKABLE void setMapView(double latitude, double longitude, double zoom, double width, double height);

    // Selection

    const std::optional<QString> &selectedClusterId() const { return selectedClusterId_; }
    QString selectedClusterIdText() const { return selectedClusterId_.value_or(QString()); }
    bool hasSelectedCluster() const { return selectedCluster().has_value(); }
    QString selectedClusterTitle() const;
    QString selectedClusterCountText() const;
    const std::optional<ImageRecord> &selectedImage() const { return selectedImage_; }
    qint64 selectedImageId() const { return selectedImage_ ? selectedImage_->id : -1; }
    // A marker's click: the cluster and its first item.
    Q_INVOKABLE void selectCluster(const QString &clusterId);
    Q_INVOKABLE void jumpToLocation(int index);
    void jumpToLocation(const TopLocation &location);

    // Place search

    const QString &searchText() const { return searchText_; }
    void setSearchText(const QString &text);
    bool canSearch() const { return !searchText_.trimmed().isEmpty(); }
    bool isSearching() const { return isSearching_; }
    const std::optional<QString> &searchFeedback() const { return searchFeedback_; }
    QString searchFeedbackText() const { return searchFeedback_.value_or(QString()); }
    bool hasSearchFeedback() const { return searchFeedback_.has_value(); }
    Q_INVOKABLE void performLocationSearch() { searchPlaces(); }
    // The clear button: empty text, no feedback.
    Q_INVOKABLE void clearSearch();

    // Toolbar

    bool isGeocoding() const { return isGeocoding_; }
    const std::optional<QString> &geocodeProgress() const { return geocodeProgress_; }
    QString geocodeProgressText() const { return geocodeProgress_.value_or(QString()); }
    bool hasGeocodeProgress() const { return geocodeProgress_.has_value(); }
    Q_INVOKABLE void startAutomaticGeocoding();
    // "Alle in Galerie": the gallery with only the geotagged-items criterion.
    Q_INVOKABLE void showAllInGallery();

    // Manual geotagging

    bool isManualGeotaggingMode() const { return isManualGeotaggingMode_; }
    // "Manuelles Geotagging" / "Geotagging aktiv" (the latter also removes the pin).
    Q_INVOKABLE void toggleManualGeotaggingMode();
    // The banner's "Beenden".
    Q_INVOKABLE void endManualGeotagging();
    const std::optional<Coordinate> &droppedGeotagCoordinate() const { return droppedGeotagCoordinate_; }
    bool hasDroppedCoordinate() const { return droppedGeotagCoordinate_.has_value(); }
    double droppedLatitude() const { return droppedGeotagCoordinate_ ? droppedGeotagCoordinate_->latitude : 0; }
    double droppedLongitude() const { return droppedGeotagCoordinate_ ? droppedGeotagCoordinate_->longitude : 0; }
    const std::optional<QString> &droppedGeotagPlaceName() const { return droppedGeotagPlaceName_; }
    QString droppedPlaceNameText() const { return droppedGeotagPlaceName_.value_or(QString()); }
    bool hasDroppedPlaceName() const { return droppedGeotagPlaceName_.has_value(); }
    bool isReverseGeocodingDrop() const { return isReverseGeocodingDrop_; }
    QString pinCaption() const;
    QString bannerPlaceText() const;
    QString bannerCoordinateText() const;
    // A click on the map; ignored while the mode is off.
    Q_INVOKABLE void mapClicked(double latitude, double longitude);
    void handleGeotagDrop(Coordinate coordinate);
    // "Verwerfen"
    Q_INVOKABLE void discardDroppedCoordinate();
    // The items the banner's apply button would place: the multi-selection, else the focused item.
    QList<int64_t> applyTargets() const;
    int applyCount() const { return int(applyTargets().size()); }
    Q_INVOKABLE void applyGeotagToSelected() { applyToSelection(); }
    Q_INVOKABLE void openUnlocatedPicker() { loadUnlocated(); }

    bool showUnlocatedPicker() const { return showUnlocatedPicker_; }
    void setShowUnlocatedPicker(bool show);
    const QSet<int64_t> &selectedUnlocatedIds() const { return selectedUnlocatedIds_; }
    int selectedUnlocatedCount() const { return int(selectedUnlocatedIds_.size()); }
    Q_INVOKABLE void toggleUnlocated(qint64 id);
    Q_INVOKABLE void selectAllUnlocated();
    QString pickerExplanation() const;
    // "Zuweisen"
    Q_INVOKABLE void assignUnlocated() { assignFromPicker(); }

    // Cluster panel and cards

    // A card's click: the panel's current item; the shared state is not touched.
    Q_INVOKABLE void selectCard(qint64 imageId);
    // A card's double click: the shared current item, then the viewer with the whole cluster.
    Q_INVOKABLE void openCard(qint64 imageId);
    Q_INVOKABLE void toggleCardFavorite(qint64 imageId) { toggleFavorite(imageId); }
    Q_INVOKABLE void setCardRating(qint64 imageId, int rating) { setRating(imageId, rating); }
    // Clears the selected cluster and the panel's current item.
    Q_INVOKABLE void closePanel();
    // "In Galerie anzeigen"
    Q_INVOKABLE void showClusterInGallery();
    // "Als Smart Album..."
    Q_INVOKABLE void openSmartAlbumSheet();

    // Geo smart album sheet

    bool showGeoSmartAlbumSheet() const { return showGeoSmartAlbumSheet_; }
    const std::optional<MapCluster> &clusterForSmartAlbum() const { return clusterForSmartAlbum_; }
    qint64 geoSmartAlbumCollectionId() const { return geoSmartAlbumCollectionId_; }
    void setGeoSmartAlbumCollectionId(qint64 id);
    Q_INVOKABLE void chooseSmartAlbumCollection(int index);
    QString smartAlbumDescription() const;
    bool smartAlbumHasPlaceName() const { return clusterForSmartAlbum_ && clusterForSmartAlbum_->placeName; }
    bool canCreateSmartAlbum() const;
    QStringList collectionNames() const;
    int geoSmartAlbumCollectionIndex() const;
    Q_INVOKABLE void cancelSmartAlbumSheet();
    Q_INVOKABLE void createGeoSmartAlbum() { createSmartAlbum(); }
    // The stored filter of a geo smart album for the cluster.
    static SearchFilter smartAlbumFilter(const MapCluster &cluster);

    // The screen's start.
    Q_INVOKABLE void load() { loadGeolocatedImages(); }

    // The tasks behind the actions, for tests and callers that await them.
    QCoro::Task<> loadGeolocatedImages();
    QCoro::Task<> searchPlaces();
    QCoro::Task<> runGeocoding();
    QCoro::Task<> applyToSelection();
    QCoro::Task<> loadUnlocated();
    QCoro::Task<> assignFromPicker();
    QCoro::Task<> toggleFavorite(int64_t imageId);
    QCoro::Task<> setRating(int64_t imageId, int rating);
    QCoro::Task<> createSmartAlbum();
    // Ends when the lookup of the pin it was started for has answered (or was dropped).
    QCoro::Task<> lookUpDroppedPlace(Coordinate coordinate, quint64 sequence);

    void setReverseLookupForTesting(ReverseLookup lookup) { reverseLookup_ = std::move(lookup); }
    void setPlaceSearchForTesting(PlaceSearch search) { placeSearch_ = std::move(search); }

signals:
    void geolocatedImagesChanged();
    void selectionChanged();
    void searchChanged();
    void geocodingChanged();
    void geotaggingChanged();
    void applyCountChanged();
    void pickerChanged();
    void smartAlbumChanged();
    // The map is to show the region.
    void cameraRequested(double latitude, double longitude, double latitudeSpan, double longitudeSpan,
                         int milliseconds);

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    // A failed read of the library: the status line says so; what the map shows stays.
    void reportReadFailure(const QString &description);
    void setGeolocatedImages(QList<ImageRecord> records);
    void setCamera(MapCameraRegion region);
    void setSelection(const std::optional<QString> &clusterId, const std::optional<ImageRecord> &image);
    void setSearchFeedback(const std::optional<QString> &text);
    void setSearching(bool value);
    void setDropped(std::optional<Coordinate> coordinate, std::optional<QString> name);
    void endGeotagging();
    // Places the targets at the pending coordinate, reloads the map and ends the mode.
    QCoro::Task<> assignPending(QList<int64_t> targets);
    void refreshCards();
    // Reads the records afresh and puts them in place of the loaded copies.
    QCoro::Task<> refreshRecords(QList<int64_t> ids);
    QFuture<std::optional<QString>> reverseLookup(Coordinate coordinate) const;
    QFuture<std::optional<FoundPlace>> placeSearch(const QString &query) const;

    QList<ImageRecord> geolocatedImages_;
    std::optional<MapCameraRegion> position_;
    std::optional<QString> selectedClusterId_;
    std::optional<ImageRecord> selectedImage_;
    QString searchText_;
    bool isSearching_ = false;
    std::optional<QString> searchFeedback_;
    QList<TopLocation> topLocations_;
    bool isGeocoding_ = false;
    std::optional<QString> geocodeProgress_;
    std::optional<MapCluster> clusterForSmartAlbum_;
    bool showGeoSmartAlbumSheet_ = false;
    qint64 geoSmartAlbumCollectionId_ = 0;
    bool didSetInitialCamera_ = false;
    bool isManualGeotaggingMode_ = false;
    std::optional<Coordinate> droppedGeotagCoordinate_;
    std::optional<QString> droppedGeotagPlaceName_;
    bool isReverseGeocodingDrop_ = false;
    bool showUnlocatedPicker_ = false;
    QList<ImageRecord> unlocatedImages_;
    QSet<int64_t> selectedUnlocatedIds_;

    // The coordinate the shown place name was found for.
    std::optional<Coordinate> placeNameCoordinate_;
    // Rises with every pin placed or removed; a lookup answers only its own.
    quint64 dropSequence_ = 0;
    ReverseLookup reverseLookup_;
    PlaceSearch placeSearch_;
    QTimer geocodeProgressHold_;
    MapMarkerModel *markers_;
    TopLocationModel *topLocationModel_;
    MapRecordModel *cards_;
    MapRecordModel *unlocated_;
};

}  // namespace orvalis
