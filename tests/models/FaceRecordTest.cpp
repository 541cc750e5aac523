/*
 * Pins the JSON form of a face record, which leaves out absent optionals and refuses a missing or
 * mistyped required key, and the rule for when a face counts as named.
 */
#include "models/FaceRecord.hpp"
#include "models/JsonCoding.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace orvalis;

TEST(FaceRecord, JsonRoundTripAndRequiredKeys)
{
    FaceRecord full{3, 9, 0.1, 0.2, 0.3, 0.4, 0.97, QStringLiteral("Anna"), QStringLiteral("2024-05-17 10:00:00")};
    EXPECT_EQ(FaceRecord::fromJson(full.toJson()), full);

    const FaceRecord bare{3, 9, 0.1, 0.2, 0.3, 0.4, std::nullopt, std::nullopt, std::nullopt};
    const nlohmann::json coded = bare.toJson();
    EXPECT_FALSE(coded.contains("quality"));
    EXPECT_FALSE(coded.contains("personName"));
    EXPECT_FALSE(coded.contains("createdAt"));
    EXPECT_EQ(FaceRecord::fromJson(coded), bare);

    // Each round erases from a fresh copy, so exactly one key is missing and must cause the error.
    for (const char *key : {"id", "imageId", "boxX", "boxY", "boxW", "boxH"}) {
        nlohmann::json broken = coded;
        broken.erase(key);
        EXPECT_THROW(FaceRecord::fromJson(broken), DecodingError) << key;
    }
    nlohmann::json wrongType = coded;
    wrongType["boxX"] = "0.1";
    EXPECT_THROW(FaceRecord::fromJson(wrongType), DecodingError);

    EXPECT_FALSE(bare.isNamed());
    EXPECT_TRUE(full.isNamed());
    // A name made only of white space counts as no name.
    FaceRecord blank = full;
    blank.personName = QStringLiteral("  \t");
    EXPECT_FALSE(blank.isNamed());
}
