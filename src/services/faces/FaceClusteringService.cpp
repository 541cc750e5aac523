/*
 * Computes feature vectors for detected faces and groups the faces without a name into clusters
 * that probably show one person. computeMissingEmbeddings fills the database batch by batch:
 * pictures are decoded on the service's own thread pool, faces are cut out and run through the
 * extractor, and unit vectors are saved under featureRevision. clusters later reads the vectors of
 * that same revision, links faces that are mutual neighbours and compares the groups with the
 * centroids of named persons. Both hold mutex_ for their whole run, so one waits for the other.
 * Thresholds and scores are on the extractor's calibrated scale, not raw cosines.
 */
#include "services/faces/FaceClusteringService.hpp"

#include "database/DatabaseService.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"
#include "support/DataPath.hpp"
#include "tensor/Gemm.hpp"

#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace orvalis {

namespace {

// Vectors no longer than this have no dependable direction, and dividing by their length would
// blow up rounding noise.
constexpr float kMinimumLength = 1e-6f;
// Rows of the similarity matrix computed at a time. For 10000 faces a block takes about 10 MB,
// where the whole matrix would take 400 MB.
constexpr int kBlockRows = 256;

// A face without a quality ranks as 0, so it sorts behind those with a positive one.
double qualityOf(const FaceRecord &face) { return face.quality.value_or(0.0); }

// Equals the cosine when both are unit vectors. The length of a sets the loop, so b must be at
// least as long.
float dot(const std::vector<float> &a, const std::vector<float> &b)
{
    float sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

// Union-find lookup that shortens the path on the way: visited entries are pointed at their
// grandparent. With parents {1, 2, 3, 3}, a lookup of 0 returns 3 and leaves {2, 2, 3, 3}. The
// loop ends because a root is its own parent.
int findRoot(std::vector<int> &parent, int i)
{
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

// Sorting makes the id depend on which faces are in the cluster, not on their order. It sorts as
// text, so 9 and 10 give "10-9".
QString clusterId(const std::vector<FaceRecord> &faces)
{
    QStringList ids;
    for (const FaceRecord &face : faces)
        ids << QString::number(face.id);
    ids.sort();
    return ids.join(QLatin1Char('-'));
}

}  // namespace

FaceClusteringService::FaceClusteringService(std::shared_ptr<FaceFeatureExtractor> extractor)
    : extractor_(std::move(extractor)),
      pool_(std::make_unique<QThreadPool>())
{
    // A pool of its own keeps this work apart from Qt's global pool; at least one thread is needed
    // for the tasks to run.
    pool_->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

FaceClusteringService::~FaceClusteringService() { pool_->waitForDone(); }

FaceClusteringService &FaceClusteringService::shared()
{
    static FaceClusteringService service(std::make_shared<FaceNetworkExtractor>());
    return service;
}

// Converts a cosine to the scale on which the threshold, cohesion and suggestion scores are
// compared.
float FaceClusteringService::similarity(float cosine) const { return extractor_->calibratedSimilarity(cosine); }

// nullopt means the model is ready; otherwise the text says why not. The call waits while an
// embedding or clustering run holds the mutex.
std::optional<QString> FaceClusteringService::modelUnavailableReason(const QString &dataRoot)
{
    const std::lock_guard lock(mutex_);
    return extractor_->prepare(QDir(dataRoot).filePath(QStringLiteral("models")));
}

// Scales to length 1, so that later dot products are cosines: {3, 4} becomes {0.6, 0.8}.
std::optional<std::vector<float>> FaceClusteringService::normalized(std::span<const float> vector)
{
    if (vector.empty())
        return std::nullopt;
    float sum = 0;
    for (float v : vector)
        sum += v * v;
    const float length = std::sqrt(sum);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(length > kMinimumLength))
        return std::nullopt;
    std::vector<float> out(vector.begin(), vector.end());
    for (float &v : out)
        v /= length;
    return out;
}

// The box is given in fractions of the picture. The result is a square of 1.5 times the longer box
// side around the box centre, clipped to the picture. In 800 x 800 pixels, a box at 0.25, 0.25 of
// size 0.125 x 0.25 measures 100 x 200, so the side is 300 and the rectangle starts at 100, 150.
std::optional<QRect> FaceClusteringService::cutOutRect(const FaceRecord &face, QSize picture)
{
    const double w = picture.width(), h = picture.height();
    const double side = std::max(face.boxW * w, face.boxH * h) * 1.5;
    const double cx = (face.boxX + face.boxW * 0.5) * w;
    const double cy = (face.boxY + face.boxH * 0.5) * h;
    const double left = std::max(cx - side / 2, 0.0), top = std::max(cy - side / 2, 0.0);
    const double right = std::min(cx + side / 2, w), bottom = std::min(cy + side / 2, h);
    // Also refuses boxes wholly past the picture's edge and non-finite boxes.
    if (!(right > left) || !(bottom > top))
        return std::nullopt;
    // Rounds outwards so that partly covered pixels are kept. The limits were clipped to whole
    // picture sizes, so this cannot step over the edge.
    const int x0 = int(std::floor(left)), y0 = int(std::floor(top));
    const int x1 = int(std::ceil(right)), y1 = int(std::ceil(bottom));
    // Checked after clipping: a face at the border may fall below the minimum although its full
    // square would not.
    if (x1 - x0 < minimumCutOutSide || y1 - y0 < minimumCutOutSide)
        return std::nullopt;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Runs on several pool threads at once for different pictures, so it changes no member, and the
// extractor's extract must cope with parallel calls.
std::optional<std::vector<float>> FaceClusteringService::featureVector(const FaceRecord &face,
                                                                       const QImage &picture) const
{
    const std::optional<QRect> rect = cutOutRect(face, picture.size());
    if (!rect)
        return std::nullopt;
    const QImage cutOut = picture.copy(*rect);
    if (cutOut.isNull())
        return std::nullopt;
    // The face box relative to the cut-out's corner. A box at x = 200 in a cut-out starting at 100
    // lies at 100. Width and height are at least 1 so that rounding cannot produce an empty box.
    const QRect faceInCutOut(int(std::lround(face.boxX * picture.width())) - rect->x(),
                             int(std::lround(face.boxY * picture.height())) - rect->y(),
                             std::max(1, int(std::lround(face.boxW * picture.width()))),
                             std::max(1, int(std::lround(face.boxH * picture.height()))));
    const std::optional<std::vector<float>> raw = extractor_->extract(cutOut, faceInCutOut);
    if (!raw)
        return std::nullopt;
    return normalized(*raw);
}

// Returns how many vectors were computed and saved, not how many faces were looked at. onProgress
// and cancelled are called on the caller's thread with mutex_ held, so slow callbacks also delay
// the other calls.
int FaceClusteringService::computeMissingEmbeddings(DatabaseService &database, const QString &dataRoot,
                                                    const Progress &onProgress, const Cancelled &cancelled)
{
    const std::lock_guard lock(mutex_);
    // A returned reason means the model cannot be used; nothing is written then, and the faces
    // remain open for a later run.
    if (extractor_->prepare(QDir(dataRoot).filePath(QStringLiteral("models"))))
        return 0;
    const int64_t count = database.countFacesWithoutEmbedding(featureRevision);
    if (count < 1)
        return 0;
    if (onProgress)
        onProgress(0, count);
    if (cancelled && cancelled())
        return 0;

    int computed = 0;
    int64_t handled = 0;
    // Faces left out of this run after a passing failure; the fetch looks past them.
    std::unordered_set<int64_t> skipped;
    // Saved faces drop out of the next fetch, which is what moves the loop forward. It ends when
    // no new face is left, when a fetch or save fails, or on cancellation.
    while (true) {
        std::vector<FaceRecord> fetched;
        try {
            // Skipped faces stay without an embedding and keep turning up in the fetch. Asking for
            // that many more leaves room for a full batch: with a batch size of 32 and 10 skipped
            // faces, 42 are requested.
            const int64_t limit = std::min<int64_t>(int64_t(batchSize) + int64_t(skipped.size()), INT32_MAX);
            fetched = database.fetchFacesWithoutEmbedding(featureRevision, int(limit));
        } catch (const std::exception &) {
            // A failed fetch looks like an empty one and ends the run with the count reached so
            // far.
            fetched.clear();
        }
        std::vector<FaceRecord> batch;
        for (const FaceRecord &face : fetched) {
            if (!skipped.contains(face.id) && batch.size() < size_t(batchSize))
                batch.push_back(face);
        }
        if (batch.empty())
            return computed;

        // Groups the faces by picture so that a picture is decoded once per batch. Image ids 7, 9,
        // 7 give the order {7, 9} with two faces under 7. The groups point into batch, which must
        // not change until the tasks are done.
        std::vector<int64_t> order;
        std::unordered_map<int64_t, std::vector<const FaceRecord *>> groups;
        for (const FaceRecord &face : batch) {
            auto [it, inserted] = groups.try_emplace(face.imageId);
            if (inserted)
                order.push_back(face.imageId);
            it->second.push_back(&face);
        }

        // Pictures of the batch are decoded and their faces computed side by side; the
        // results keep the batch's order.
        struct GroupResult {
            std::vector<FaceVector> pairs;
            std::vector<int64_t> skipped;
            int computed = 0;
        };
        // One slot per picture, allocated up front. A task writes to its own slot alone, so the
        // results need no lock.
        std::vector<GroupResult> results(order.size());
        std::vector<size_t> indices(order.size());
        std::iota(indices.begin(), indices.end(), size_t(0));
        // Returns after all tasks have finished, which is why the lambda may capture locals by
        // reference. The database is read from several threads here.
        QtConcurrent::blockingMap(pool_.get(), indices, [&](size_t index) {
            const int64_t imageId = order[index];
            GroupResult &result = results[index];
            std::optional<ImageRecord> record;
            try {
                record = database.fetchImage(imageId);
            } catch (const std::exception &) {
                record.reset();
            }
            std::optional<QImage> picture;
            // Separates lasting from passing failures. Videos and records without a usable path
            // are lasting; a failed record lookup or a picture that does not load is passing,
            // since the file may be back later.
            bool deterministic = false;  // no picture, and none will come later
            if (record) {
                if (record->isVideo()) {
                    deterministic = true;
                } else if (const std::optional<QString> path = mediaFilePath(dataRoot, record->filename); !path) {
                    deterministic = true;
                } else {
                    picture = loadOriented(*path, maxPixelSize);
                    if (picture && picture->isNull())
                        picture.reset();
                }
            }
            for (const FaceRecord *face : groups.at(imageId)) {
                // Nothing is saved for these faces, so a later run tries them again.
                if (!picture && !deterministic) {
                    result.skipped.push_back(face->id);
                    continue;
                }
                std::optional<std::vector<float>> vector;
                if (picture)
                    vector = featureVector(*face, *picture);
                if (vector)
                    ++result.computed;
                // A face that yields no vector is saved with an empty one. This marks it as done
                // for the revision; otherwise the loop would keep fetching it.
                result.pairs.push_back({face->id, vector.value_or(std::vector<float>())});
            }
        });
        std::vector<FaceVector> pairs;
        int batchComputed = 0;
        for (GroupResult &result : results) {
            skipped.insert(result.skipped.begin(), result.skipped.end());
            batchComputed += result.computed;
            for (FaceVector &pair : result.pairs)
                pairs.push_back(std::move(pair));
        }

        // Empty when all faces of the batch were skipped; the loop then goes on with the next
        // ones.
        if (!pairs.empty()) {
            try {
                database.saveFaceEmbeddings(pairs, featureRevision);
            } catch (const std::exception &) {
                // Stops without counting this batch. Going on would fetch the same unsaved faces
                // again.
                return computed;
            }
        }
        computed += batchComputed;
        // Counts skipped faces as well, so progress can reach the end. The total was taken at the
        // start, and faces added since could push handled past it, hence the limit below.
        handled += int64_t(batch.size());
        if (onProgress)
            onProgress(std::min(handled, count), count);
        // Asked between batches, after saving, so finished work is not lost.
        if (cancelled && cancelled())
            return computed;
    }
}

// Links two vectors when each is among the other's best neighbours at or above the threshold, and
// returns the connected groups as lists of indices. Links chain: if 0 and 1 are mutual and 1 and 2
// are mutual, the group is {0, 1, 2} even when 0 and 2 are not alike. Vectors without a partner
// come back as groups of one; fewer than two vectors give no groups at all.
std::vector<std::vector<int>>
FaceClusteringService::mutualNeighborComponents(const std::vector<std::vector<float>> &vectors, int dimension,
                                                float threshold, int neighbors,
                                                const std::function<float(float)> &similarity)
{
    const int n = int(vectors.size());
    if (n < 2)
        return {};
    const size_t d = size_t(std::max(dimension, 0));
    // All vectors packed row by row for the matrix product. Shorter ones are filled up with zeros
    // and longer ones cut to the dimension.
    std::vector<float> matrix(size_t(n) * d);
    for (int i = 0; i < n; ++i)
        std::copy_n(vectors[size_t(i)].begin(), std::min(d, vectors[size_t(i)].size()),
                    matrix.begin() + ptrdiff_t(i * d));

    std::vector<std::vector<int>> neighborSets(static_cast<size_t>(n));
    std::vector<float> block(size_t(std::min(n, kBlockRows)) * size_t(n));
    std::vector<std::pair<float, int>> candidates;
    // Multiplies a slice of rows by the transposed whole matrix, so a row of block holds one
    // vector's dot products with all n vectors. The last slice may be shorter.
    for (int start = 0; start < n; start += kBlockRows) {
        const int rows = std::min(kBlockRows, n - start);
        // Vectors without components have a dot product of 0, so the product is skipped.
        if (d == 0)
            std::fill(block.begin(), block.end(), 0.0f);
        else
            tensor::gemm(false, true, rows, n, int64_t(d), 1.0f, matrix.data() + size_t(start) * d, int64_t(d),
                         matrix.data(), int64_t(d), 0.0f, block.data(), n);
        for (int r = 0; r < rows; ++r) {
            const int i = start + r;
            candidates.clear();
            const float *row = block.data() + size_t(r) * size_t(n);
            for (int k = 0; k < n; ++k) {
                if (k == i)
                    continue;
                // Without a mapping function the raw dot product is compared with the threshold.
                const float s = similarity ? similarity(row[k]) : row[k];
                if (s >= threshold)
                    candidates.emplace_back(s, k);
            }
            // Sorting is needed only when there are too many candidates. They were gathered by
            // rising index and the sort is stable, so equal scores favour the lower index and the
            // result is repeatable.
            if (int(candidates.size()) > neighbors) {
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const auto &a, const auto &b) { return a.first > b.first; });
                candidates.resize(size_t(std::max(neighbors, 0)));
            }
            std::vector<int> &set = neighborSets[size_t(i)];
            for (const auto &[score, k] : candidates)
                set.push_back(k);
            // Sorted by index, which the binary search below relies on.
            std::sort(set.begin(), set.end());
        }
    }

    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 0; i < n; ++i) {
        for (const int j : neighborSets[size_t(i)]) {
            // A link must exist in both directions, so looking at it from the smaller index finds
            // every pair once.
            if (i >= j)
                continue;
            const std::vector<int> &back = neighborSets[size_t(j)];
            if (!std::binary_search(back.begin(), back.end(), i))
                continue;
            const int ri = findRoot(parent, i), rj = findRoot(parent, j);
            if (ri != rj)
                parent[size_t(ri)] = rj;
        }
    }
    // The map orders the groups by root, and the rising k orders the members, so equal input gives
    // equal output.
    std::map<int, std::vector<int>> byRoot;
    for (int k = 0; k < n; ++k)
        byRoot[findRoot(parent, k)].push_back(k);
    std::vector<std::vector<int>> components;
    for (auto &[root, members] : byRoot)
        components.push_back(std::move(members));
    return components;
}

