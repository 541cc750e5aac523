/*
 * Offers place lookups as futures, running each on the service's executor against a gazetteer that
 * is loaded when first needed. The public calls only submit work; the functions ending in Now do
 * it and, like the gazetteer accessor, assert that they run on the executor, because they share
 * the loaded data, the cache and the lookup count without a lock. Load and search failures are
 * printed and turned into an empty result, so callers cannot tell them from an unknown place.
 */
#include "services/geo/GeocodingService.hpp"

#include "services/geo/GeonamesGazetteer.hpp"

#include <QStringList>

#include <cstdio>

namespace orvalis {

namespace {

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed so that the line shows up at once even when stdout is buffered.
    std::fflush(stdout);
}

// Rethrows to recover the type. A GeocodingError keeps its own text; another std::exception is
// worded as an unavailable gazetteer with its what() as the detail.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GeocodingError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return GeocodingError(GeocodingError::Kind::gazetteerUnavailable, QString::fromUtf8(e.what()))
            .errorDescription();
    } catch (...) {
        return GeocodingError(GeocodingError::Kind::gazetteerUnavailable).errorDescription();
    }
}

}  // namespace

// what_ is built by errorDescription(), which reads kind_ and detail_; both therefore have to be
// declared before it in the class, as members are initialised in declaration order.
GeocodingError::GeocodingError(Kind kind, QString detail)
    : kind_(kind),
      detail_(std::move(detail)),
      what_(errorDescription().toStdString())
{
}

QString GeocodingError::errorDescription() const
{
    switch (kind_) {
    case Kind::gazetteerEmpty:
        return QStringLiteral("Das Ortsverzeichnis enthält keine Orte.");
    case Kind::gazetteerUnavailable:
        if (detail_.isEmpty())
            return QStringLiteral("Das Ortsverzeichnis konnte nicht geladen werden.");
        return QStringLiteral("Das Ortsverzeichnis konnte nicht geladen werden: %1").arg(detail_);
    }
    return {};
}

GeocodingService::GeocodingService() : GeocodingService(GazetteerLoader(&loadGeonamesGazetteer)) {}

GeocodingService::GeocodingService(GazetteerLoader loader) : loader_(std::move(loader)) {}

GeocodingService::~GeocodingService() = default;

GeocodingService &GeocodingService::shared()
{
    // Created on the first call, once even when several threads arrive together.
    static GeocodingService service;
    return service;
}

QFuture<std::optional<Coordinate>> GeocodingService::geocode(const QString &place)
{
    // The text is captured by value because the caller's string may be gone when the task runs;
    // the service itself is captured as a pointer and must outlive the task.
    return executor_.submit([this, place] { return geocodeNow(place); });
}

QFuture<std::optional<Coordinate>> GeocodingService::geocodeAddress(const QString &address) { return geocode(address); }

QFuture<std::optional<FoundPlace>> GeocodingService::findPlace(const QString &text)
{
    // Bypasses the cache, so each call with usable text is a fresh lookup. The empty optional is
    // spelled out because both returns of the lambda must have the same type.
    return executor_.submit([this, text] {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || Gazetteer::foldForMatching(trimmed).isEmpty())
            return std::optional<FoundPlace>();
        return findPlaceNow(trimmed);
    });
}

QFuture<std::optional<QString>> GeocodingService::reverseGeocode(Coordinate coordinate)
{
    return executor_.submit([this, coordinate] { return reverseGeocodeNow(coordinate); });
}

QString GeocodingService::placeName(const Placemark &placemark)
{
    QStringList parts;
    if (placemark.locality)
        parts.append(*placemark.locality);
    // A city that is its own region is named once: "Berlin", "Berlin", "Deutschland" gives
    // "Berlin, Deutschland".
    if (placemark.administrativeArea && (!placemark.locality || *placemark.locality != *placemark.administrativeArea))
        parts.append(*placemark.administrativeArea);
    if (placemark.country)
        parts.append(*placemark.country);
    return parts.join(QStringLiteral(", "));
}

Placemark GeocodingService::placemark(const GazetteerPlace &place)
{
    // Empty fields become absent ones, which keeps placeName from writing stray commas.
    const auto present = [](const QString &text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
    return Placemark{present(place.name), present(place.administrativeArea), present(place.country)};
}

const Gazetteer &GeocodingService::gazetteer()
{
    Q_ASSERT(executor_.isCurrent());
    if (!loadAttempted_) {
        // Set before loading, so a failed load is not tried again; its exception is kept and
        // thrown anew on each later call.
        loadAttempted_ = true;
        try {
            gazetteer_ = loader_();
            if (!gazetteer_ || gazetteer_->size() == 0)
                throw GeocodingError(GeocodingError::Kind::gazetteerEmpty);
        } catch (...) {
            // Also discards a gazetteer that loaded but holds no places.
            gazetteer_.reset();
            loadError_ = std::current_exception();
        }
    }
    if (loadError_)
        std::rethrow_exception(loadError_);
    return *gazetteer_;
}

std::optional<Coordinate> GeocodingService::geocodeNow(const QString &place)
{
    Q_ASSERT(executor_.isCurrent());
    const QString trimmed = place.trimmed();
    // Blank text, and text of nothing but punctuation, names no place: no lookup.
    if (trimmed.isEmpty() || Gazetteer::foldForMatching(trimmed).isEmpty())
        return std::nullopt;
    // Only case is folded here. Accents stay in the key because find() prefers the spelling as
    // written, so "Tända" and "Tānda" may lead to different places.
    const QString key = trimmed.toLower();
    if (const auto cached = cache_.constFind(key); cached != cache_.constEnd())
        return *cached;

    const std::optional<FoundPlace> found = findPlaceNow(trimmed);
    // Misses are not cached; asking again for an unknown place repeats the lookup.
    if (!found)
        return std::nullopt;
    cache_.insert(key, found->coordinate);
    return found->coordinate;
}

std::optional<FoundPlace> GeocodingService::findPlaceNow(const QString &trimmed)
{
    Q_ASSERT(executor_.isCurrent());
    // Counted before the gazetteer is requested, so failed lookups are included, while cache hits
    // never get here.
    ++lookups_;
    try {
        const Gazetteer &places = gazetteer();
        const std::optional<size_t> found = places.find(trimmed);
        if (!found)
            return std::nullopt;
        const GazetteerPlace &place = places.place(*found);
        return FoundPlace{place.name, place.coordinate};
    } catch (...) {
        printLine(QStringLiteral("Geocoding-Hinweis für '") + trimmed + QStringLiteral("': ") +
                  describe(std::current_exception()));
        return std::nullopt;
    }
}

std::optional<QString> GeocodingService::reverseGeocodeNow(Coordinate coordinate)
{
    Q_ASSERT(executor_.isCurrent());
    // Leaves before the count, so an invalid coordinate neither counts as a lookup nor triggers
    // loading.
    if (!Gazetteer::isValidCoordinate(coordinate))
        return std::nullopt;

    ++lookups_;
    try {
        const Gazetteer &places = gazetteer();
        // A place beyond the limit gives no result, so a point far from any listed place stays
        // unnamed.
        const std::optional<size_t> found = places.nearest(coordinate, maximumReverseDistanceKilometres);
        if (!found)
            return std::nullopt;
        return placeName(placemark(places.place(*found)));
    } catch (...) {
        printLine(QStringLiteral("Reverse-Geocoding-Hinweis: ") + describe(std::current_exception()));
        return std::nullopt;
    }
}

}  // namespace orvalis
