// Geocoding jobs: items without coordinates placed by their own place texts, and a chosen
// coordinate assigned to items.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "services/geo/GeocodingService.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/Async.hpp"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace orvalis {

// Supplies the fixed names that automatic geocoding falls back on when a record has no place text
// of its own. automaticPlaceKey turns each record into one search text, runAutomaticGeocoding
// gathers the records that share a text and sends one request per text, and the coordinate found
// goes to the whole group in one write. The order of the list matters, because firstPlaceNameIn
// takes the first entry that matches.
const QStringList &builtInPlaceNames()
{
    // The list is built on the first call and kept, so the returned reference stays valid for
    // later callers.
    static const QStringList names{
        QStringLiteral("Terneuzen"),  QStringLiteral("Liege"),      QStringLiteral("Liège"),
        QStringLiteral("Lüttich"),    QStringLiteral("Paris"),      QStringLiteral("Berlin"),
        QStringLiteral("Eupen"),      QStringLiteral("Eynatten"),   QStringLiteral("Gent"),
        QStringLiteral("Ghent"),      QStringLiteral("Bruxelles"),  QStringLiteral("Brüssel"),
        QStringLiteral("Brussels"),   QStringLiteral("Amsterdam"),  QStringLiteral("Rotterdam"),
        QStringLiteral("Antwerpen"),  QStringLiteral("Antwerp"),    QStringLiteral("Brugge"),
        QStringLiteral("Bruges"),     QStringLiteral("Aachen"),     QStringLiteral("Köln"),
        QStringLiteral("Cologne"),    QStringLiteral("Oostende"),   QStringLiteral("Knokke"),
        QStringLiteral("Middelburg"), QStringLiteral("Vlissingen"), QStringLiteral("Breskens"),
        QStringLiteral("Sluis"),      QStringLiteral("Hulst"),      QStringLiteral("Biervliet"),
        QStringLiteral("Zaamslag"),   QStringLiteral("Axel"),       QStringLiteral("Sas van Gent"),
        QStringLiteral("Westdorpe"),  QStringLiteral("Hoek"),
    };
    return names;
}

