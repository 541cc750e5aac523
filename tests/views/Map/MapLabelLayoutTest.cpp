// The markers of real cities on the map's grid and camera: one marker per grid cell at every
// zoom, the camera's first place, and a label layout in which no label lies on another label or
// on another marker's picture.

#include "views/Map/MapLabelLayout.hpp"
#include "views/Map/MapListModels.hpp"

#include "testing/GeotaggedCities.hpp"

#include <gtest/gtest.h>

namespace orvalis::test {
namespace {

// Turns tables of places into photo records, clusters them and checks what MapMarkerModel lays out
// for a camera. A model gets its clusters first, then its view, and only then are its rows read.
// The row is the shared key: shown(), labelPlacements(), stackOrders() and the list from
// geometryOf all take the same index. geometryOf works the markers out again from camera and
// clusters, so labelsLieFree can hold the model's placements against them. The last test goes
// without model and camera and hands markers straight to layOutMapLabels.
template <size_t N> QList<ImageRecord> recordsAt(const CityPhoto (&places)[N])
{
    QList<ImageRecord> records;
    int64_t id = 1;
    for (const CityPhoto &city : places) {
        ImageRecord r;
        r.id = id++;
        r.latitude = city.latitude;
        r.longitude = city.longitude;
        // Reads the first character, so place must point to a string, if only an empty one.
        // Records without a place name share one file name and differ by id.
        if (*city.place) {
            r.filename = QStringLiteral("data/imported/%1.jpg").arg(r.id);
            r.locationName = QString::fromUtf8(city.place);
        } else {
            r.filename = QStringLiteral("data/imported/astronaut.jpg");
        }
        records.append(r);
    }
    return records;
}

QList<ImageRecord> cityRecords()
{
    QList<ImageRecord> records = recordsAt(kTokyoAndElevenInEurope);
    const int64_t id = records.size() + 1;
    // A second photo at the Brandenburger Tor makes that the largest cluster.
    ImageRecord again = records[1];
    // recordsAt numbers from 1, so size + 1 is the first free id; the copy would otherwise keep
    // that of records[1].
    again.id = id;
    again.filename = QStringLiteral("data/imported/again.jpg");
    // 0.0001 degrees of longitude is about 7 metres at Berlin's latitude, near enough for both
    // photos to form the cluster of two that the first test expects at the front.
    again.longitude = *again.longitude + 0.0001;
    records.append(again);
    return records;
}

MapCamera cameraAt(QSizeF view, double latitude, double longitude, std::optional<double> spanMetres)
{
    MapCamera camera;
    camera.setViewSize(view);
    // The zoom is asked of the camera once it has its view size, and the centre is set last, when
    // size and zoom both stand.
    camera.setZoom(spanMetres ? camera.zoomForDistance(latitude, *spanMetres) : camera.minimumZoom());
    camera.setCentre(latitude, longitude);
    return camera;
}

// The model showing the camera's view, with the region the screen gives it.
void showView(MapMarkerModel &model, const MapCamera &camera)
{
    const QSizeF size = camera.viewSize();
    const auto northWest = camera.coordinateAt({0, 0});
    const auto southEast = camera.coordinateAt({size.width(), size.height()});
    // The region's order is south, west, north, east. Where coordinateAt gives nothing for a
    // corner, its two sides fall back to the end of the latitude and longitude range, so the
    // region stays open there.
    model.setView(camera, {southEast ? southEast->latitude : -90, northWest ? northWest->longitude : -180,
                           northWest ? northWest->latitude : 90, southEast ? southEast->longitude : 180});
}

// The geometry the model laid out, row by row.
std::vector<MapMarkerGeometry> geometryOf(const MapMarkerModel &model, const MapCamera &camera, const QString &selected)
{
    std::vector<MapMarkerGeometry> markers;
    for (const MapCluster &cluster : model.shown()) {
        MapMarkerGeometry marker;
        marker.centre = camera.pointFor(cluster.coordinate.latitude, cluster.coordinate.longitude);
        marker.isSelected = cluster.id == selected;
        marker.hasBadge = cluster.count() >= 2;
        marker.text = MapMarkerModel::labelOf(cluster.title);
        marker.label = mapLabelSize(marker.text);
        markers.push_back(marker);
    }
    return markers;
}

// No shown label meets another, nor another marker's picture.
::testing::AssertionResult labelsLieFree(const MapMarkerModel &model, const std::vector<MapMarkerGeometry> &markers)
{
    const auto &placements = model.labelPlacements();
    for (size_t a = 0; a < markers.size(); ++a) {
        if (placements[a] == MapLabelPlacement::hidden)
            continue;
        const QRectF label = markers[a].labelAt(placements[a]);
        // Takes each pair in both orders, not just b > a, because label a on picture b is a
        // different question from label b on picture a. A marker with a hidden label still has a
        // picture to keep off, so the second check does not ask for b's placement.
        for (size_t b = 0; b < markers.size(); ++b) {
            if (b == a)
                continue;
            const QString names = model.shown()[a].id + " and " + model.shown()[b].id;
            if (placements[b] != MapLabelPlacement::hidden && label.intersects(markers[b].labelAt(placements[b])))
                return ::testing::AssertionFailure() << "labels of " << names.toStdString() << " overlap";
            if (label.intersects(markers[b].picture()))
                return ::testing::AssertionFailure() << "label of " << names.toStdString() << " lies on its picture";
        }
    }
    return ::testing::AssertionSuccess();
}

int shownLabels(const MapMarkerModel &model)
{
    // Begin and end come from two calls, which works only while labelPlacements hands out a
    // reference to one list.
    return int(std::count_if(model.labelPlacements().begin(), model.labelPlacements().end(),
                             [](MapLabelPlacement p) { return p != MapLabelPlacement::hidden; }));
}

TEST(MapLabels, EveryCityKeepsItsGridMarkerAndNoLabelLiesOnAnother)
{
    const std::vector<MapCluster> clusters = MapClusters::clusters(cityRecords());
    ASSERT_EQ(clusters.size(), 12u) << "each place its own cell, the two in Berlin too";
    EXPECT_EQ(clusters.front().count(), 2);

    struct View {
        const char *name;
        QSizeF size;
        double latitude, longitude;
        std::optional<double> spanMetres;
        // An exact count, while leastLabels is a lower bound: over Germany 11 of the 12 clusters
        // are rows and at least 8 keep a label, so up to 3 may be hidden.
        int markers;
        int leastLabels;
    };
    const View views[] = {
        {"world, 900x550 window", {700, 480}, 30, 40, std::nullopt, 12, 2},
        {"world, 1600x1000 window", {1300, 930}, 30, 40, std::nullopt, 12, 2},
        {"Germany", {1050, 780}, 51.2, 10.4, 900000, 11, 8},
        {"100 km around Berlin", {700, 480}, 52.52, 13.4, 100000, 2, 1},
        {"100 km around Berlin, large", {1300, 930}, 52.52, 13.4, 100000, 2, 1},
    };
    for (const View &view : views) {
        SCOPED_TRACE(view.name);
        MapMarkerModel model;
        model.setClusters(clusters);
        const MapCamera camera = cameraAt(view.size, view.latitude, view.longitude, view.spanMetres);
        showView(model, camera);
        ASSERT_EQ(model.rowCount(), view.markers);
        const auto markers = geometryOf(model, camera, {});
        EXPECT_TRUE(labelsLieFree(model, markers));
        EXPECT_GE(shownLabels(model), view.leastLabels);

        // The largest cluster stands on top and keeps its label, beside or above its picture
        // where the pictures under it fill the room below.
        const auto top = std::max_element(model.stackOrders().begin(), model.stackOrders().end());
        const size_t topRow = size_t(top - model.stackOrders().begin());
        EXPECT_EQ(model.shown()[topRow].id, clusters.front().id);
        EXPECT_NE(model.labelPlacements()[topRow], MapLabelPlacement::hidden);

        // A selected cluster goes on top, larger, and the others make way.
        const QString selected = model.shown()[(topRow + 1) % model.shown().size()].id;
        // The selected row is the one after the top row, wrapping at the end: with 12 rows and the
        // top in row 11 it is row 0. As each view has at least two markers, it is never the
        // cluster already on top, so the selection has to change the order.
        model.setSelectedId(selected);
        EXPECT_EQ(model
                      .shown()[size_t(std::max_element(model.stackOrders().begin(), model.stackOrders().end()) -
                                      model.stackOrders().begin())]
                      .id,
                  selected);
        // The geometry is built anew with the selected id, since the boxes from before the
        // selection no longer fit.
        EXPECT_TRUE(labelsLieFree(model, geometryOf(model, camera, selected)));
    }
}

// Many places close together over Germany: at every zoom and window size, and with each marker
// selected in turn, no label lies on another label or on another marker's picture.
TEST(MapLabels, CrowdedMarkersKeepTheirLabelsOffEachOther)
{
    const std::vector<MapCluster> clusters = MapClusters::clusters(recordsAt(kCloseTogetherInGermany));
    struct View {
        const char *name;
        double latitude, longitude;
        std::optional<double> spanMetres;
    };
    const View views[] = {
        {"world", 30, 10, std::nullopt},
        {"Germany, 1,000 km", 51.2, 10.4, 1000000},
        {"Germany, 700 km", 51.2, 10.4, 700000},
        {"the Ruhr and the Rhine, 100 km", 51.2, 7.0, 100000},
        {"Rhine and Main, 100 km", 50.05, 8.5, 100000},
    };
    const QSizeF mapAreas[] = {{700, 480}, {1050, 780}, {1300, 930}};
    for (const View &view : views) {
        for (const QSizeF area : mapAreas) {
            SCOPED_TRACE(std::string(view.name) + " at " + std::to_string(int(area.width())));
            MapMarkerModel model;
            model.setClusters(clusters);
            const MapCamera camera = cameraAt(area, view.latitude, view.longitude, view.spanMetres);
            showView(model, camera);
            // A single marker would have nothing to collide with, and the overlap checks would
            // pass without testing anything.
            ASSERT_GT(model.rowCount(), 1);
            EXPECT_TRUE(labelsLieFree(model, geometryOf(model, camera, {})));
            EXPECT_GE(shownLabels(model), 1);
            for (const MapCluster &cluster : model.shown()) {
                // The selection passes from marker to marker without being cleared, so each step
                // also has to put the previous one back. geometryOf marks just this id as
                // selected.
                model.setSelectedId(cluster.id);
                EXPECT_TRUE(labelsLieFree(model, geometryOf(model, camera, cluster.id))) << cluster.title.toStdString();
            }
        }
    }
}

// Nearly on each other at 100 km, the two Berlin markers share one label; closer in, each has its
// own.
TEST(MapLabels, TheTwoBerlinMarkersShareALabelUntilTheyStandApart)
{
    for (const auto &[spanMetres, labels] : {std::pair{100000.0, 1}, std::pair{10000.0, 2}}) {
        SCOPED_TRACE(spanMetres);
        MapMarkerModel model;
        model.setClusters(MapClusters::clusters(cityRecords()));
        const MapCamera camera = cameraAt({700, 480}, 52.52, 13.4, spanMetres);
        // A fixed region, 2 degrees high and 4 wide, instead of the camera's corners: both
        // clusters stay rows at either span, and only the number of labels changes.
        model.setView(camera, {51.5, 11.5, 53.5, 15.5});
        ASSERT_EQ(model.rowCount(), 2);
        EXPECT_EQ(shownLabels(model), labels);
        EXPECT_TRUE(labelsLieFree(model, geometryOf(model, camera, {})));
    }
}

TEST(MapLabels, ALabelTakesTheFirstFreePlaceOrNone)
{
    const QSizeF label(50, 16);
    // Counted into the text so that unnamed markers differ: as the Berlin case shows, a close
    // neighbour with the same text loses its label, which would upset the cases about room.
    int unnamed = 0;
    const auto at = [&](double x, double y, const char *text = nullptr) {
        MapMarkerGeometry marker;
        marker.centre = {x, y};
        marker.text = text ? QString::fromUtf8(text) : QStringLiteral("Ort %1").arg(++unnamed);
        marker.label = label;
        return marker;
    };
    using P = MapLabelPlacement;
    // With labels 50 wide, markers 200 apart both keep theirs below. At 30 apart two labels below
    // would overlap by 20, so the second goes right. At one and the same point the first keeps its
    // label and the others get none, so the order in the list matters. A later marker's picture
    // still counts against an earlier label: with one 35 below, the first label moves to the
    // right.
    const struct {
        const char *name;
        std::vector<MapMarkerGeometry> markers;
        std::vector<P> placements;
    } cases[] = {
        {"apart", {at(100, 100), at(300, 100)}, {P::below, P::below}},
        {"side by side", {at(100, 100), at(130, 100)}, {P::below, P::right}},
        {"on top of each other", {at(100, 100), at(100, 100), at(100, 100)}, {P::below, P::hidden, P::hidden}},
        {"mostly covered: no label, and the upper label goes beside it",
         {at(100, 100), at(100, 110)},
         {P::right, P::hidden}},
        {"a picture just below: the upper label leaves it free", {at(100, 100), at(100, 135)}, {P::right, P::below}},
        {"far below", {at(100, 100), at(100, 180)}, {P::below, P::below}},
        {"pictures stacked under it on every side: left out",
         {at(100, 100), at(100, 135), at(150, 100), at(50, 100), at(100, 40)},
         {P::hidden, P::below, P::below, P::below, P::below}},
        {"the same text beside", {at(100, 100, "Berlin"), at(135, 100, "Berlin")}, {P::below, P::hidden}},
        {"another text beside", {at(100, 100, "Berlin"), at(135, 100, "Potsdam")}, {P::below, P::right}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layOutMapLabels(c.markers), c.placements);
    }
    // A pin placed by hand under the picture: the label goes beside it.
    EXPECT_EQ(layOutMapLabels({at(100, 100)}, {QRectF(80, 110, 40, 50)}), std::vector<P>{P::right});
}

}  // namespace
}  // namespace orvalis::test
