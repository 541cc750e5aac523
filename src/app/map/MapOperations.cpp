/*
 * Gives the map its records and place lookups. The three record reads share readRecords, which
 * runs a query on a worker and converts its rows to a QList. Geocoding goes straight to the
 * borrowed geocoder and returns its future.
 */
#include "app/map/MapOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"

namespace orvalis {

namespace {

// Both parameters are taken by value because the coroutine can outlive the call that started it;
// the query must be copyable, as the job gets its own copy.
template <typename Read>
QCoro::Task<OperationValue<QList<ImageRecord>>> readRecords(std::shared_ptr<DatabaseService> db, Read read)
{
    // Without a database the task ends here with a failure value, before any worker is involved,
    // so callers handle it like a failed read.
    if (!db)
        co_return OperationValue<QList<ImageRecord>>::failure(QStringLiteral("Datenbank nicht geöffnet."));
    auto reading = valueOnWorker([db, read] {
        const std::vector<ImageRecord> rows = read(*db);
        return QList<ImageRecord>(rows.begin(), rows.end());
    });
    co_return co_await std::move(reading);
}

}  // namespace

MapOperations::MapOperations(std::shared_ptr<DatabaseService> database, GeocodingService &geocoder)
    : database_(std::move(database)),
      geocoder_(&geocoder)
{
}

MapOperations MapOperations::of(const AppState *state)
{
    if (!state)
        return MapOperations(nullptr, GeocodingService::shared());
    return MapOperations(state->database(), state->geocodingService());
}

QCoro::Task<OperationValue<QList<ImageRecord>>> MapOperations::geolocatedImages() const
{
    return readRecords(database_, [](DatabaseService &db) { return db.fetchGeolocatedImages(); });
}

QCoro::Task<OperationValue<QList<ImageRecord>>> MapOperations::imagesWithoutCoordinates() const
{
    return readRecords(database_, [](DatabaseService &db) { return db.fetchImagesWithoutCoordinates(); });
}

QCoro::Task<OperationValue<QList<ImageRecord>>> MapOperations::fetchRecords(QList<int64_t> ids) const
{
    // The ids are converted to the vector the query takes and stored in the closure, independent
    // of the caller's list.
    return readRecords(database_, [ids = std::vector<int64_t>(ids.cbegin(), ids.cend())](DatabaseService &db) {
        return db.fetchImagesByIds(ids);
    });
}

QFuture<std::optional<QString>> MapOperations::reverseGeocode(Coordinate coordinate) const
{
    return geocoder_->reverseGeocode(coordinate);
}

QFuture<std::optional<FoundPlace>> MapOperations::findPlace(const QString &query) const
{
    return geocoder_->findPlace(query);
}

}  // namespace orvalis
