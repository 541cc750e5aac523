/*
 * Turns stored numbers into pick flags and gives each flag its German title and icon name.
 */
#include "models/PickFlag.hpp"

namespace orvalis::PickFlags {

// Takes the wide type so that a large stored number is compared whole, not cut down to a valid
// flag first; 2 gives no flag.
std::optional<PickFlag> fromRawValue(long long raw)
{
    switch (raw) {
    case 0:
        return PickFlag::unflagged;
    case 1:
        return PickFlag::pick;
    case -1:
        return PickFlag::reject;
    default:
        return std::nullopt;
    }
}

QString title(PickFlag flag)
{
    switch (flag) {
    case PickFlag::pick:
        return QStringLiteral("Ausgewählt (Pick)");
    case PickFlag::reject:
        return QStringLiteral("Abgelehnt (Reject)");
    case PickFlag::unflagged:
        // Shares the return after the switch, which also serves a value outside the enumeration.
        break;
    }
    return QStringLiteral("Ohne Kennzeichnung");
}

QString icon(PickFlag flag)
{
    switch (flag) {
    case PickFlag::pick:
        return QStringLiteral("flag.fill");
    case PickFlag::reject:
        return QStringLiteral("xmark.circle.fill");
    case PickFlag::unflagged:
        break;
    }
    return QStringLiteral("flag");
}

}  // namespace orvalis::PickFlags
