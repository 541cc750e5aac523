// A bundle's "Info.plist". Whatever the bytes, the reader answers (a list or none) without
// running out of stack or memory, and answers the same twice.

#include "bundle/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto list = orvalis::bundle::parsePropertyList(text);
    if (list != orvalis::bundle::parsePropertyList(text))
        std::abort();
    return 0;
}
