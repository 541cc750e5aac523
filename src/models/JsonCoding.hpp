#pragma once

// Small helpers for coding records as JSON with nlohmann::json: strict types on reading,
// optional fields left out on writing.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis {

// A value could not be decoded: missing required key, wrong JSON type or unknown raw value.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string &what) : std::runtime_error(what) {}
};

namespace json {

inline std::string toUtf8(const QString &text) { return text.toStdString(); }
inline QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

template <typename T> void putOptional(nlohmann::json &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object[key] = *value;
}

inline void putOptional(nlohmann::json &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object[key] = toUtf8(*value);
}

// Returns the value under key, or nullptr when the key is missing or null.
const nlohmann::json *find(const nlohmann::json &object, const char *key);

const nlohmann::json &require(const nlohmann::json &object, const char *key);

QString readString(const nlohmann::json &value, const char *key);
bool readBool(const nlohmann::json &value, const char *key);
long long readInteger(const nlohmann::json &value, const char *key);
double readDouble(const nlohmann::json &value, const char *key);

std::optional<QString> optionalString(const nlohmann::json &object, const char *key);
std::optional<bool> optionalBool(const nlohmann::json &object, const char *key);
std::optional<long long> optionalInteger(const nlohmann::json &object, const char *key);
std::optional<double> optionalDouble(const nlohmann::json &object, const char *key);

// Parses UTF-8 JSON text that must hold an object.
nlohmann::json parseObject(const std::string &text);

}  // namespace json
}  // namespace orvalis
