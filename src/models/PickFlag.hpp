#pragma once

#include <QString>

#include <array>
#include <optional>

namespace orvalis {

// The pick mark of an item. Stored as its raw value in ImageRecord::pickFlag.
enum class PickFlag : int { unflagged = 0, pick = 1, reject = -1 };

namespace PickFlags {
// Declaration order: unflagged, pick, reject (reject last despite the smallest raw value).
inline constexpr std::array<PickFlag, 3> allCases{PickFlag::unflagged, PickFlag::pick, PickFlag::reject};

constexpr int rawValue(PickFlag flag) { return static_cast<int>(flag); }
constexpr int id(PickFlag flag) { return rawValue(flag); }
std::optional<PickFlag> fromRawValue(long long raw);
QString title(PickFlag flag);
QString icon(PickFlag flag);
}  // namespace PickFlags

}  // namespace orvalis
