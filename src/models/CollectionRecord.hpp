/*
 * Holds a collection's stored values as a plain type that can be compared, copied and used as a
 * key in Qt's hash containers.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvalis {

// One row of the collections table.
struct CollectionRecord {
    int64_t id = 0;
    QString name;
    std::optional<QString> description;
    QString color = QStringLiteral("#3B82F6");
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    friend bool operator==(const CollectionRecord &, const CollectionRecord &) = default;
};

// QHash and QSet find this by argument-dependent lookup, so it must stay in the record's
// namespace.
size_t qHash(const CollectionRecord &record, size_t seed = 0) noexcept;

}  // namespace orvalis
