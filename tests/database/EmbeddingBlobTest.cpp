/*
 * Pins down the byte form in which vectors are stored and the rules for reading it back.
 * EmbeddingRecord::toData() writes the bytes, from() and decodeEmbeddingBlob() read image vectors
 * strictly, and decodeFaceVectorBlob() reads face vectors more leniently. A change to this form
 * would misread vectors stored earlier.
 */
#include "models/EmbeddingRecord.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using namespace orvalis;

namespace {
// The span only borrows the array's memory, so the array must outlive it and stay unchanged.
std::span<const std::byte> bytesOf(const QByteArray &data)
{
    return std::as_bytes(std::span(data.constData(), size_t(data.size())));
}
}  // namespace

TEST(EmbeddingBlob, LayoutIsLittleEndianFloat32ByteForByte)
{
    // The smallest subnormal has the bit pattern 1, so it shows the byte order and any flush to
    // zero.
    EmbeddingRecord record{5, {1.0f, -0.0f, -2.5f, std::numeric_limits<float>::denorm_min()}, "k", std::nullopt};
    const QByteArray data = record.toData();
    const unsigned char expected[] = {0x00, 0x00, 0x80, 0x3f,  // 1.0
                                      0x00, 0x00, 0x00, 0x80,  // -0.0
                                      0x00, 0x00, 0x20, 0xc0,  // -2.5
                                      0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(data.size(), qsizetype(sizeof expected));
    EXPECT_EQ(std::memcmp(data.constData(), expected, sizeof expected), 0);
    EXPECT_TRUE(EmbeddingRecord{}.toData().isEmpty());
}

TEST(EmbeddingBlob, StandardVectorRoundTripsBitForBit)
{
    std::vector<float> values(EmbeddingRecord::standardDimension);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::sin(float(i)) * 0.03f;
    values[0] = -0.0f;
    values[1] = std::numeric_limits<float>::quiet_NaN();
    values[2] = std::numeric_limits<float>::infinity();
    const EmbeddingRecord record{42, values, EmbeddingRecord::standardKind(), QStringLiteral("2024-05-17 10:00:00")};
    const QByteArray data = record.toData();
    // 1152 floats of 4 bytes.
    EXPECT_EQ(data.size(), 4608);
    // Vectors are looked up by this text, so a new spelling would no longer find the stored ones.
    EXPECT_EQ(EmbeddingRecord::standardKind(), QStringLiteral("siglip2-so400m-patch16-naflex-v1"));

    const auto back = EmbeddingRecord::from(data, 42, record.kind, record.createdAt);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageId, 42);
    EXPECT_EQ(back->kind, record.kind);
    EXPECT_EQ(back->createdAt, record.createdAt);
    ASSERT_EQ(back->vector.size(), values.size());
    // Bits are compared because NaN equals nothing and -0.0 equals 0.0.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(back->vector[i]), std::bit_cast<uint32_t>(values[i])) << i;
}

TEST(EmbeddingBlob, ReadRules)
{
    struct Case {
        int bytes;
        std::optional<size_t> embeddingValues;  // nullopt: not a vector
        std::optional<size_t> faceValues;       // nullopt: skipped
    };
    // An image vector needs a multiple of four bytes, and no bytes at all give an empty vector. A
    // face vector ignores a remainder, so 4610 bytes give 1152 values with 2 bytes left over, but
    // it needs at least one value.
    const Case cases[] = {
        {0, 0, std::nullopt},
        {3, std::nullopt, std::nullopt},
        {4, 1, 1},
        {7, std::nullopt, 1},
        {8, 2, 2},
        {4610, std::nullopt, 1152},
        {4608, 1152, 1152},
    };
    for (const Case &c : cases) {
        QByteArray data(c.bytes, '\0');
        for (int i = 0; i + 3 < c.bytes; i += 4) {
            // A value holds its own byte offset, so value k must read back as 4k.
            const float v = float(i);
            std::memcpy(data.data() + i, &v, 4);
        }
        const auto embedding = decodeEmbeddingBlob(bytesOf(data));
        ASSERT_EQ(embedding.has_value(), c.embeddingValues.has_value()) << c.bytes;
        if (embedding) {
            EXPECT_EQ(embedding->size(), *c.embeddingValues) << c.bytes;
        }
        EXPECT_EQ(EmbeddingRecord::from(data, 1, "k", std::nullopt).has_value(), c.embeddingValues.has_value());

        const auto face = decodeFaceVectorBlob(data.constData(), size_t(data.size()));
        ASSERT_EQ(face.has_value(), c.faceValues.has_value()) << c.bytes;
        if (face) {
            ASSERT_EQ(face->size(), *c.faceValues) << c.bytes;
            for (size_t k = 0; k < face->size(); ++k)
                EXPECT_EQ((*face)[k], float(4 * k));
        }
    }
    EXPECT_FALSE(decodeFaceVectorBlob(nullptr, 16));
}
