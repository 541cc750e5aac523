// The seal's manifest "CodeResources". Every line the reader keeps is one of the text's lines,
// under its own path field.

#include "bundle/Seal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto manifest = orvalis::bundle::parseSealManifest(text);
    if (!manifest)
        return 0;
    for (const auto &[path, line] : manifest->lines)
        if (line.find(path) == std::string::npos || text.find(line + "\n") == std::string::npos)
            std::abort();
    return 0;
}
