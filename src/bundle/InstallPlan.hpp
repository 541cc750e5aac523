#pragma once

// The contract between the program and its installer: the plan ("install-plan.json", written by
// the program, read by the installer) and the status ("last-install.json", the other way). Both
// are compact UTF-8 JSON with the field names as keys in declaration order and "/" written as
// "\/"; readers ignore unknown members.

#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis::bundle {

struct InstallPlan {
    std::string dmgPath;
    std::string targetAppPath;
    std::string expectedBundleIdentifier;
    std::string expectedTeamIdentifier;
    std::string expectedVersion;
    std::string expectedBuild;
    std::string expectedSHA256;
    std::string statusPath;
    bool operator==(const InstallPlan &) const = default;
};

struct InstallStatus {
    bool succeeded = false;
    std::string message;
    std::string version;
    bool operator==(const InstallStatus &) const = default;
};

// A plan that cannot be decoded; what() says why in English.
class PlanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string encodeInstallPlan(const InstallPlan &plan);
// Every field must be a string. Throws PlanError with the decoder's description.
InstallPlan decodeInstallPlan(const std::string &json);

std::string encodeInstallStatus(const InstallStatus &status);
// nullopt unless the text is an object with a boolean "succeeded" and string "message" and
// "version".
std::optional<InstallStatus> decodeInstallStatus(const std::string &json);

// A JSON string literal: quotes, backslashes, "/" and control characters escaped, other bytes
// as they are.
std::string jsonString(const std::string &value);

}  // namespace orvalis::bundle
