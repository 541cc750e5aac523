/*
 * Converts vectors between memory and their stored bytes, and builds embedding records from such
 * blobs. Encoding and decoding mirror each other: a block copy on little-endian machines, a byte
 * swap per value elsewhere. The pointer-based functions check no bounds, so their callers here
 * settle the length and size the output first.
 */
#include "models/EmbeddingRecord.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace orvalis {

namespace {
// The blobs hold float's own bits, so the build stops where float is not a 4-byte IEEE 754 number.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// For example, 0x11223344 becomes 0x44332211.
uint32_t byteSwap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24); }
}  // namespace

void encodeVectorBlob(std::span<const float> values, std::byte *out)
{
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (values.empty())
        return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, values.data(), values.size() * 4);
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            const uint32_t v = byteSwap(std::bit_cast<uint32_t>(values[i]));
            std::memcpy(out + 4 * i, &v, 4);
        }
    }
}

QByteArray encodeVectorBlob(std::span<const float> values)
{
    // The bytes can start uninitialized because the call below fills all of them.
    QByteArray data(qsizetype(values.size() * 4), Qt::Uninitialized);
    encodeVectorBlob(values, reinterpret_cast<std::byte *>(data.data()));
    return data;
}

void decodeVectorBlob(const std::byte *bytes, size_t count, float *out)
{
    if (count == 0)
        return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, bytes, count * 4);
    } else {
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            // Copied rather than read through a cast pointer, since the blob need not be aligned
            // for uint32_t.
            std::memcpy(&v, bytes + 4 * i, 4);
            out[i] = std::bit_cast<float>(byteSwap(v));
        }
    }
}

std::optional<std::vector<float>> decodeEmbeddingBlob(std::span<const std::byte> bytes)
{
    constexpr size_t standardBytes = EmbeddingRecord::standardDimension * 4;
    if (bytes.size() == standardBytes) {
        std::vector<float> values(EmbeddingRecord::standardDimension);
        decodeVectorBlob(bytes.data(), values.size(), values.data());
        return values;
    }
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::vector<float> values(bytes.size() / 4);
    decodeVectorBlob(bytes.data(), values.size(), values.data());
    return values;
}

std::optional<std::vector<float>> decodeFaceVectorBlob(const void *bytes, size_t length)
{
    if (!bytes || length <= 3)
        return std::nullopt;
    // The division drops an incomplete last value: 10 bytes give 2 floats and the final 2 bytes
    // are not read.
    std::vector<float> values(length / 4);
    decodeVectorBlob(static_cast<const std::byte *>(bytes), values.size(), values.data());
    return values;
}

QByteArray EmbeddingRecord::toData() const { return encodeVectorBlob(vector); }

std::optional<EmbeddingRecord> EmbeddingRecord::from(const QByteArray &data, int64_t imageId, const QString &kind,
                                                     const std::optional<QString> &createdAt)
{
    auto values = decodeEmbeddingBlob(std::as_bytes(std::span(data.constData(), size_t(data.size()))));
    if (!values)
        return std::nullopt;
    return EmbeddingRecord{imageId, std::move(*values), kind, createdAt};
}

}  // namespace orvalis
