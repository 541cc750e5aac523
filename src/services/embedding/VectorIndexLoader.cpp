#include "services/embedding/VectorIndexLoader.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

namespace orvalis {

void loadVectorIndex(DatabaseService &database, VectorSearchEngine &engine, const QString &kind)
{
    // A bound: rows of other kinds come from other versions of the program, if at all.
    const auto rows = size_t(database.countEmbeddingRows());
    engine.loadEmbeddingBlobsOfMostFrequentLength(rows ? EmbeddingRecord::standardDimension : 0, rows,
                                                  [&](const VectorSearchEngine::BlobSink &sink) {
                                                      database.forEachEmbeddingBlob(kind, sink);
                                                  });
}

}  // namespace orvalis
