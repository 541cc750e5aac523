/*
 * Hashes an album row over the fields its equality compares, so equal rows get equal hashes.
 */
#include "models/AlbumRecord.hpp"

namespace orvalis {

size_t qHash(const AlbumRecord &r, size_t seed) noexcept
{
    // The has_value flag keeps a missing parent apart from parent 0, and a missing text apart from
    // an empty one.
    seed = qHashMulti(seed, r.id, r.collectionId, r.parentAlbumId.has_value(), r.parentAlbumId.value_or(0), r.name,
                      r.description.has_value(), r.description.value_or(QString()), r.color, r.imageCount, r.isSmart);
    return qHashMulti(seed, r.filterJSON.has_value(), r.filterJSON.value_or(QString()), r.createdAt.has_value(),
                      r.createdAt.value_or(QString()), r.updatedAt.has_value(), r.updatedAt.value_or(QString()));
}

}  // namespace orvalis
