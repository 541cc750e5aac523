/*
 * Turns pairs of similar images into groups, picks the image to keep in each and plans which
 * others may go. findDuplicates holds the lock, asks the vector index for pairs and hands them to
 * groupsFromPairs, which joins them through components, loads the records and fills in the scores.
 * computeCleanupPlan takes finished groups and lists an image for deletion only when its own score
 * to the kept image reaches the group's threshold; a link through a third image is not enough.
 */
#include "services/duplicates/DuplicateDetectionService.hpp"

#include "database/DatabaseService.hpp"
#include "models/PixelCount.hpp"
#include "support/DataPath.hpp"

#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace orvalis {

namespace {

// Neighbours, each in the order its pairs were reported.
struct NeighbourMap {
    // An id's slot is its index in both ids and neighbours, handed out in order of first
    // appearance, so the three members must grow together.
    std::unordered_map<int64_t, size_t> slotOf;
    std::vector<int64_t> ids;
    std::vector<std::vector<int64_t>> neighbours;

    size_t slot(int64_t id)
    {
        // ids.size() is the next free slot; for a known id emplace changes nothing and yields the
        // slot given earlier.
        const auto [it, inserted] = slotOf.emplace(id, ids.size());
        if (inserted) {
            ids.push_back(id);
            neighbours.emplace_back();
        }
        return it->second;
    }
};

}  // namespace

std::optional<ImageRecord> DuplicateDetectionService::DuplicateGroup::highestResolutionImage() const
{
    if (images.isEmpty())
        return std::nullopt;
    const ImageRecord *best = &images.first();
    int64_t bestCount = pixelCount(*best);
    for (const ImageRecord &image : images) {
        const int64_t count = pixelCount(image);
        // The id breaks ties so that the choice does not depend on list order: of ids 9 and 4 with
        // equal pixel counts, 4 wins either way round.
        if (count > bestCount || (count == bestCount && image.id < best->id)) {
            best = &image;
            bestCount = count;
        }
    }
    return *best;
}

std::optional<int64_t> DuplicateDetectionService::DuplicateGroup::highestResolutionImageId() const
{
    const auto best = highestResolutionImage();
    return best ? std::optional(best->id) : std::nullopt;
}

QList<ImageRecord> DuplicateDetectionService::DuplicateGroup::inferiorImages() const
{
    const auto bestId = highestResolutionImageId();
    QList<ImageRecord> inferior;
    for (const ImageRecord &image : images) {
        if (image.id != bestId)
            inferior.append(image);
    }
    return inferior;
}

std::optional<float> DuplicateDetectionService::DuplicateGroup::scoreBetween(int64_t a, int64_t b) const
{
    // The key sorts the two ids, so (7, 3) and (3, 7) find the same entry. An empty result means
    // that no score is known, not a score of 0.
    const auto found = scores.find(PairKey::of(a, b));
    return found == scores.end() ? std::nullopt : std::optional(found->second);
}

QList<ImageRecord> DuplicateDetectionService::DuplicateGroup::removableImages() const
{
    const auto bestId = highestResolutionImageId();
    QList<ImageRecord> removable;
    if (!bestId)
        return removable;
    for (const ImageRecord &image : images) {
        if (image.id == *bestId)
            continue;
        const auto score = scoreBetween(*bestId, image.id);
        // An image without a known score stays, just like one below the threshold. With threshold
        // 0.95, scores 1-2 at 0.97, 2-3 at 0.96 and 1-3 at 0.90, and 1 as the best, only 2 is
        // removable although 3 is in the group.
        if (score && *score >= threshold)
            removable.append(image);
    }
    return removable;
}

DuplicateDetectionService &DuplicateDetectionService::shared()
{
    static DuplicateDetectionService instance;
    return instance;
}

