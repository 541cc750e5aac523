// "config.json" of a model folder. A configuration that loads must pass its own check and give
// the sizes the model is built from.

#include "services/siglip/Siglip2Configuration.hpp"

#include "FuzzFolder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using orvalis::fuzz::folder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path file = folder() / "config.json";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    try {
        const auto configuration = orvalis::Siglip2Configuration::load(QString::fromStdString(folder().string()));
        configuration.validate();
        volatile int sink = configuration.text.tower.headDimension() + configuration.vision.tower.headDimension() +
                            configuration.vision.positionGridSize() + configuration.vision.patchDimension();
        (void)sink;
    } catch (const orvalis::Siglip2Configuration::ConfigurationError &) {
    }
    return 0;
}
