/*
 * Converts numbers to text and back without regard to the locale; text that does not fit its
 * buffer comes out empty, and text that is not wholly a number parses to nullopt.
 */
#include "support/Numbers.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace orvalis::numbers {

QString format(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, end - buffer);
}

QString formatFixed(double value, int decimals)
{
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 201 decimals, and longer text gives an empty string.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, end - buffer);
}

QString format(long long value) { return QString::number(value); }

namespace {
// The whole trimmed text must be one number; a leading "+" is allowed.
template <typename T> std::optional<T> parseWhole(const QString &text)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return std::nullopt;
    const char *begin = s.data();
    // from_chars itself rejects a leading plus.
    if (*begin == '+')
        ++begin;
    T value{};
    auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value);
    // "12x" stops at the x, and a value out of range sets ec; both give nullopt.
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    return value;
}
}  // namespace

std::optional<double> parseDouble(const QString &text) { return parseWhole<double>(text); }

std::optional<long long> parseInteger(const QString &text) { return parseWhole<long long>(text); }

}  // namespace orvalis::numbers
