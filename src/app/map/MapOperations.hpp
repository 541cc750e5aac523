#pragma once

// What the map screen runs against the library and the geocoder: the located items, the items
// without a position (for the geotagging picker), fresh records after an edit, the place of a
// dropped pin and the place a search names. Assigning positions is
// AppState::batchAssignLocation. Main thread; the work runs on worker threads.

#include "app/OperationValue.hpp"
#include "models/ImageRecord.hpp"
#include "services/geo/GeocodingService.hpp"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvalis {

class AppState;
class DatabaseService;

class MapOperations {
public:
    MapOperations(std::shared_ptr<DatabaseService> database, GeocodingService &geocoder);
    // Over the state's library and its geocoder; without a state only the one process-wide
    // geocoder answers (the reads then fail).
    static MapOperations of(const AppState *state);

    QCoro::Task<OperationValue<QList<ImageRecord>>> geolocatedImages() const;
    QCoro::Task<OperationValue<QList<ImageRecord>>> imagesWithoutCoordinates() const;
    // The stored records of the ids that still have a row.
    QCoro::Task<OperationValue<QList<ImageRecord>>> fetchRecords(QList<int64_t> ids) const;

    QFuture<std::optional<QString>> reverseGeocode(Coordinate coordinate) const;
    QFuture<std::optional<FoundPlace>> findPlace(const QString &query) const;

private:
    std::shared_ptr<DatabaseService> database_;
    GeocodingService *geocoder_;
};

}  // namespace orvalis
