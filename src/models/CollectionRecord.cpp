/*
 * Hashes each field that equality compares; the presence flags let a missing optional and an empty
 * text hash apart.
 */
#include "models/CollectionRecord.hpp"

namespace orvalis {

size_t qHash(const CollectionRecord &r, size_t seed) noexcept
{
    return qHashMulti(seed, r.id, r.name, r.description.has_value(), r.description.value_or(QString()), r.color,
                      r.createdAt.has_value(), r.createdAt.value_or(QString()), r.updatedAt.has_value(),
                      r.updatedAt.value_or(QString()));
}

}  // namespace orvalis