// Treats the pairs as edges of a graph and walks it breadth first from each slot not yet visited.
// The pairs (1,2), (2,3) and (7,8) give {1,2,3} and {7,8}, ordered by which component's first id
// turned up earlier.
std::vector<std::vector<int64_t>>
DuplicateDetectionService::components(const std::vector<VectorSearchEngine::SimilarPair> &pairs, PairScores *scores)
{
    NeighbourMap map;
    for (const auto &pair : pairs) {
        const size_t a = map.slot(pair.a);
        const size_t b = map.slot(pair.b);
        // A pair of an id with itself adds no edge and no score; if the id has no other partner,
        // its component of one is dropped below.
        if (a == b)
            continue;
        map.neighbours[a].push_back(pair.b);
        map.neighbours[b].push_back(pair.a);
        if (scores) {
            const auto [it, inserted] = scores->emplace(PairKey::of(pair.a, pair.b), pair.score);
            // A pair reported twice, in either direction, keeps its higher score.
            if (!inserted)
                it->second = std::max(it->second, pair.score);
        }
    }
    std::vector<std::vector<int64_t>> found;
    std::vector<bool> visited(map.ids.size(), false);
    for (size_t start = 0; start < map.ids.size(); ++start) {
        if (visited[start])
            continue;
        visited[start] = true;
        std::vector<int64_t> component;
        std::deque<size_t> queue{start};
        while (!queue.empty()) {
            const size_t slot = queue.front();
            queue.pop_front();
            component.push_back(map.ids[slot]);
            for (const int64_t neighbour : map.neighbours[slot]) {
                const size_t next = map.slotOf.at(neighbour);
                if (!visited[next]) {
                    // Marked when queued, not when taken out; otherwise an id reachable from two
                    // queued neighbours would enter the component twice.
                    visited[next] = true;
                    queue.push_back(next);
                }
            }
        }
        if (component.size() >= 2)
            found.push_back(std::move(component));
    }
    return found;
}

std::vector<DuplicateDetectionService::DuplicateGroup>
DuplicateDetectionService::groupsFromPairs(const std::vector<VectorSearchEngine::SimilarPair> &pairs, float threshold,
                                           DatabaseService &database, const VectorSearchEngine *vectorEngine)
{
    PairScores scores;
    const auto found = components(pairs, &scores);
    if (found.empty())
        return {};

    // One read for every grouped id; a failed read leaves every group without records.
    std::vector<int64_t> allIds;
    for (const auto &component : found)
        allIds.insert(allIds.end(), component.begin(), component.end());
    QHash<int64_t, ImageRecord> records;
    try {
        for (ImageRecord &record : database.fetchImagesByIds(allIds)) {
            // Trashed items stay out: a cleanup must never keep only the trashed copy.
            if (!record.isTrashed())
                records.insert(record.id, std::move(record));
        }
    } catch (const std::exception &) {
        records.clear();
    }

    std::vector<DuplicateGroup> groups;
    for (const auto &component : found) {
        double sum = 0;
        int counted = 0;
        // Only reported pairs enter the mean and this map: 0.97 and 0.96 among three ids give
        // 0.965, and the unreported third pair does not count as 0.
        PairScores inside;
        for (size_t i = 0; i < component.size(); ++i) {
            for (size_t j = i + 1; j < component.size(); ++j) {
                const PairKey key = PairKey::of(component[i], component[j]);
                const auto score = scores.find(key);
                if (score != scores.end()) {
                    sum += score->second;
                    ++counted;
                    inside.emplace(key, score->second);
                }
            }
        }
        DuplicateGroup group;
        // Walking the component instead of the hash keeps the breadth-first order; ids without a
        // live record drop out here.
        for (const int64_t id : component) {
            const auto record = records.constFind(id);
            if (record != records.constEnd())
                group.images.append(*record);
        }
        // A component can shrink below two once trashed or unread records are gone. Past this
        // check the group is not empty, which the dereference of highestResolutionImageId below
        // relies on.
        if (group.images.size() < 2)
            continue;
        group.id = QUuid::createUuid();
        group.similarity = counted > 0 ? float(sum / counted) : threshold;
        group.threshold = threshold;
        group.scores = std::move(inside);
        // Members joined through others may have no reported score to the best image, so the index
        // is asked for it. Results are matched to others by position. A finite score replaces the
        // reported one, a missing or non-finite one leaves it as it was, and the group's
        // similarity is not recomputed.
        if (vectorEngine) {
            const int64_t bestId = *group.highestResolutionImageId();
            std::vector<int64_t> others;
            for (const ImageRecord &image : group.images) {
                if (image.id != bestId)
                    others.push_back(image.id);
            }
            const auto exact = vectorEngine->scoresAgainst(bestId, others);
            for (size_t k = 0; k < others.size(); ++k) {
                if (exact[k] && std::isfinite(*exact[k]))
                    group.scores[PairKey::of(bestId, others[k])] = *exact[k];
            }
        }
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DuplicateGroup &x, const DuplicateGroup &y) { return x.similarity > y.similarity; });
    return groups;
}

