#pragma once

// One stored image vector of one model kind, and the byte layout of stored vectors: raw
// little-endian 32-bit floats, four bytes per value, no header (the length gives the count).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalis {

struct EmbeddingRecord {
    int64_t imageId = 0;
    std::vector<float> vector;
    QString kind;
    std::optional<QString> createdAt;

    // The one kind the system stores, the image vectors of the SigLIP 2 so400m model.
    static QString standardKind() { return QStringLiteral("siglip2-so400m-patch16-naflex-v1"); }
    // Number of values of a vector of the standard kind (4,608 bytes).
    static constexpr size_t standardDimension = 1152;

    // The embedding blob of `vector`: 4 bytes per value, in order.
    QByteArray toData() const;
    // Record with the decoded vector; nullopt when the length of `data` is not a multiple of 4.
    static std::optional<EmbeddingRecord> from(const QByteArray &data, int64_t imageId, const QString &kind,
                                               const std::optional<QString> &createdAt);

    friend bool operator==(const EmbeddingRecord &, const EmbeddingRecord &) = default;
};

// Writes the values as little-endian float32 into `out` (4 × values.size() bytes).
void encodeVectorBlob(std::span<const float> values, std::byte *out);
QByteArray encodeVectorBlob(std::span<const float> values);
// Reads `count` little-endian float32 values from `bytes` into `out`.
void decodeVectorBlob(const std::byte *bytes, size_t count, float *out);

// The embedding read rule: a length that is not a multiple of 4 is not a vector; 0 bytes give
// an empty vector.
std::optional<std::vector<float>> decodeEmbeddingBlob(std::span<const std::byte> bytes);
// The face-vector read rule: no blob or one of 3 bytes or fewer is skipped; any other gives
// floor(bytes / 4) values (trailing bytes are ignored).
std::optional<std::vector<float>> decodeFaceVectorBlob(const void *bytes, size_t length);

}  // namespace orvalis
