// Start-up: opening the library and loading the vector index.

#include "app/AppState.hpp"

#include "models/EmbeddingRecord.hpp"
#include "services/VectorIndexLoader.hpp"
#include "support/Async.hpp"

#include <QDir>
#include <QFileInfo>

namespace orvalis {

QCoro::Task<> AppState::initializeApp()
{
    setStatusMessage(QStringLiteral("Verbinde mit Datenbank..."));
    const QString databasePath = settings_.databaseURL();
    if (!QFileInfo::exists(settings_.dataDirectoryPath))
        QDir().mkpath(settings_.dataDirectoryPath);

    const auto db = database_;
    try {
        auto opening = runOnWorker([db, databasePath] { db->open(databasePath); });
        co_await std::move(opening);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Fehler beim Öffnen: ") + localizedDescription(error));
        setIsDatabaseOpen(false);
        co_return;
    }
    setIsDatabaseOpen(true);
    auto counting = runOnWorker([db] { return db->countImages(SearchFilter()); });
    setTotalImageCount(co_await std::move(counting));
    auto countingTrash = runOnWorker([db] { return db->countTrashedImages(); });
    setTrashedCount(co_await std::move(countingTrash));
    setStatusMessage(QStringLiteral("%1 Bilder geladen").arg(totalImageCount_));

    co_await loadImages(true);
    co_await reloadCollectionsAndAlbums();
    // Not awaited: the first page is shown while the vectors load.
    loadVectorEmbeddings();
    setupFolderWatcher();
}

QCoro::Task<> AppState::loadVectorEmbeddings()
{
    setIsIndexingVectors(true);
    setStatusMessage(QStringLiteral("Lade KI-Embeddings in den Suchindex..."));
    const auto db = database_;
    const auto engine = vectorEngine_;
    try {
        auto loading = runOnWorker([db, engine] {
            loadVectorIndex(*db, *engine, EmbeddingRecord::standardKind());
            return engine->count();
        });
        const int count = co_await std::move(loading);
        co_await refreshMissingEmbeddingsCount();
        setIsIndexingVectors(false);
        setIsVectorEngineReady(true);
        setStatusMessage(QStringLiteral("%1 Bilder | %2 KI-Embeddings bereit").arg(totalImageCount_).arg(count));
    } catch (const std::exception &error) {
        setIsIndexingVectors(false);
        setIsVectorEngineReady(false);
        setStatusMessage(QStringLiteral("Vektor-Ladefehler: ") + localizedDescription(error));
    }
}

QCoro::Task<> AppState::refreshMissingEmbeddingsCount()
{
    if (!isDatabaseOpen_)
        co_return;
    const auto db = database_;
    auto counting = runOnWorker([db] { return db->countImagesWithoutEmbeddings(EmbeddingRecord::standardKind()); });
    setMissingEmbeddingsCount(co_await std::move(counting));
}

}  // namespace orvalis
