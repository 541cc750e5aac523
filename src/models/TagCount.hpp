#pragma once

#include <QString>

namespace orvalis {

// A tag text and the number of its uses.
struct TagCount {
    QString tag;
    int count = 0;
    friend bool operator==(const TagCount &, const TagCount &) = default;
};

}  // namespace orvalis
