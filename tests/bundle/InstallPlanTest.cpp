// The plan and status files: what one side writes the other reads back unchanged, and a status
// that is not one is refused.

#include "bundle/InstallPlan.hpp"

#include <gtest/gtest.h>

using namespace orvalis::bundle;

namespace {

// Encodes plans and statuses and decodes them again, then feeds the status decoder texts that are
// almost right. The decoder returns an empty optional instead of a partly filled status, so a
// caller can tell a refusal from a reported failure.
TEST(InstallPlanCoding, EveryByteComesBack)
{
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so \x9fe would be read as one escape.
    std::string odd = "Gr\xc3\xb6\xc3\x9f"
                      "e \"x\" \\ / \t\n\x01\x1f\x7f";
    const InstallPlan plan{"/c/" + odd, "/A.app", "i", std::string(64, 'a'), "1.1", "110", "s", odd};
    EXPECT_EQ(decodeInstallPlan(encodeInstallPlan(plan)), plan);
    for (const bool succeeded : {true, false}) {
        const InstallStatus status{succeeded, odd, "2.0/beta"};
        EXPECT_EQ(decodeInstallStatus(encodeInstallStatus(status)), status);
    }
}

TEST(InstallStatusCoding, RefusesWhatIsNoStatus)
{
    const InstallStatus failed{false, "m", "1"};
    struct Case {
        const char *json;
        std::optional<InstallStatus> expected;
    };
    // Key order and unknown keys do not matter, but a missing key, a value of the wrong type, a
    // cut-off object or a byte that is not UTF-8 refuses the whole text.
    const Case cases[] = {
        {R"({"succeeded":false,"message":"m","version":"1"})", failed},
        {R"({"version":"1","extra":[null],"message":"m","succeeded":false})", failed},
        {R"({"succeeded":0,"message":"m","version":"1"})", std::nullopt},
        {R"({"succeeded":false,"message":null,"version":"1"})", std::nullopt},
        {R"({"succeeded":false,"message":"m"})", std::nullopt},
        {R"([false,"m","1"])", std::nullopt},
        {R"({"succeeded":false,"message":"m","version":"1")", std::nullopt},
        {"{\"succeeded\":false,\"message\":\"\xff\",\"version\":\"1\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeInstallStatus(c.json), c.expected) << c.json;
}

}  // namespace
