/*
 * Checks how images get a place on the map, by a derived name or by hand. automaticPlaceKey takes
 * a place name from a record's texts; runAutomaticGeocoding groups the images that have such a key
 * but no coordinate, reports each group and stores the coordinates it finds. batchAssignLocation
 * and assignLocation store a given coordinate instead and then bring the loaded page and the
 * selection into line. The job tests read results back from the database, so a change that reached
 * only the loaded records would be noticed.
 */
#include "testing/JobsLibrary.hpp"

#include "services/geo/Gazetteer.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class GeocodingJobs : public test::JobsLibrary {
protected:
    // Adds a row, lets fill change the copy and writes it back. The record is then read again, so
    // callers get what the database holds.
    ImageRecord addPlaced(const QString &name, std::function<void(ImageRecord &)> fill)
    {
        ImageRecord r = add(name);
        fill(r);
        state.database()->updateImage(r);
        return *state.database()->fetchImage(r.id);
    }
    // An image without a coordinate counts as 1e9 km away, so an upper bound on the distance fails
    // for it instead of reading an empty optional. The id must exist, as the fetched record is
    // used unchecked.
    double distanceTo(int64_t id, Coordinate place)
    {
        const auto coordinate = state.database()->fetchImage(id)->coordinate();
        return coordinate ? Gazetteer::distanceKilometres(*coordinate, place) : 1e9;
    }
};

// The parameters stand in the order in which the place rules are tried: location name, location,
// tags, then file name or title.
ImageRecord recordWith(std::optional<QString> locationName, std::optional<QString> location,
                       std::optional<QString> tags, QString filename, std::optional<QString> title = {})
{
    ImageRecord r;
    r.locationName = std::move(locationName);
    r.location = std::move(location);
    r.tags = std::move(tags);
    r.filename = std::move(filename);
    r.title = std::move(title);
    return r;
}

}  // namespace

TEST(AutomaticPlaceKey, FirstRuleThatGivesAPlaceWins)
{
    // Row one holds three places: the blank location name is passed over, and 'Gent' wins,
    // trimmed, over the tag and the file name. A built-in name is also found inside a longer tag,
    // as in 'Sas van Gent', and in capitals, as 'PARIS' gives 'Paris'.
    const std::vector<std::pair<ImageRecord, std::optional<QString>>> cases{
        {recordWith("  \n", " Gent ", "Paris", "data/berlin.jpg"), "Gent"},
        {recordWith(" Liège ", "Paris", {}, "x.jpg"), "Liège"},
        {recordWith({}, {}, "Urlaub, Sas van Gent", "x.jpg"), "Gent"},
        {recordWith({}, {}, "Antwerpen", "x.jpg"), "Antwerpen"},
        {recordWith({}, {}, "Liège", "x.jpg"), "Liège"},
        {recordWith({}, {}, "liege", "x.jpg"), "Liege"},
        {recordWith({}, {}, "Meer, Strand", "data/2024/PARIS_01.jpg"), "Paris"},
        {recordWith({}, {}, {}, "data/img.jpg", "Dom zu KÖLN"), "Köln"},
        {recordWith({}, "", {}, "data/img.jpg", "Urlaub"), std::nullopt},
    };
    for (const auto &[record, key] : cases)
        EXPECT_EQ(automaticPlaceKey(record), key) << record.filename.toStdString();
    EXPECT_EQ(builtInPlaceNames().size(), 35);
}

