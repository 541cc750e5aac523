#include "services/embedding/VectorIndexLoader.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

namespace orvalis {

void loadVectorIndex(DatabaseService &database, VectorSearchEngine &engine, const QString &kind)
{
    const auto rows = size_t(database.countEmbeddings(kind));
    engine.loadEmbeddingBlobsOfMostFrequentLength(rows ? EmbeddingRecord::standardDimension : 0, rows,
                                                  [&](const VectorSearchEngine::BlobSink &sink) {
                                                      database.forEachEmbeddingBlob(kind, sink);
                                                  });
}

}  // namespace orvalis
