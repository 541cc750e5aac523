/*
 * Groups located records by rounding their coordinates to a grid and using the rounded pair as a
 * text key, which also serves as the cluster's id. clusters() builds the groups in one pass and
 * then derives each one's mean position and title; the lookups work on the list it returns and
 * hand out copies. Since the key depends on the coordinates alone, a cell keeps its id when the
 * records are loaded again.
 */
#include "views/Map/MapCluster.hpp"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvalis::MapClusters {

namespace {

QString fixed3(double value)
{
    char buffer[64];
    // to_chars ignores the locale and writes no terminating zero, so the length comes from the
    // returned end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Rounds to the nearest grid point, so a cell reaches half a step to each side. Latitude 52.52 is
// 1500.57 steps, becomes 1501 and gives 52.535; with longitude 13.405, which is 383 steps, the key
// is 52.535_13.405.
double snapped(double value) { return std::round(value / kGridStep) * kGridStep; }

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// A member's place text for the search: location when present (even empty), else locationName.
QString searchPlaceText(const ImageRecord &record)
{
    if (record.location)
        return *record.location;
    return record.locationName.value_or(QString());
}

}  // namespace

QString cellKey(double latitude, double longitude)
{
    return fixed3(snapped(latitude)) + QLatin1Char('_') + fixed3(snapped(longitude));
}

std::vector<MapCluster> clusters(const QList<ImageRecord> &records)
{
    QHash<QString, int> indexOfKey;
    std::vector<MapCluster> result;
    std::vector<Coordinate> sums;
    for (const ImageRecord &record : records) {
        if (!record.hasCoordinate())
            continue;
        const QString key = cellKey(*record.latitude, *record.longitude);
        auto found = indexOfKey.find(key);
        if (found == indexOfKey.end()) {
            // The stored index is the size before the push, so it names the entry added next.
            // result and sums must grow together, as one index serves both.
            found = indexOfKey.insert(key, int(result.size()));
            result.push_back(MapCluster{key, {}, {}, {}, {}});
            sums.push_back({});
        }
        // The reference is taken after any push_back, which could have moved the elements.
        MapCluster &cluster = result[size_t(*found)];
        cluster.images.append(record);
        sums[size_t(*found)].latitude += *record.latitude;
        sums[size_t(*found)].longitude += *record.longitude;
    }
    for (size_t i = 0; i < result.size(); ++i) {
        MapCluster &cluster = result[i];
        const double n = double(cluster.images.size());
        cluster.coordinate = {sums[i].latitude / n, sums[i].longitude / n};
        // The first member with a non-empty text names the cluster, so load order decides. An
        // empty location does not hide a filled locationName here, unlike in searchPlaceText().
        for (const ImageRecord &member : cluster.images) {
            if (present(member.location) || present(member.locationName)) {
                cluster.placeName = present(member.location) ? member.location : member.locationName;
                break;
            }
        }
        cluster.title = cluster.placeName ? *cluster.placeName : cluster.primaryImage().displayTitle();
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const MapCluster &a, const MapCluster &b) { return a.count() > b.count(); });
    return result;
}

std::optional<MapCluster> clusterWithId(const std::vector<MapCluster> &clusters, const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    for (const MapCluster &cluster : clusters) {
        if (cluster.id == *id)
            return cluster;
    }
    return std::nullopt;
}

QList<TopLocation> topLocations(const QList<ImageRecord> &records)
{
    QHash<QString, int> indexOfName;
    QList<TopLocation> result;
    for (const ImageRecord &record : records) {
        if (!record.hasCoordinate())
            continue;
        // The fallback applies only when both fields are absent. A location that is present but
        // blank is skipped below, even if locationName has a text.
        const QString raw =
            record.location ? *record.location : record.locationName.value_or(QStringLiteral("Unbekannt"));
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
        // "Berlin, Mitte" and "Berlin" both count for "Berlin"; names that differ in case are
        // counted separately.
        const QString name = comma < 0 ? trimmed : trimmed.left(comma).trimmed();
        const auto found = indexOfName.constFind(name);
        if (found != indexOfName.constEnd()) {
            ++result[*found].count;
        } else {
            indexOfName.insert(name, int(result.size()));
            result.append(TopLocation{name, 1, {*record.latitude, *record.longitude}});
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const TopLocation &a, const TopLocation &b) { return a.count > b.count; });
    // Cut only after sorting, so that a frequent name that first occurs late in the records is
    // still kept.
    if (result.size() > kTopLocationLimit)
        result.resize(kTopLocationLimit);
    return result;
}

// Takes the first hit in list order, not the closest. In a list from clusters() that is the
// largest cluster within the tolerance.
std::optional<MapCluster> firstClusterNear(const std::vector<MapCluster> &clusters, Coordinate place, double tolerance)
{
    for (const MapCluster &cluster : clusters) {
        if (std::fabs(cluster.coordinate.latitude - place.latitude) < tolerance &&
            std::fabs(cluster.coordinate.longitude - place.longitude) < tolerance)
            return cluster;
    }
    return std::nullopt;
}

// An empty query is contained in every text and would match every cluster, so callers filter it
// out beforehand.
std::vector<MapCluster> clustersMatching(const std::vector<MapCluster> &clusters, const QString &query)
{
    std::vector<MapCluster> matches;
    for (const MapCluster &cluster : clusters) {
        bool match = cluster.title.contains(query, Qt::CaseInsensitive);
        for (qsizetype i = 0; !match && i < cluster.images.size(); ++i)
            match = searchPlaceText(cluster.images[i]).contains(query, Qt::CaseInsensitive);
        if (match)
            matches.push_back(cluster);
    }
    return matches;
}

}  // namespace orvalis::MapClusters
