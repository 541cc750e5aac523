#pragma once

// Locale-independent number text. Qt sets the C locale from the environment, so printf-style
// formatting would write "0,84" under a German locale; these never do.

#include <QString>

#include <optional>

namespace orvalis::numbers {

// Shortest text that reads back to the same double ("0.84", "1e-07", "3").
QString format(double value);
// Fixed number of decimals, always with a full stop ("0.840").
QString formatFixed(double value, int decimals);
QString format(long long value);

// Whole text must be a number (surrounding blanks allowed); nullopt otherwise.
std::optional<double> parseDouble(const QString &text);
std::optional<long long> parseInteger(const QString &text);

}  // namespace orvalis::numbers