namespace {

// The match is a plain substring test without regard to case, and the order of the names decides,
// not the position in the text: "Berlin und Paris" gives "Paris", because Paris stands earlier in
// the list. The spelling of the list is returned, so "PARIS" and "paris" end up under the same
// key.
std::optional<QString> firstPlaceNameIn(const QString &text)
{
    for (const QString &name : builtInPlaceNames()) {
        if (text.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return std::nullopt;
}

}  // namespace

// Gives the text to geocode for a record, from the most to the least explicit source:
// locationName, location, tags, then file name and title. The first two are used whole after
// trimming, while the others yield just a built-in name. A file "paris_01.jpg" with no place and
// no tags gives "Paris"; nullopt means the record is left out of the run.
std::optional<QString> automaticPlaceKey(const ImageRecord &record)
{
    for (const auto &field : {record.locationName, record.location}) {
        // A field of blanks counts as unset, so it does not hide the sources after it.
        const QString trimmed = field.value_or(QString()).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    for (const QString &tag : record.tagList()) {
        if (auto name = firstPlaceNameIn(tag))
            return name;
    }
    return firstPlaceNameIn(record.filename + QLatin1Char(' ') + record.title.value_or(QString()));
}

// Returns the number of items whose new coordinates were stored. Groups are handled one at a time,
// and a failed lookup or write for one group leaves the others unaffected.
QCoro::Task<int> AppState::runAutomaticGeocoding(GeocodingProgress progress)
{
    if (!isDatabaseOpen_)
        co_return 0;
    const auto db = database_;
    // The read stands outside any try block, so an exception from it reaches whoever awaits this
    // task. The lambda holds its own copy of db.
    auto reading = runOnWorker([db] { return db->fetchImagesWithoutCoordinates(); });
    const auto records = co_await std::move(reading);

    // Groups in the order their place first occurs.
    QStringList keys;
    // QHash has no defined order, so keys carries the order beside it. Records 1 "Paris", 2 "Gent"
    // and 3 "Paris" give the keys Paris, Gent and the groups {1, 3} and {2}, hence two requests
    // for three items.
    QHash<QString, std::vector<int64_t>> groups;
    for (const ImageRecord &record : records) {
        const auto key = automaticPlaceKey(record);
        if (!key)
            continue;
        auto group = groups.find(*key);
        if (group == groups.end()) {
            keys.append(*key);
            group = groups.insert(*key, {});
        }
        group->push_back(record.id);
    }
    // Without a key there is nothing to look up, so the page is not reloaded and the status text
    // stays as it was.
    if (keys.isEmpty())
        co_return 0;

    int placed = 0;
    int unsaved = 0;
    QString saveError;
    const qsizetype total = keys.size();
    for (qsizetype i = 0; i < total; ++i) {
        const QString key = keys[i];
        const std::vector<int64_t> ids = groups.value(key);
        // The handler may be empty. With two items in the first of four groups it receives "Löse
        // 'Paris' auf (2 Bilder)... [1/4]".
        if (progress) {
            progress(QStringLiteral("Löse '") + key + QStringLiteral("' auf (") + QString::number(ids.size()) +
                     QStringLiteral(" Bilder)... [") + QString::number(i + 1) + QLatin1Char('/') +
                     QString::number(total) + QLatin1Char(']'));
        }
        auto geocoding = geocodingService().geocode(key);
        const std::optional<Coordinate> coordinate = co_await geocoding;
        // A place that is not found counts neither as placed nor as unsaved; its items keep their
        // state.
        if (coordinate) {
            try {
                auto writing = runOnWorker([db, ids, coordinate, key] {
                    // The key is stored along with the coordinate, so both belong to the same
                    // write.
                    db->batchUpdateCoordinates(ids, coordinate->latitude, coordinate->longitude, key);
                });
                co_await std::move(writing);
                placed += static_cast<int>(ids.size());
            } catch (const std::exception &error) {
                unsaved += static_cast<int>(ids.size());
                // Just the first error text is kept for the status, while unsaved adds up the
                // items of each failed group.
                if (saveError.isEmpty())
                    saveError = localizedDescription(error);
            }
        }
        // Spaces the requests to the geocoder.
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    }
    co_await reloadFirstPage();
    QString status = QString::number(placed) + QStringLiteral(" Bilder erfolgreich geocodiert und auf Karte platziert");
    if (unsaved > 0)
        status += QStringLiteral(" (%1 nicht gespeichert: %2)").arg(unsaved).arg(saveError);
    setStatusMessage(status);
    co_return placed;
}

// A lookup with no effect on the library; nullopt is passed on to the caller when the place is not
// found.
QCoro::Task<std::optional<Coordinate>> AppState::geocodePlace(QString place)
{
    auto finding = geocodingService().geocode(place);
    co_return co_await finding;
}

// Stores one coordinate and one name for a list of items, reads the stored records back, and
// updates the loaded page and the sidecars from them. Once the write has succeeded the result is
// success, even if reading back or a sidecar fails.
QCoro::Task<OperationResult> AppState::batchAssignLocation(QList<int64_t> ids, Coordinate coordinate,
                                                           std::optional<QString> customName)
{
    if (!isDatabaseOpen_)
        co_return OperationResult::failure(DatabaseError::notOpen().errorDescription());
    if (ids.isEmpty())
        co_return OperationResult::success();
    std::optional<QString> name;
    // A name of blanks is treated like no name, and the coordinate is then resolved to a place
    // instead.
    if (customName && !customName->trimmed().isEmpty()) {
        name = customName->trimmed();
    } else {
        auto reversing = geocodingService().reverseGeocode(coordinate);
        name = co_await reversing;
        // An empty answer becomes nullopt, so that the status text below falls back to the
        // numbers.
        if (name && name->isEmpty())
            name.reset();
    }
    const auto db = database_;
    try {
        auto writing = runOnWorker([db, ids = std::vector<int64_t>(ids.cbegin(), ids.cend()), coordinate, name] {
            db->batchUpdateImageLocation(ids, coordinate.latitude, coordinate.longitude, name);
        });
        co_await std::move(writing);
    } catch (const std::exception &error) {
        const QString description = localizedDescription(error);
        setStatusMessage(QStringLiteral("Fehler beim Zuweisen der Geodaten: ") + description);
        co_return OperationResult::failure(description);
    }
    // Every target gets its sidecar, also those not on the loaded page.
    std::vector<ImageRecord> stored;
    QString sidecarNote;
    try {
        // The records are read again rather than patched here, so page and sidecars show what the
        // database holds after the write.
        auto reading = runOnWorker(
            [db, ids = std::vector<int64_t>(ids.cbegin(), ids.cend())] { return db->fetchImagesByIds(ids); });
        stored = co_await std::move(reading);
    } catch (const std::exception &error) {
        // The coordinates are already stored at this point. The error becomes an addition to the
        // final status, and the loop below runs over an empty list.
        sidecarNote = QStringLiteral(" – XMP-Dateien nicht geschrieben: ") + localizedDescription(error);
    }
    for (const ImageRecord &placedRecord : stored) {
        // Only records of the loaded page are handed in; the others change in the database and
        // their sidecars alone.
        if (images_->indexOfId(placedRecord.id) >= 0) {
            replaceFirstLoaded(placedRecord);
            // The focused item is held as a separate copy, so replacing the row alone would leave
            // it with the old location.
            if (selectedImage_ && selectedImage_->id == placedRecord.id)
                setSelectedImage(placedRecord);
        }
        if (const auto mediaPath = mediaPathOf(placedRecord)) {
            try {
                XMPService::shared().exportXMP(placedRecord, *mediaPath);
            } catch (const std::exception &) {
                // The next edit writes the whole sidecar again.
            }
        }
    }
    // Without a name the coordinate is shown with four decimals: 51.33571 and 3.82779 give
    // "51.3357, 3.8278".
    const QString place = name ? *name
                               : QString::number(coordinate.latitude, 'f', 4) + QStringLiteral(", ") +
                                     QString::number(coordinate.longitude, 'f', 4);
    setStatusMessage(QString::number(ids.size()) + QStringLiteral(" Bild(er) auf Standort platziert: ") + place +
                     sidecarNote);
    bumpImageMetadataChangeTick();
    co_return OperationResult::success();
}

// Wraps the id in a list of one, so a single item follows the same path as a batch, with the same
// messages and sidecar handling.
QCoro::Task<OperationResult> AppState::assignLocation(int64_t id, Coordinate coordinate,
                                                      std::optional<QString> customName)
{
    auto assigning = batchAssignLocation({id}, coordinate, std::move(customName));
    co_return co_await std::move(assigning);
}

}  // namespace orvalis
