#include "models/Timestamp.hpp"

#include <cmath>

namespace orvalis {

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return Timestamp{static_cast<double>(dateTime.toMSecsSinceEpoch() - referenceDateMSecsSinceEpoch) / 1000.0};
}

QDateTime Timestamp::toDateTime() const
{
    const auto msecs = static_cast<qint64>(std::llround(secondsSinceReferenceDate * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs + referenceDateMSecsSinceEpoch);
}

}  // namespace orvalis
