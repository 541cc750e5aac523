/*
 * Turns the install plan and the install status into JSON text and back. Writing is done by hand
 * through jsonString, which fixes the key order and the escapes; reading goes through
 * nlohmann::json. One table, planFields, serves both directions of the plan, so its keys cannot
 * drift apart between writer and reader. The two decoders fail differently: a bad plan throws
 * PlanError with a reason, a bad status gives nullopt.
 */
#include "bundle/InstallPlan.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <utility>

namespace orvalis::bundle {

namespace {

// The plan's fields in their order.
template <typename Plan> auto planFields(Plan &plan)
{
    using Field = std::pair<const char *, decltype(&plan.dmgPath)>;
    // The pointers lead into the plan passed in, so they are valid as long as it is. A const plan
    // yields pointers to const strings for encoding, a mutable one yields pointers
    // decodeInstallPlan can write through. A new field needs an entry here and a larger array
    // size.
    return std::array<Field, 8>{Field{"dmgPath", &plan.dmgPath},
                                Field{"targetAppPath", &plan.targetAppPath},
                                Field{"expectedBundleIdentifier", &plan.expectedBundleIdentifier},
                                Field{"expectedTeamIdentifier", &plan.expectedTeamIdentifier},
                                Field{"expectedVersion", &plan.expectedVersion},
                                Field{"expectedBuild", &plan.expectedBuild},
                                Field{"expectedSHA256", &plan.expectedSHA256},
                                Field{"statusPath", &plan.statusPath}};
}

}  // namespace

std::string jsonString(const std::string &value)
{
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

std::string encodeInstallPlan(const InstallPlan &plan)
{
    std::string text = "{";
    for (const auto &[key, value] : planFields(plan)) {
        // While the text is just the opening brace, its size is 1 and no comma is due.
        if (text.size() > 1)
            text += ',';
        text += jsonString(key) + ':' + jsonString(*value);
    }
    return text + '}';
}

InstallPlan decodeInstallPlan(const std::string &json)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &error) {
        // The library's exception is translated, so callers have one type to catch for an unusable
        // plan.
        throw PlanError(std::string("The install plan is not valid JSON: ") + error.what());
    }
    if (!document.is_object())
        throw PlanError("The install plan is not a JSON object.");
    InstallPlan plan;
    for (const auto &[key, value] : planFields(plan)) {
        const auto found = document.find(key);
        if (found == document.end())
            throw PlanError(std::string("The install plan has no value for the key \"") + key + "\".");
        // Checked before get, which would otherwise throw the library's own type error instead of
        // PlanError. An empty string is accepted.
        if (!found->is_string())
            throw PlanError(std::string("The install plan's value for the key \"") + key + "\" is not a string.");
        *value = found->get<std::string>();
    }
    return plan;
}

std::string encodeInstallStatus(const InstallStatus &status)
{
    return std::string("{\"succeeded\":") + (status.succeeded ? "true" : "false") +
           ",\"message\":" + jsonString(status.message) + ",\"version\":" + jsonString(status.version) + "}";
}

std::optional<InstallStatus> decodeInstallStatus(const std::string &json)
{
    // With exceptions turned off, text that does not parse gives a discarded value. That is no
    // object, so it leaves by the same return as a valid array or number.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    const auto succeeded = document.find("succeeded");
    const auto message = document.find("message");
    const auto version = document.find("version");
    if (succeeded == document.end() || !succeeded->is_boolean() || message == document.end() || !message->is_string() ||
        version == document.end() || !version->is_string())
        return std::nullopt;
    return InstallStatus{succeeded->get<bool>(), message->get<std::string>(), version->get<std::string>()};
}

}  // namespace orvalis::bundle
