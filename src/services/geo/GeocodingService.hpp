#pragma once

// Turns a place text into a coordinate and a coordinate into a short place name, offline, from
// the gazetteer (see Gazetteer and GeonamesGazetteer).
//
// Serialised: every operation runs on the service's own executor, one at a time, and returns a
// QFuture that a coroutine can co_await. No operation throws; failures give an absent result and
// print a diagnostic line to standard output. The gazetteer loads once, on the executor, at the
// first request that needs it.
// Forward results are cached for the life of the service under the trimmed text in lower case;
// misses and reverse results are not cached.

#include "models/ImageRecord.hpp"
#include "services/geo/Gazetteer.hpp"
#include "support/SerialExecutor.hpp"

#include <QFuture>
#include <QHash>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalis {

class GeocodingError : public std::exception {
public:
    enum class Kind { gazetteerEmpty, gazetteerUnavailable };

    explicit GeocodingError(Kind kind, QString detail = {});

    Kind kind() const { return kind_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString detail_;
    std::string what_;
};

// The parts of a place that its name is made of; absent parts are left out.
struct Placemark {
    std::optional<QString> locality;
    std::optional<QString> administrativeArea;
    std::optional<QString> country;
};

// A place found by its name: its display name and position.
struct FoundPlace {
    QString name;
    Coordinate coordinate;
};

class GeocodingService {
public:
    // Builds the gazetteer; may throw GeocodingError (or anything else, reported the same way).
    using GazetteerLoader = std::function<std::shared_ptr<const Gazetteer>()>;

    // Reverse lookups name no place farther away than this.
    static constexpr double maximumReverseDistanceKilometres = 50.0;

    // The service over the libgeonames gazetteer.
    GeocodingService();
    explicit GeocodingService(GazetteerLoader loader);
    ~GeocodingService();

    GeocodingService(const GeocodingService &) = delete;
    GeocodingService &operator=(const GeocodingService &) = delete;

    // The one process-wide service, created on first use.
    static GeocodingService &shared();

    // Coordinate of a place text such as "Köln" or "Aachen, Nordrhein-Westfalen, Deutschland".
    QFuture<std::optional<Coordinate>> geocode(const QString &place);
    // The same operation under another name.
    QFuture<std::optional<Coordinate>> geocodeAddress(const QString &address);
    // The place a search text names, with its own name; not cached.
    QFuture<std::optional<FoundPlace>> findPlace(const QString &text);
    // "Locality, area, country" of the nearest place, or absent.
    QFuture<std::optional<QString>> reverseGeocode(Coordinate coordinate);

    // Locality, the area unless it equals the locality, and the country, joined with ", ".
    static QString placeName(const Placemark &placemark);
    static Placemark placemark(const GazetteerPlace &place);

    // Number of requests that reached the gazetteer (cache hits and rejected input do not).
    int gazetteerLookupCountForTesting() const { return lookups_.load(); }

private:
    std::optional<Coordinate> geocodeNow(const QString &place);
    std::optional<FoundPlace> findPlaceNow(const QString &trimmed);
    std::optional<QString> reverseGeocodeNow(Coordinate coordinate);
    // The loaded gazetteer; throws the load's error (again on every call once it failed).
    const Gazetteer &gazetteer();

    GazetteerLoader loader_;
    std::shared_ptr<const Gazetteer> gazetteer_;  // executor only
    std::exception_ptr loadError_;                // executor only
    bool loadAttempted_ = false;                  // executor only
    QHash<QString, Coordinate> cache_;            // executor only
    std::atomic<int> lookups_ = 0;
    SerialExecutor executor_{QStringLiteral("geocoding")};  // last: stops before the fields go
};

}  // namespace orvalis
