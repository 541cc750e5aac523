/*
 * Translates between the installer and the text it exchanges with the application. Arguments
 * become a CommandLine, whose plan path leads to the plan file; the outcome of the run goes back
 * as a status file. Bad arguments give nullopt and an unusable plan throws PlatformError, while a
 * failed status write is only reported by the return value, so the caller can carry on.
 */
#include "updater/InstallPlan.hpp"

#include "updater/InstallerError.hpp"

#include "bundle/Files.hpp"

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

// Needs at least one digit after the optional sign; spaces, trailing letters and values outside 32
// bits give nullopt.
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
        // Checked per digit, so a long number cannot overflow value. The limit is 2147483648
        // because "-2147483648" is valid; the same digits without a minus are refused after the
        // sign is applied.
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
    // The number is later given to kill(), where 0 and negative values address process groups; 1
    // is the init process, which does not exit.
    if (!pid || *pid < 2)
        return std::nullopt;
    const std::optional<std::string> plan = valueAfter(arguments, "--plan");
    if (!plan)
        return std::nullopt;
    return CommandLine{*plan, pid_t(*pid)};
}

InstallPlan decodeInstallPlan(const std::string &json)
{
    // Callers here handle PlatformError, so the decoder's own exception type stops at this point.
    try {
        return bundle::decodeInstallPlan(json);
    } catch (const bundle::PlanError &error) {
        throw PlatformError(error.what());
    }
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

InstallStatus successStatus(const InstallPlan &plan)
{
    return {true,
            "Orvalis AI wurde erfolgreich auf Version " + plan.expectedVersion + " (Build " + plan.expectedBuild +
                ") aktualisiert.",
            plan.expectedVersion};
}

InstallStatus failureStatus(const InstallPlan &plan, const std::string &reason)
{
    return {false, "Update von Orvalis AI fehlgeschlagen: " + reason, plan.expectedVersion};
}

bool writeInstallStatus(const std::string &path, const InstallStatus &status)
{
    std::error_code error;
    // The error is ignored on purpose: if the folder is missing afterwards, the write below fails
    // and returns false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return bundle::writeFileAtomically(path, encodeInstallStatus(status));
}

}  // namespace orvalis::updater
