// "config.json" of a model folder. A configuration that loads must pass its own check and give
// the sizes the model is built from.

#include "services/siglip/Siglip2Configuration.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::filesystem::path &folder()
{
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-fuzz-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace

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
