// The face model's weights manifest and its binary: the input up to its first NUL byte is the
// manifest, the rest the binary. Tensors that load are finite and of the expected shapes.

#include "services/faces/FaceModelWeights.hpp"

#include "FuzzFolder.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using orvalis::fuzz::folder;

namespace {

void write(const std::filesystem::path &file, const uint8_t *data, size_t size)
{
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<orvalis::FaceWeightLayout> layout{{"block/filters", {2, 3}}, {"block/bias", {4}}};
    const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t manifestSize = nul ? size_t(nul - data) : size;
    write(folder() / "m.json", data, manifestSize);
    const size_t binaryStart = nul ? manifestSize + 1 : size;
    write(folder() / "w.bin", data + binaryStart, size - binaryStart);
    try {
        const auto tensors = orvalis::loadFaceModelWeights(QString::fromStdString(folder().string()),
                                                           QStringLiteral("m.json"), QStringLiteral("w.bin"), layout);
        for (const orvalis::FaceWeightLayout &expected : layout) {
            const orvalis::tensor::Tensor &t = tensors.at(expected.name);
            if (t.shape() != expected.shape)
                std::abort();
        }
        // Quantised weights come out finite; float32 ones are the binary's own bytes.
        const auto manifest = nlohmann::json::parse(data, data + manifestSize);
        for (size_t i = 0; i < layout.size(); ++i) {
            const auto &weight = manifest[0]["weights"][i];
            if (!weight.contains("quantization") || weight["quantization"].is_null())
                continue;
            for (float v : tensors.at(layout[i].name).values())
                if (!std::isfinite(v))
                    std::abort();
        }
    } catch (const orvalis::FaceModelError &error) {
        if (error.errorDescription().isEmpty())
            std::abort();
    }
    return 0;
}
