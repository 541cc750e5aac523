// Search by example image, and the images similar to one record shown in the gallery.

#include "app/AppState.hpp"

#include "app/ImageSearchError.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "platform/ImageIO.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"

#include <QFileInfo>

namespace orvalis {

namespace {

// Turns an image, a stored record or a text into a vector and looks up its neighbours in the
// vector index. A stored vector is preferred and the model encodes only where none is found. Hits
// carry just an id and a score, so their records are read from the database in one go and joined
// by order. The results go back to the caller as a list or replace the gallery's content under a
// banner, which is undone by reading the archive's first page again.
constexpr float kGalleryThreshold = 0.5f;
// Both limits apply only to results shown in the gallery; the other searches take theirs from the
// caller.
constexpr int kGalleryLimit = 300;

}  // namespace

// Gives the vector to search with: the one stored for sourceID if there is one, else the image
// encoded now. An unreadable store or a failing model reaches the caller as an exception.
QCoro::Task<std::vector<float>> AppState::imageSearchVector(QImage image, std::optional<int64_t> sourceID)
{
    if (sourceID) {
        const int64_t id = *sourceID;
        auto reading =
            runOnWorker([db = database_, id] { return db->fetchEmbedding(id, EmbeddingRecord::standardKind()); });
        const auto stored = co_await std::move(reading);
        if (stored)
            co_return stored->vector;
    }
    // Checked only after the stored vector was looked up, so a record that has one can be searched
    // without its picture.
    if (image.isNull())
        throw ImageSearchError(ImageSearchError::Kind::imageUnavailable);
    auto encoding = SigLIPService::shared().encodeImage(image, modelsDirectory());
    co_return co_await encoding;
}

// Searches the index as it is, without loading it first, then reads the records of the hits. The
// cancel flag is looked at between the two steps, which spares the database read for a search
// nobody waits for; an empty flag means it cannot be cancelled. throwOnError decides whether a
// failed record read is passed on or becomes an empty list.
QCoro::Task<QList<SemanticSearchResult>> AppState::searchLoadedIndex(std::vector<float> query, float threshold,
                                                                     int limit, std::optional<int64_t> excludingImageID,
                                                                     CancellationFlag cancelled, bool throwOnError)
{
    auto searching =
        runOnWorker([engine = vectorEngine_, query = std::move(query), threshold, limit, excludingImageID] {
            return engine->search(query, threshold, limit, excludingImageID);
        });
    const auto hits = co_await std::move(searching);
    if (hits.empty())
        co_return {};
    if (cancelled && cancelled->load())
        throw SearchCancelled();
    try {
        auto reading = readHitRecords(database_, hits);
        // Awaited inside the try block, because an error of the read is thrown at the await and
        // would otherwise pass by the handler.
        co_return co_await std::move(reading);
    } catch (const std::exception &) {
        if (throwOnError)
            throw;
        co_return {};
    }
}

// Joins hits and records in one pass over both lists. For hits 7, 3, 9 where 3 has no row any
// more, the records are 7 and 9: 7 matches, 3 is compared with 9 and skipped, then 9 matches. This
// holds only while the records keep the hits' order.
QCoro::Task<QList<SemanticSearchResult>> AppState::readHitRecords(std::shared_ptr<DatabaseService> db,
                                                                  std::vector<VectorSearchEngine::Hit> hits)
{
    std::vector<int64_t> ids;
    ids.reserve(hits.size());
    for (const VectorSearchEngine::Hit &hit : hits)
        ids.push_back(hit.imageId);
    // All hits' records in one read, in hit order.
    auto reading = runOnWorker([db = std::move(db), ids] { return db->fetchImagesByIds(ids); });
    std::vector<ImageRecord> records = co_await std::move(reading);
    // The records are the hits that still have a row, in the same order.
    QList<SemanticSearchResult> results;
    size_t next = 0;
    for (const VectorSearchEngine::Hit &hit : hits) {
        if (next == records.size())
            break;
        if (records[next].id != hit.imageId)
            continue;
        // The position moves on for a trashed record too; if it stayed, no later hit would match.
        // Leaving out trashed items can make the result shorter than the limit asked for.
        ImageRecord &record = records[next++];
        if (!record.isTrashed())
            results.append(SemanticSearchResult{std::move(record), hit.score});
    }
    co_return results;
}

// The search for callers that show errors: it loads the index on first use, tells an empty index
// from a search without hits by throwing, and passes read errors on.
QCoro::Task<QList<SemanticSearchResult>> AppState::imageSearchResults(std::vector<float> vector, float threshold,
                                                                      int limit,
                                                                      std::optional<int64_t> excludingImageID,
                                                                      CancellationFlag cancelled)
{
    if (!isVectorEngineReady_) {
        auto loading = loadVectorIndexOfLibrary();
        // No value comes back when the library changed during the load; the index is then not
        // marked as ready.
        if (co_await std::move(loading))
            setIsVectorEngineReady(true);
    }
    const auto engine = vectorEngine_;
    auto counting = runOnWorker([engine] { return engine->count(); });
    if (co_await std::move(counting) <= 0)
        throw ImageSearchError(ImageSearchError::Kind::emptyIndex);
    auto searching =
        searchLoadedIndex(std::move(vector), threshold, limit, excludingImageID, std::move(cancelled), true);
    co_return co_await std::move(searching);
}

// Encodes the text that refines an image search, with textEncoder_ where one is set and the shared
// model otherwise. No value means the search goes on with the image alone.
QCoro::Task<std::optional<std::vector<float>>> AppState::imageSearchModifierVector(QString text)
{
    TextEncoder encode = textEncoder_;
    if (!encode)
        encode = [](const QString &query, const QString &folder) {
            return SigLIPService::shared().encodeText(query, folder);
        };
    try {
        auto encoding = encode(text, modelsDirectory());
        if (auto result = co_await encoding)
            co_return std::move(result->vector);
    } catch (const std::exception &) {
        // A modifier the model cannot encode leaves the image's vector to search alone.
    }
    co_return std::nullopt;
}

void AppState::findSimilarImages(const ImageRecord &record)
{
    // The source is set before the request id is renewed, so whoever reacts to the new id finds
    // the new record. Asking for the same record again also gives a new id.
    setImageSearchSource(record);
    renewImageSearchRequestID();
    setCurrentSection(AppSection::imageSearch);
}

// Works in three steps: get a vector for the record, search with it, show the hits. Each failure
// ends in a status message and leaves the gallery's content as it was.
QCoro::Task<> AppState::showSimilarImagesInGallery(ImageRecord record, QString title)
{
    const QString failure = QStringLiteral("Fehler bei der Ähnlichkeitssuche: ");
    const int64_t id = record.id;
    std::vector<float> query;
    try {
        auto reading =
            runOnWorker([db = database_, id] { return db->fetchEmbedding(id, EmbeddingRecord::standardKind()); });
        if (auto stored = co_await std::move(reading))
            query = std::move(stored->vector);
    } catch (const std::exception &error) {
        setStatusMessage(failure + localizedDescription(error));
        co_return;
    }
    // The record has no vector yet, so its media file is decoded on a worker and encoded for this
    // search; the result is not stored.
    if (query.empty()) {
        const auto path = mediaPathOf(record);
        QImage image;
        if (path && QFileInfo::exists(*path)) {
            auto decoding = runOnWorker([file = *path] {
                const auto source = ImageSource::open(file);
                return source ? source->decodeThumbnail() : QImage();
            });
            image = co_await std::move(decoding);
        }
        // Reached when the path is unknown, the file does not exist or it cannot be decoded: there
        // is nothing left to search with.
        if (image.isNull()) {
            setStatusMessage(QStringLiteral("Keine Vektordaten für dieses Bild vorhanden."));
            co_return;
        }
        try {
            auto encoding = SigLIPService::shared().encodeImage(image, modelsDirectory());
            query = co_await encoding;
        } catch (const std::exception &error) {
            setStatusMessage(failure + localizedDescription(error));
            co_return;
        }
    }

    QList<SemanticSearchResult> results;
    try {
        // No image is excluded, so the starting record can be among the hits and in the count
        // shown.
        auto searching = imageSearchResults(std::move(query), kGalleryThreshold, kGalleryLimit, std::nullopt);
        results = co_await std::move(searching);
    } catch (const std::exception &error) {
        setStatusMessage(failure + localizedDescription(error));
        co_return;
    }
    // The scores are dropped here, but the records keep the order of the results.
    QList<ImageRecord> records;
    records.reserve(results.size());
    for (const SemanticSearchResult &result : results)
        records.append(result.image);
    const qsizetype count = records.size();
    showResultsInGallery(records, QStringLiteral("Ähnliche Bilder zu '") + title + QStringLiteral("' (") +
                                      QString::number(count) + QStringLiteral(" Treffer)"));
    setStatusMessage(QString::number(count) + QStringLiteral(" ähnliche Bilder im Hauptfenster angezeigt"));
}

// Puts a fixed list in place of the paged one. Filter, totals and selection are set to match it,
// so nothing of the previous query remains beside the new records.
void AppState::showResultsInGallery(const QList<ImageRecord> &records, const QString &bannerTitle)
{
    // A first page still being read must not replace these results when it arrives.
    ++imagesQueryGeneration_;
    setIsLoadingMore(false);
    setSearchFilter(SearchFilter());
    setSimilarSearchBannerTitle(bannerTitle);
    setImages(records);
    setFilteredTotalCount(records.size());
    // Further pages would come from the whole archive and be appended below the results, so paging
    // is switched off.
    setHasMoreImages(false);
    setSelectedImage(records.isEmpty() ? std::nullopt : std::optional<ImageRecord>(records.first()));
    setSelectedImageIds({});
    setCurrentSection(AppSection::gallery);
}

QCoro::Task<> AppState::clearSimilarSearchInGallery()
{
    setSimilarSearchBannerTitle(std::nullopt);
    // The results replaced the loaded pages, so the archive has to be read again from its first
    // page.
    co_await resetViewAndShowAll();
}

QCoro::Task<QList<SemanticSearchResult>> AppState::searchByImage(QImage image, float threshold, int limit)
{
    if (image.isNull())
        co_return {};
    std::vector<float> query;
    try {
        auto encoding = SigLIPService::shared().encodeImage(image, modelsDirectory());
        query = co_await encoding;
    } catch (const std::exception &) {
        // For callers without a screen: an empty list stands for any failure.
        co_return {};
    }
    auto searching = searchLoadedIndex(std::move(query), threshold, limit, std::nullopt, {}, false);
    co_return co_await std::move(searching);
}

// The variant for a file: the model reads it from its path, so only local URLs can be searched.
// Any other URL, and a file that gives no vector, yields an empty list.
QCoro::Task<QList<SemanticSearchResult>> AppState::searchByImage(QUrl fileURL, float threshold, int limit)
{
    if (!fileURL.isLocalFile())
        co_return {};
    std::optional<std::vector<float>> query;
    try {
        auto encoding = SigLIPService::shared().encodeImage(fileURL.toLocalFile(), modelsDirectory());
        query = co_await encoding;
    } catch (const std::exception &) {
        // For callers without a screen: an empty list stands for any failure.
        co_return {};
    }
    if (!query)
        co_return {};
    auto searching = searchLoadedIndex(std::move(*query), threshold, limit, std::nullopt, {}, false);
    co_return co_await std::move(searching);
}

void AppState::requestClearSimilarSearchInGallery() { clearSimilarSearchInGallery(); }

}  // namespace orvalis
