#pragma once

#include "tensor/Tensor.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::test {

// Writes float32 tensors in the safetensors format: an 8-byte little-endian header length, a
// JSON header padded with spaces to a multiple of 8 bytes, then the data.
inline void writeSafetensors(const std::string &path,
                             const std::vector<std::pair<std::string, tensor::Tensor>> &tensors)
{
    nlohmann::json header = nlohmann::json::object();
    uint64_t offset = 0;
    for (const auto &[name, t] : tensors) {
        const uint64_t bytes = uint64_t(t.size()) * 4;
        header[name] = {{"dtype", "F32"}, {"shape", t.shape()}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    while ((text.size() + 8) % 8 != 0)
        text += ' ';
    std::ofstream out(path, std::ios::binary);
    const uint64_t length = text.size();
    for (int i = 0; i < 8; ++i)
        out.put(char((length >> (8 * i)) & 0xff));
    out.write(text.data(), std::streamsize(text.size()));
    for (const auto &entry : tensors)
        out.write(reinterpret_cast<const char *>(entry.second.data()), std::streamsize(entry.second.size() * 4));
}

// A tensor of the given shape with values drawn uniformly from [-scale, scale].
inline tensor::Tensor randomTensor(const tensor::Shape &shape, std::mt19937 &random, float scale = 0.5f)
{
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> values(size_t(tensor::elementCount(shape)));
    for (float &v : values)
        v = dist(random);
    return tensor::Tensor(shape, std::move(values));
}

}  // namespace orvalis::test
