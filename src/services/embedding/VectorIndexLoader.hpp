#pragma once

// Fills the vector index from the embedding store without a list of records in between: the
// row count from an index, then every row decoded straight into the index's reserved matrix,
// the vector lengths counted on the way (a second pass only when the most frequent one is not
// the model's). Same result as fetchAllEmbeddings followed by loadEmbeddings. Throws DatabaseError as fetchAllEmbeddings does; the index is then left
// empty (and unloaded if it was not loaded before).

#include <QString>

namespace orvalis {

class DatabaseService;
class VectorSearchEngine;

void loadVectorIndex(DatabaseService &database, VectorSearchEngine &engine, const QString &kind);

}  // namespace orvalis
