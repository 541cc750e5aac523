#pragma once

// Item ids from QML lists as the database calls take them.

#include <QList>

#include <cstdint>
#include <vector>

namespace orvalis {

inline std::vector<int64_t> toVector(const QList<int64_t> &ids)
{
    return std::vector<int64_t>(ids.cbegin(), ids.cend());
}

}  // namespace orvalis
