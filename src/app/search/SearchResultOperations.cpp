#include "app/search/SearchResultOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"

namespace orvalis {

namespace {

// Runs the read on a worker: its rows, or the failure's description.
template <typename T, typename Read> QCoro::Task<ChoiceList<T>> readChoices(QPointer<AppState> state, Read read)
{
    ChoiceList<T> list;
    if (!state)
        co_return list;
    try {
        auto reading = runOnWorker([db = state->database(), read] { return read(*db); });
        const auto rows = co_await std::move(reading);
        list.values = QList<T>(rows.cbegin(), rows.cend());
    } catch (const std::exception &error) {
        list.result = OperationResult::failure(localizedDescription(error));
    }
    co_return list;
}

}  // namespace

QCoro::Task<std::optional<QList<ImageRecord>>> tagAndReread(QPointer<AppState> state, QList<int64_t> ids,
                                                            QStringList tags)
{
    if (tags.isEmpty() || ids.isEmpty() || !state)
        co_return std::nullopt;
    auto tagging = state->tagImages(ids, tags);
    const OperationResult tagged = co_await std::move(tagging);
    if (!tagged.ok || !state)
        co_return std::nullopt;
    const auto db = state->database();
    try {
        auto reading = runOnWorker(
            [db, list = std::vector<int64_t>(ids.cbegin(), ids.cend())] { return db->fetchImagesByIds(list); });
        const std::vector<ImageRecord> fresh = co_await std::move(reading);
        co_return QList<ImageRecord>(fresh.cbegin(), fresh.cend());
    } catch (const std::exception &error) {
        if (state)
            state->setStatusMessage(QStringLiteral("Fehler beim Laden der Bilder: ") + localizedDescription(error));
        co_return std::nullopt;
    }
}

int indexedVectorCount(const AppState &state) { return state.vectorEngine()->count(); }

std::vector<float> blendedImageQuery(const std::vector<float> &image, const std::vector<float> &text, float imageWeight)
{
    return VectorSearchEngine::interpolateVectors(image, text, imageWeight);
}

QCoro::Task<ChoiceList<TagCount>> readTagChoices(QPointer<AppState> state)
{
    return readChoices<TagCount>(std::move(state), [](DatabaseService &db) { return db.fetchAllTags(); });
}

QCoro::Task<ChoiceList<QString>> readPhotographerChoices(QPointer<AppState> state)
{
    return readChoices<QString>(std::move(state), [](DatabaseService &db) { return db.fetchAllPhotographers(); });
}

QCoro::Task<ChoiceList<QString>> readLocationChoices(QPointer<AppState> state)
{
    return readChoices<QString>(std::move(state), [](DatabaseService &db) { return db.fetchAllLocations(); });
}

}  // namespace orvalis
