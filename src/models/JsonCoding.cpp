/*
 * Looks up values in parsed JSON and converts them, reporting failures as a DecodingError that
 * names the key. Lookup and conversion are separate steps: find and require locate a value, the
 * read functions check its type, and the optional functions chain the two. The lookups count null
 * as missing, so an optional field comes back empty while a required one throws. parseObject turns
 * raw text into the object these lookups work on.
 */
#include "models/JsonCoding.hpp"

#include <cmath>
#include <limits>

namespace orvalis::json {

namespace {
[[noreturn]] void typeMismatch(const char *key, const char *expected)
{
    throw DecodingError(std::string("type mismatch for key '") + key + "': expected " + expected);
}
}  // namespace

// The pointer leads into object itself, so it must not be used after object is changed or
// destroyed.
const nlohmann::json *find(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const nlohmann::json &require(const nlohmann::json &object, const char *key)
{
    if (const auto *value = find(object, key))
        return *value;
    throw DecodingError(std::string("missing value for key '") + key + "'");
}

QString readString(const nlohmann::json &value, const char *key)
{
    if (!value.is_string())
        typeMismatch(key, "string");
    return fromUtf8(value.get_ref<const std::string &>());
}

bool readBool(const nlohmann::json &value, const char *key)
{
    if (!value.is_boolean())
        typeMismatch(key, "bool");
    return value.get<bool>();
}

long long readInteger(const nlohmann::json &value, const char *key)
{
    if (value.is_number_integer()) {
        // is_number_integer also holds for unsigned values. One above 2^63 - 1, such as
        // 9223372036854775808, would turn negative in the conversion below, so it is refused here.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            typeMismatch(key, "integer in range");
        return value.get<long long>();
    }
    // A float with an integral value (such as 3.0) is accepted, as the platform decoder does.
    // The range comes first: converting a double that does not fit (or NaN) is undefined.
    if (value.is_number_float()) {
        constexpr double limit = 9223372036854775808.0;  // 2^63
        const double d = value.get<double>();
        // Both bounds are exclusive, and NaN fails the comparisons. 3.5 truncates to 3, differs
        // from itself and falls through to the mismatch.
        if (d > -limit && d < limit && std::trunc(d) == d)
            return static_cast<long long>(d);
    }
    typeMismatch(key, "integer");
}

double readDouble(const nlohmann::json &value, const char *key)
{
    if (!value.is_number())
        typeMismatch(key, "number");
    return value.get<double>();
}

std::optional<QString> optionalString(const nlohmann::json &object, const char *key)
{
    // Absence alone gives an empty result; a present value of the wrong type still throws.
    if (const auto *value = find(object, key))
        return readString(*value, key);
    return std::nullopt;
}

std::optional<bool> optionalBool(const nlohmann::json &object, const char *key)
{
    if (const auto *value = find(object, key))
        return readBool(*value, key);
    return std::nullopt;
}

std::optional<long long> optionalInteger(const nlohmann::json &object, const char *key)
{
    if (const auto *value = find(object, key))
        return readInteger(*value, key);
    return std::nullopt;
}

std::optional<double> optionalDouble(const nlohmann::json &object, const char *key)
{
    if (const auto *value = find(object, key))
        return readDouble(*value, key);
    return std::nullopt;
}

nlohmann::json parseObject(const std::string &text)
{
    // The last argument turns off the library's own exceptions: bad text yields a discarded value,
    // which becomes a DecodingError like the other failures.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        throw DecodingError("data is not valid JSON");
    if (!parsed.is_object())
        throw DecodingError("expected a JSON object");
    return parsed;
}

}  // namespace orvalis::json