// Reads saved vectors only; faces without one must go through computeMissingEmbeddings first.
// Database errors are not passed on: failed embeddings give an empty result, failed rejections
// count as none.
std::vector<FaceClusteringService::Cluster> FaceClusteringService::clusters(DatabaseService &database, float threshold,
                                                                            int minClusterSize, int maxFaces)
{
    const std::lock_guard lock(mutex_);
    std::vector<FaceWithVector> pairs;
    try {
        pairs = database.fetchFaceEmbeddings(featureRevision);
    } catch (const std::exception &) {
        pairs.clear();
    }
    if (pairs.empty())
        return {};
    // The first vector sets the dimension and faces with another length are left out, because the
    // sums and dot products below assume equal lengths.
    const size_t dimension = pairs.front().vector.size();
    std::vector<const FaceWithVector *> named, unnamed;
    for (const FaceWithVector &pair : pairs) {
        if (pair.vector.size() != dimension)
            continue;
        (pair.face.isNamed() ? named : unnamed).push_back(&pair);
    }
    // Best quality first, so that the limit below drops the weakest faces. A negative maxFaces
    // means no limit.
    std::stable_sort(unnamed.begin(), unnamed.end(), [](const FaceWithVector *a, const FaceWithVector *b) {
        return qualityOf(a->face) > qualityOf(b->face);
    });
    if (maxFaces >= 0 && size_t(maxFaces) < unnamed.size())
        unnamed.resize(size_t(maxFaces));
    // Too few faces to fill even one cluster, so the costly comparison is skipped.
    if (int64_t(unnamed.size()) < int64_t(minClusterSize))
        return {};

    // Keeps the order of unnamed, so an index in a component is valid for both lists.
    std::vector<std::vector<float>> vectors;
    vectors.reserve(unnamed.size());
    for (const FaceWithVector *pair : unnamed)
        vectors.push_back(pair->vector);
    const auto map = [this](float s) { return similarity(s); };
    const std::vector<std::vector<int>> components =
        mutualNeighborComponents(vectors, int(dimension), threshold, neighborCount, map);

    // Person centroids, keyed by the trimmed name (spaces and tabs only) with its case kept.
    std::vector<std::pair<QString, std::vector<float>>> sums;
    // Maps a name to its place in sums. The vector keeps the order of first appearance, which a
    // hash map would not, and that order decides ties between persons.
    std::unordered_map<QString, size_t> index;
    for (const FaceWithVector *pair : named) {
        QString key = *pair->face.personName;
        while (!key.isEmpty() && (key.front() == QLatin1Char(' ') || key.front() == QLatin1Char('\t')))
            key.remove(0, 1);
        while (!key.isEmpty() && (key.back() == QLatin1Char(' ') || key.back() == QLatin1Char('\t')))
            key.chop(1);
        if (key.isEmpty())
            continue;
        auto [it, inserted] = index.try_emplace(key, sums.size());
        if (inserted) {
            sums.emplace_back(key, pair->vector);
        } else {
            std::vector<float> &sum = sums[it->second].second;
            for (size_t i = 0; i < dimension; ++i)
                sum[i] += pair->vector[i];
        }
    }
    std::vector<std::pair<QString, std::vector<float>>> persons;
    // The sum points the same way as the mean, so normalizing it gives the centroid without
    // dividing by the count. A person whose vectors cancel out is dropped.
    for (auto &[key, sum] : sums) {
        if (std::optional<std::vector<float>> centroid = normalized(sum))
            persons.emplace_back(key, std::move(*centroid));
    }

    std::unordered_map<int64_t, QSet<QString>> rejections;
    try {
        rejections = database.fetchPersonRejections();
    } catch (const std::exception &) {
        rejections.clear();
    }
    const float lowered = threshold - 0.04f;
    // A suggestion may score slightly below the clustering threshold, but never below 0.5: a
    // threshold of 0.7 gives about 0.66, one of 0.52 gives 0.5. A NaN threshold also ends up at
    // 0.5.
    const float floor = std::isnan(lowered) ? 0.5f : std::max(lowered, 0.5f);

    std::vector<Cluster> groups;
    for (const std::vector<int> &component : components) {
        // Also removes the faces that found no partner when the minimum is above 1.
        if (int64_t(component.size()) < int64_t(minClusterSize))
            continue;
        std::vector<float> sum(dimension, 0.0f);
        for (const int i : component)
            for (size_t k = 0; k < dimension; ++k)
                sum[k] += vectors[size_t(i)][k];
        if (dimension == 0)
            continue;
        const std::optional<std::vector<float>> centroid = normalized(sum);
        if (!centroid)
            continue;
        Cluster cluster;
        float cohesion = 0;
        QSet<QString> rejected;
        for (const int i : component) {
            // Summed here and divided by the member count below: cohesion is the mean similarity
            // of the faces to their centroid.
            cohesion += similarity(dot(vectors[size_t(i)], *centroid));
            cluster.faces.push_back(unnamed[size_t(i)]->face);
            // One rejecting face is enough to rule the name out for the whole cluster.
            if (const auto it = rejections.find(unnamed[size_t(i)]->face.id); it != rejections.end())
                rejected.unite(it->second);
        }
        cluster.cohesion = cohesion / float(component.size());
        float best = -1;
        const QString *bestName = nullptr;
        for (const auto &[key, personCentroid] : persons) {
            // Rejections are looked up in lower case, although the person's name keeps its own
            // spelling.
            if (rejected.contains(key.toLower()))
                continue;
            const float score = similarity(dot(personCentroid, *centroid));
            // Strictly greater, so the first person wins a tie. bestName points into persons,
            // which stays unchanged during the loop.
            if (score > best) {
                best = score;
                bestName = &key;
            }
        }
        if (bestName && best >= floor) {
            cluster.suggestedName = *bestName;
            cluster.suggestionScore = best;
        }
        // Puts the face with the best quality in front; equal qualities keep their order.
        std::stable_sort(cluster.faces.begin(), cluster.faces.end(),
                         [](const FaceRecord &a, const FaceRecord &b) { return qualityOf(a) > qualityOf(b); });
        cluster.id = clusterId(cluster.faces);
        groups.push_back(std::move(cluster));
    }
    // Larger clusters come first, and among equal sizes the more uniform one.
    std::stable_sort(groups.begin(), groups.end(), [](const Cluster &a, const Cluster &b) {
        if (a.faces.size() != b.faces.size())
            return a.faces.size() > b.faces.size();
        return a.cohesion > b.cohesion;
    });
    return groups;
}

}  // namespace orvalis
