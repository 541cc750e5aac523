// The vector reads of the narrowing to a person's look-alikes.

#include "app/persons/PersonsOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <QPointer>

#include <cmath>

namespace orvalis {

namespace {

// The vector divided by its length; none when its sum of squares is not above 0.
std::optional<std::vector<float>> unitLength(const std::vector<float> &vector)
{
    double q = 0;
    for (float v : vector)
        q += double(v) * double(v);
    if (!(q > 0) || !std::isfinite(q))
        return std::nullopt;
    const double length = std::sqrt(q);
    std::vector<float> out(vector.size());
    for (size_t i = 0; i < vector.size(); ++i)
        out[i] = float(vector[i] / length);
    return out;
}

}  // namespace

QCoro::Task<std::optional<std::vector<float>>> PersonsOperations::personCentroid(QString name, ImageRecord sampleImage)
{
    const QPointer<PersonsOperations> self(this);
    const QPointer<AppState> state(&state_);
    const auto db = state_.database();
    const QString root = state_.settings().dataDirectoryPath;

    std::vector<std::vector<float>> vectors;
    try {
        auto gathering = runOnWorker([db, name, sampleId = sampleImage.id] {
            std::vector<int64_t> ids = db->fetchImageIdsForPerson(name);
            if (ids.empty())
                ids.push_back(sampleId);
            std::vector<std::vector<float>> found;
            for (int64_t id : ids) {
                try {
                    const auto record = db->fetchEmbedding(id, EmbeddingRecord::standardKind());
                    if (!record)
                        continue;
                    if (auto unit = unitLength(record->vector))
                        found.push_back(std::move(*unit));
                } catch (const std::exception &) {
                    // An item whose vector cannot be read counts as one without a vector.
                }
            }
            return found;
        });
        vectors = co_await std::move(gathering);
    } catch (const std::exception &) {
        // Ids that cannot be read count as none; the sample picture stands in below.
    }
    if (!self || !state)
        co_return std::nullopt;

    if (vectors.empty()) {
        // The sample picture itself, through the image model. Its file's and the model's
        // errors count as no vector: the screen then says that none was found.
        QImage picture;
        if (const auto path = mediaFilePath(root, sampleImage.filename)) {
            try {
                auto loading = runOnWorker([path = *path] { return loadOriented(path, 0).value_or(QImage()); });
                picture = co_await std::move(loading);
            } catch (const std::exception &) {
                picture = QImage();  // no vector from an unreadable picture
            }
        }
        if (!self || !state)
            co_return std::nullopt;
        if (!picture.isNull()) {
            try {
                auto encoding = state->imageSearchVector(picture, sampleImage.id);
                const std::vector<float> vector = co_await std::move(encoding);
                if (auto unit = unitLength(vector))
                    vectors.push_back(std::move(*unit));
            } catch (const std::exception &) {
                vectors.clear();  // no vector without the model
            }
        }
        if (!self)
            co_return std::nullopt;
    }
    if (vectors.empty())
        co_return std::nullopt;

    const size_t dimension = vectors.front().size();
    std::vector<float> sum(dimension, 0.0f);
    for (const std::vector<float> &vector : vectors) {
        if (vector.size() != dimension)
            continue;
        for (size_t i = 0; i < dimension; ++i)
            sum[i] += vector[i];
    }
    co_return unitLength(sum).value_or(sum);
}

QCoro::Task<std::vector<PersonsOperations::ImageScore>> PersonsOperations::similarImages(std::vector<float> query,
                                                                                         float threshold, int limit)
{
    const auto engine = state_.vectorEngine();
    std::vector<ImageScore> scores;
    try {
        auto searching = runOnWorker([engine, query, threshold, limit] {
            std::vector<ImageScore> found;
            for (const VectorSearchEngine::Hit &hit : engine->search(query, threshold, limit, std::nullopt))
                found.push_back({hit.imageId, hit.score});
            return found;
        });
        scores = co_await std::move(searching);
    } catch (const std::exception &) {
        scores.clear();  // an index that cannot answer finds nothing, as an empty one does
    }
    co_return scores;
}

}  // namespace orvalis
