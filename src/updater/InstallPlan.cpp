#include "updater/InstallPlan.hpp"

#include "updater/InstallerError.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvalis::updater {

namespace {

std::optional<int64_t> parseInt32(const std::string &text)
{
    size_t position = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        position = 1;
    }
    if (position == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return value;
}

// The argument after the first occurrence of option.
std::optional<std::string> valueAfter(const std::vector<std::string> &arguments, const char *option)
{
    for (size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i] == option)
            return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
    return std::nullopt;
}

}  // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &arguments)
{
    const std::optional<std::string> pidText = valueAfter(arguments, "--parent-pid");
    if (!pidText || pidText->empty())
        return std::nullopt;
    const std::optional<int64_t> pid = parseInt32(*pidText);
    if (!pid || *pid < 2)
        return std::nullopt;
    const std::optional<std::string> plan = valueAfter(arguments, "--plan");
    if (!plan)
        return std::nullopt;
    return CommandLine{*plan, pid_t(*pid)};
}

InstallPlan decodeInstallPlan(const std::string &json)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &error) {
        throw PlatformError(std::string("The install plan is not valid JSON: ") + error.what());
    }
    if (!document.is_object())
        throw PlatformError("The install plan is not a JSON object.");
    InstallPlan plan;
    const std::pair<const char *, std::string *> fields[] = {
        {"dmgPath", &plan.dmgPath},
        {"targetAppPath", &plan.targetAppPath},
        {"expectedBundleIdentifier", &plan.expectedBundleIdentifier},
        {"expectedTeamIdentifier", &plan.expectedTeamIdentifier},
        {"expectedVersion", &plan.expectedVersion},
        {"expectedBuild", &plan.expectedBuild},
        {"expectedSHA256", &plan.expectedSHA256},
        {"statusPath", &plan.statusPath},
    };
    for (const auto &[key, value] : fields) {
        const auto found = document.find(key);
        if (found == document.end())
            throw PlatformError(std::string("The install plan has no value for the key \"") + key + "\".");
        if (!found->is_string())
            throw PlatformError(std::string("The install plan's value for the key \"") + key + "\" is not a string.");
        *value = found->get<std::string>();
    }
    return plan;
}

InstallPlan readInstallPlan(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw systemError("The install plan " + path + " could not be read", errno);
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        throw systemError("The install plan " + path + " could not be read", errno);
    return decodeInstallPlan(content.str());
}

std::string jsonString(const std::string &value)
{
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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

std::string encodeInstallStatus(const InstallStatus &status)
{
    return std::string("{\"succeeded\":") + (status.succeeded ? "true" : "false")
           + ",\"message\":" + jsonString(status.message) + ",\"version\":" + jsonString(status.version) + "}";
}

InstallStatus successStatus(const InstallPlan &plan)
{
    return {true,
            "Orvalis AI wurde erfolgreich auf Version " + plan.expectedVersion + " (Build " + plan.expectedBuild
                + ") aktualisiert.",
            plan.expectedVersion};
}

InstallStatus failureStatus(const InstallPlan &plan, const std::string &reason)
{
    return {false, "Update von Orvalis AI fehlgeschlagen: " + reason, plan.expectedVersion};
}

bool writeFileAtomically(const std::string &path, const std::string &data)
{
    const std::filesystem::path target(path);
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(fd, data.data() + written, data.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += size_t(put);
    }
    const bool complete = written == data.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !complete || ::rename(pattern.c_str(), path.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

void writeInstallStatus(const std::string &path, const InstallStatus &status)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    writeFileAtomically(path, encodeInstallStatus(status));
}

}  // namespace orvalis::updater
