// Hybrid text search: the query's vector ranked in the index, merged with its keyword hits.

#include "app/AppState.hpp"

#include "app/TextSearchRules.hpp"
#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"

namespace orvalis {

// Runs the vector search and then the keyword search, and merges what they found. A failed query
// encoding does not end the search: its text goes into modelError and the keyword hits are still
// returned.
QCoro::Task<AppState::TextSearchOutcome> AppState::hybridTextSearch(QString query, float threshold, int limit,
                                                                    NegativePromptReader readNegative)
{
    query = query.trimmed();
    const QString modelsDir = modelsDirectory();
    const auto db = database_;
    const auto engine = vectorEngine_;
    // An encoder set on the state takes precedence over the shared service. The query and the
    // negative text go through the same one, so their vectors can be combined.
    TextEncoder encode = textEncoder_;
    if (!encode)
        encode = [](const QString &text, const QString &folder) {
            return SigLIPService::shared().encodeText(text, folder);
        };
    TextSearchOutcome outcome;

    std::optional<SigLIPService::TextEncoding> encoding;
    try {
        auto encodingQuery = encode(query, modelsDir);
        encoding = co_await encodingQuery;
    } catch (const std::exception &error) {
        outcome.modelError = localizedDescription(error);
    }

    QList<SemanticSearchResult> vectorResults;
    if (encoding) {
        std::vector<float> vector = encoding->vector;
        // The reader is called once the query has a vector, since there is nothing to combine
        // without one. No reader, no value or a blank text all leave the query's vector as it is.
        const std::optional<NegativePrompt> negative = readNegative ? readNegative() : std::nullopt;
        const QString negativeText = negative ? negative->text.trimmed() : QString();
        if (!negativeText.isEmpty()) {
            try {
                auto pushing = encode(negativeText, modelsDir);
                if (const auto away = co_await pushing)
                    vector = VectorSearchEngine::combineVectors(vector, away->vector, negative->weight);
            } catch (const std::exception &) {
                // The negative description is optional: the query's vector alone still searches.
            }
        }
        // The calibration comes from the query's own encoding, even when the vector has been
        // combined with the negative one.
        auto searching =
            runOnWorker([engine, vector = std::move(vector), threshold, limit, calibration = encoding->calibration] {
                return engine->searchAdaptive(vector, threshold, limit, calibration);
            });
        auto hits = co_await std::move(searching);
        if (!hits.empty()) {
            try {
                auto reading = readHitRecords(db, std::move(hits));
                vectorResults = co_await std::move(reading);
            } catch (const std::exception &) {
                // Hits whose records cannot be read are left out; the keyword hits still show.
            }
        }
    }

    // No value means that the keyword query failed, an empty list that it found nothing; merge
    // receives that difference. The limit goes to both searches and again to merge, which joins
    // their two lists.
    std::optional<QList<ImageRecord>> keywordRecords;
    try {
        SearchFilter filter;
        filter.query = query;
        auto reading = runOnWorker([db, filter, limit] { return db->fetchImages(filter, limit, 0); });
        const std::vector<ImageRecord> rows = co_await std::move(reading);
        keywordRecords = QList<ImageRecord>(rows.cbegin(), rows.cend());
    } catch (const std::exception &) {
        // The keyword part only adds to the vector hits, which still show.
    }

    outcome.results = TextSearchRules::merge(std::move(vectorResults), keywordRecords, threshold, limit);
    co_return outcome;
}

}  // namespace orvalis
