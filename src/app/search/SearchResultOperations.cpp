/*
 * Runs library work for the search panels as coroutines: store reads go to a worker thread, and
 * results or error texts come back as values. The three choice lists share one helper and differ
 * just in the query they pass to it. Tagging goes through the state first and then reads the same
 * items again, so the panel gets records as stored after the change. The coroutines hold the state
 * through a QPointer, since it can go while they are suspended, and test it before use. Two plain
 * functions pass straight through to the vector engine.
 */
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
        // The store is fetched from the state here, before the worker starts, so the worker's
        // lambda holds the store and does not touch the QPointer.
        auto reading = runOnWorker([db = state->database(), read] { return read(*db); });
        const auto rows = co_await std::move(reading);
        list.values = QList<T>(rows.cbegin(), rows.cend());
    } catch (const std::exception &error) {
        list.result = OperationResult::failure(localizedDescription(error));
    }
    co_return list;
}

}  // namespace

QCoro::Task<OperationValue<QList<ImageRecord>>> tagAndReread(QPointer<AppState> state, QList<int64_t> ids,
                                                             QStringList tags)
{
    using Records = OperationValue<QList<ImageRecord>>;
    if (!state)
        co_return Records::failure(QString());
    // An empty selection or tag list succeeds with no records and leaves both the state and the
    // store alone.
    if (tags.isEmpty() || ids.isEmpty())
        co_return Records::success({});
    auto tagging = state->tagImages(ids, tags);
    const OperationResult tagged = co_await std::move(tagging);
    // Tested again because the state may have gone while the tagging was suspended; the store is
    // taken from it below.
    if (!state)
        co_return Records::failure(QString());
    // Stops before the read, so the caller gets the tagging error and no records.
    if (!tagged.ok)
        co_return Records::failure(QStringLiteral("Tagging-Fehler: ") + tagged.error);
    const auto db = state->database();
    try {
        auto reading = runOnWorker(
            [db, list = std::vector<int64_t>(ids.cbegin(), ids.cend())] { return db->fetchImagesByIds(list); });
        const std::vector<ImageRecord> fresh = co_await std::move(reading);
        co_return Records::success(QList<ImageRecord>(fresh.cbegin(), fresh.cend()));
    } catch (const std::exception &error) {
        const QString text = QStringLiteral("Fehler beim Laden der Bilder: ") + localizedDescription(error);
        // The read suspended too, so the state may be gone by now; the failure text is returned
        // either way.
        if (state)
            state->setStatusMessage(text);
        co_return Records::failure(text);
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
