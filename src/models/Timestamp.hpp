#pragma once

#include <QDateTime>

namespace orvalis {

// An instant as seconds (with fraction) since 2001-01-01 00:00:00 UTC, the form stored in
// smart-album definitions. Holds the value exactly; converts to QDateTime at millisecond precision.
struct Timestamp {
    double secondsSinceReferenceDate = 0;

    static constexpr qint64 referenceDateMSecsSinceEpoch = 978307200000LL;

    static Timestamp fromDateTime(const QDateTime &dateTime);
    // Invalid for an instant too far out to count in 64-bit milliseconds.
    QDateTime toDateTime() const;

    friend bool operator==(const Timestamp &, const Timestamp &) = default;
};

}  // namespace orvalis
