// "install-plan.json" and "last-install.json". A plan or status that decodes is encoded and
// decoded back unchanged.

#include "bundle/InstallPlan.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace orvalis::bundle;
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const InstallPlan plan = decodeInstallPlan(text);
        if (!(decodeInstallPlan(encodeInstallPlan(plan)) == plan))
            std::abort();
    } catch (const PlanError &) {
    }
    if (const auto status = decodeInstallStatus(text))
        if (decodeInstallStatus(encodeInstallStatus(*status)) != status)
            std::abort();
    return 0;
}
