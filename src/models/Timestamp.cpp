#include "models/Timestamp.hpp"

#include <QtNumeric>

#include <cmath>

namespace orvalis {

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return Timestamp{static_cast<double>(dateTime.toMSecsSinceEpoch() - referenceDateMSecsSinceEpoch) / 1000.0};
}

QDateTime Timestamp::toDateTime() const
{
    // An instant whose milliseconds since 1970 do not fit 64 bits (or NaN) is no date.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    const double rounded = std::round(secondsSinceReferenceDate * 1000.0);
    qint64 msecs = 0;
    if (!(rounded >= -limit && rounded < limit) ||
        qAddOverflow(static_cast<qint64>(rounded), referenceDateMSecsSinceEpoch, &msecs))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

}  // namespace orvalis