std::vector<DuplicateDetectionService::DuplicateGroup>
DuplicateDetectionService::findDuplicates(const VectorSearchEngine &vectorEngine, DatabaseService &database,
                                          float threshold, const VectorSearchEngine::Progress &progress)
{
    // Held until the groups are built, and progress runs under it, so a handler that calls
    // findDuplicates on the same service would deadlock.
    std::lock_guard lock(mutex_);
    if (!vectorEngine.isLoaded())
        return {};
    const auto pairs = vectorEngine.similarPairs(threshold, 10, progress);
    // The final 1.0 marks the end of the pair query; the record reads and exact scores still
    // follow.
    if (progress)
        progress(1.0f);
    return groupsFromPairs(pairs, threshold, database, &vectorEngine);
}

DuplicateDetectionService::DuplicateCleanupPlan
DuplicateDetectionService::computeCleanupPlan(const QList<DuplicateGroup> &groups,
                                              const std::optional<QString> &dataRoot, bool filesLeaveLibrary)
{
    DuplicateCleanupPlan plan;
    plan.totalGroups = int(groups.size());
    for (const DuplicateGroup &group : groups) {
        const auto best = group.highestResolutionImage();
        if (!best)
            continue;
        plan.keptImages.append(*best);
        const QList<ImageRecord> removable = group.removableImages();
        // The 1 is the kept image: a group of three with one removable image adds one here.
        plan.keptAsDissimilar += int(group.images.size() - 1 - removable.size());
        for (const ImageRecord &image : removable) {
            plan.imagesToDelete.append(image);
            // The image is still listed for deletion, it just adds no bytes.
            if (!filesLeaveLibrary)
                continue;
            int64_t bytes = 0;
            if (dataRoot) {
                // Only a media file of the library counts; the cleanup touches no other.
                const auto path = mediaFilePath(*dataRoot, image.filename);
                const QFileInfo file(path.value_or(QString()));
                if (path && file.isFile())
                    bytes = file.size();
            } else {
                // A 4000 x 3000 image has 12,000,000 pixels and so counts as 4,800,000 bytes.
                bytes = int64_t(std::trunc(double(pixelCount(image)) * 0.4));
            }
            // The comparison is made before adding, because signed overflow is undefined; a sum
            // that would not fit stays at the largest int64_t.
            plan.freedBytes = bytes > std::numeric_limits<int64_t>::max() - plan.freedBytes
                                  ? std::numeric_limits<int64_t>::max()
                                  : plan.freedBytes + bytes;
        }
    }
    return plan;
}

QString DuplicateDetectionService::formatByteCount(int64_t bytes)
{
    QLocale german(QLocale::German);
    german.setNumberOptions(QLocale::OmitGroupSeparator);
    // Sizes under 1000 take no unit from the table, and negative ones show as 0.
    if (bytes < 1000)
        return QString::number(std::max<int64_t>(0, bytes)) + QStringLiteral(" Byte");
    struct Unit {
        double size;
        const char *name;
        int decimals;
    };
    static const Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    const Unit *unit = &units[0];
    // The table ascends, so the last unit that still fits wins.
    for (const Unit &candidate : units) {
        if (double(bytes) >= candidate.size)
            unit = &candidate;
    }
    double value = double(bytes) / unit->size;
    // Rounding up to the next unit's size shows it in that unit ("1 MB", not "1.000 KB").
    const double rounded = std::round(value * std::pow(10.0, unit->decimals)) / std::pow(10.0, unit->decimals);
    // 999,999 bytes are 999.999 KB, which would round to 1000; the step up gives 0.999999 MB and
    // finally "1 MB". The last unit has no successor, so larger values stay in it.
    if (rounded >= 1000 && unit != &units[std::size(units) - 1]) {
        ++unit;
        value = double(bytes) / unit->size;
    }
    QString text = german.toString(value, 'f', unit->decimals);
    // Trailing zeros of the fraction are dropped: "2 MB", "1,5 GB".
    if (unit->decimals > 0) {
        // Limited to units with decimals, since in a whole number such as "10" the zero belongs to
        // the value. "2,0" becomes "2," and then loses its decimal point too.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(german.decimalPoint()))
            text.chop(german.decimalPoint().size());
    }
    return text + QLatin1Char(' ') + QLatin1String(unit->name);
}

}  // namespace orvalis