TEST_F(GeocodingJobs, PlacesGroupsByTheirPlaceTextsWithProgress)
{
    const auto aachen1 = addPlaced("a1.jpg", [](ImageRecord &r) { r.locationName = "Aachen"; });
    const auto aachen2 = addPlaced("a2.jpg", [](ImageRecord &r) { r.location = " Aachen "; });
    const auto koeln = addPlaced("k.jpg", [](ImageRecord &r) { r.tags = "Dom, Köln"; });
    const auto nowhere = addPlaced("n.jpg", [](ImageRecord &r) { r.locationName = "Nirgendwoheim"; });
    const auto unnamed = add("ohne.jpg");
    // Has a coordinate already, so it forms no 'Berlin' group and is not moved.
    const auto placed = addPlaced("p.jpg", [](ImageRecord &r) {
        r.locationName = "Berlin";
        r.latitude = 1.0;
        r.longitude = 2.0;
    });
    add("papierkorb_paris.jpg", true);

    QStringList reports;
    // Four images in three groups have a key, but 'Nirgendwoheim' leads to no coordinate: 2 + 1 +
    // 0 gives 3.
    EXPECT_EQ(runTask(state.runAutomaticGeocoding([&](const QString &text) { reports.append(text); })), 3);
    EXPECT_EQ(reports, (QStringList{"Löse 'Aachen' auf (2 Bilder)... [1/3]", "Löse 'Köln' auf (1 Bilder)... [2/3]",
                                    "Löse 'Nirgendwoheim' auf (1 Bilder)... [3/3]"}));
    EXPECT_EQ(state.statusMessage(), "3 Bilder erfolgreich geocodiert und auf Karte platziert");
    EXPECT_LT(distanceTo(aachen1.id, {50.78, 6.08}), 10);
    EXPECT_LT(distanceTo(aachen2.id, {50.78, 6.08}), 10);
    EXPECT_EQ(state.database()->fetchImage(aachen2.id)->locationName, "Aachen");
    EXPECT_LT(distanceTo(koeln.id, {50.94, 6.96}), 10);
    EXPECT_EQ(state.database()->fetchImage(koeln.id)->locationName, "Köln");
    EXPECT_FALSE(state.database()->fetchImage(nowhere.id)->coordinate());
    EXPECT_FALSE(state.database()->fetchImage(unnamed.id)->coordinate());
    EXPECT_EQ(state.database()->fetchImage(placed.id)->latitude, 1.0);
    EXPECT_EQ(state.images().size(), 6) << "the page is read again";

    // Nothing left that a place text could place: no run, no text.
    state.database()->trashImage(nowhere.id);
    state.setStatusMessage("vorher");
    EXPECT_EQ(runTask(state.runAutomaticGeocoding()), 0);
    EXPECT_EQ(state.statusMessage(), "vorher");
}

TEST_F(GeocodingJobs, AssignedLocationPatchesLoadedItemsAndWritesEverySidecar)
{
    const ImageRecord loaded = add("geladen.jpg");
    const ImageRecord elsewhere = add("anderswo.jpg");
    // Only one of the two images is on the loaded page; the other can be reached through the
    // database alone.
    state.setImages({loaded});
    state.setSelectedImage(loaded);
    const qint64 tick = state.imageMetadataChangeTick();

    // A blank name counts as none, so the text comes from a known place near the coordinate.
    runTask(state.batchAssignLocation({loaded.id, elsewhere.id}, {50.7753, 6.0839}, QStringLiteral("  ")));
    EXPECT_EQ(state.statusMessage(), "2 Bild(er) auf Standort platziert: Aachen, Nordrhein-Westfalen, Deutschland");
    EXPECT_EQ(state.images().at(0).locationName, "Aachen, Nordrhein-Westfalen, Deutschland");
    EXPECT_EQ(state.images().at(0).latitude, 50.7753);
    EXPECT_EQ(state.selectedImage(), state.images().at(0));
    EXPECT_TRUE(QFileInfo::exists(sidecarPath(loaded)));
    EXPECT_TRUE(QFileInfo::exists(sidecarPath(elsewhere))) << "an item off the loaded page gets its sidecar too";
    EXPECT_EQ(state.database()->fetchImage(elsewhere.id)->longitude, 6.0839);
    // One step for the whole batch, not one for each of the two images.
    EXPECT_EQ(state.imageMetadataChangeTick(), tick + 1);

    // Far from every place and without a name: the coordinate is shown and the name cleared.
    runTask(state.assignLocation(loaded.id, {35.0, -40.0}, std::nullopt));
    EXPECT_EQ(state.statusMessage(), "1 Bild(er) auf Standort platziert: 35.0000, -40.0000");
    EXPECT_FALSE(state.database()->fetchImage(loaded.id)->locationName);
    EXPECT_FALSE(state.images().at(0).locationName);

    runTask(state.assignLocation(loaded.id, {1, 2}, QStringLiteral(" Mein Garten ")));
    EXPECT_EQ(state.database()->fetchImage(loaded.id)->locationName, "Mein Garten");

    // The loaded records may change only after the write has succeeded, so the old name has to
    // stay when the store is closed.
    state.database()->close();
    runTask(state.assignLocation(loaded.id, {1, 2}, QStringLiteral("Garten")));
    EXPECT_EQ(state.statusMessage(), "Fehler beim Zuweisen der Geodaten: Verbindungsfehler: Datenbank nicht geöffnet.")
        << state.statusMessage().toStdString();
    EXPECT_EQ(state.images().at(0).locationName, "Mein Garten");
}
