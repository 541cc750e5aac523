#pragma once

#include <QString>

#include <cstdint>

namespace orvalis {

// Items per month of a filtered set: key "yyyy-MM" or "unknown".
struct MonthCount {
    QString key;
    int64_t count = 0;
    friend bool operator==(const MonthCount &, const MonthCount &) = default;
};

}  // namespace orvalis
