#include "services/embedding/VectorIndexLoader.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

namespace orvalis {

void loadVectorIndex(DatabaseService &database, VectorSearchEngine &engine, const QString &kind)
{
    const auto length = database.mostFrequentEmbeddingLength(kind);
    if (!length) {
        engine.loadEmbeddingBlobs(0, 0, {});
        return;
    }
    engine.loadEmbeddingBlobs(length->values, length->rows, [&](const VectorSearchEngine::BlobSink &sink) {
        database.forEachEmbeddingBlob(kind, sink);
    });
}

}  // namespace orvalis
