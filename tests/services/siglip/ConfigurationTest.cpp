/*
 * Pins how Siglip2Configuration::load turns a folder's config.json into a configuration, and which
 * files it refuses. loadText writes the given text into a temporary library and loads it back;
 * errorKind goes through loadText and turns the thrown error into its kind. The tests move from
 * defaults, through single keys that are taken or ignored, to texts that must be refused. One
 * library serves several loads in a row, so each load sees only the text written last.
 */
#include "services/siglip/Siglip2Configuration.hpp"

#include "testing/TempLibrary.hpp"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvalis;
using Error = Siglip2Configuration::ConfigurationError;

namespace {
// Each call replaces the previous config.json in the library, so a test can load several texts
// from one folder.
Siglip2Configuration loadText(const test::TempLibrary &lib, const QByteArray &json)
{
    QFile file(lib.file("config.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    // The file is closed before loading because load opens it again by path and would otherwise
    // miss buffered bytes.
    file.close();
    return Siglip2Configuration::load(lib.path());
}

Error::Kind errorKind(const test::TempLibrary &lib, const QByteArray &json)
{
    try {
        loadText(lib, json);
    } catch (const Error &error) {
        EXPECT_FALSE(error.errorDescription().isEmpty());
        return error.kind();
    }
    // ADD_FAILURE records the failure without leaving the function, so the value returned below
    // cannot make an accepted text pass, even where invalidJson is expected.
    ADD_FAILURE() << "accepted: " << json.toStdString();
    return Error::Kind::invalidJson;
}
}  // namespace

TEST(Configuration, DefaultsAreTheShippedModel)
{
    // The derived numbers follow from the fields: 1152 / 16 heads = 72, the side of 256 positions
    // is 16, and 16 × 16 pixels × 3 channels = 768.
    const auto &c = Siglip2Configuration::so400mPatch16NaFlex;
    EXPECT_EQ(c.text.tower.hiddenSize, 1152);
    EXPECT_EQ(c.text.tower.headDimension(), 72);
    EXPECT_EQ(c.text.vocabularySize, 256000);
    EXPECT_EQ(c.vision.positionGridSize(), 16);
    EXPECT_EQ(c.vision.patchDimension(), 768);
    EXPECT_FLOAT_EQ(c.vision.tower.layerNormEpsilon, 1e-6f);
    EXPECT_NO_THROW(c.validate());

    test::TempLibrary lib;
    // Must run before the first loadText, which leaves a config.json in the folder.
    EXPECT_EQ(Siglip2Configuration::load(lib.path()), c) << "no config.json";
    EXPECT_EQ(loadText(lib, "{}"), c);
    EXPECT_EQ(loadText(lib, "[1, 2]"), c);
    EXPECT_EQ(loadText(lib, R"({"text_config": [], "vision_config": 3})"), c);
}

TEST(Configuration, ReadsKeysByTheirOwnRules)
{
    test::TempLibrary lib;
    // Here 14.0 counts as the whole number 14, while "768" and 16.5 are passed over without an
    // error.
    auto c = loadText(lib, R"({"text_config": [1], "vision_config": {"num_hidden_layers": 12, "patch_size": 14.0,
                               "layer_norm_eps": 1e-5, "hidden_size": "768", "num_attention_heads": 16.5}})");
    EXPECT_EQ(c.vision.tower.layerCount, 12);
    EXPECT_EQ(c.text.tower.layerCount, 27);
    EXPECT_EQ(c.vision.patchSize, 14);
    EXPECT_FLOAT_EQ(c.vision.tower.layerNormEpsilon, 1e-5f);
    EXPECT_EQ(c.vision.tower.hiddenSize, 1152) << "a string keeps the default";
    EXPECT_EQ(c.vision.tower.headCount, 16) << "a fraction keeps the default";
    EXPECT_EQ(c.text, Siglip2Configuration::so400mPatch16NaFlex.text);

    c = loadText(lib, R"({"text_config": {"vocab_size": 100, "max_position_embeddings": 8, "projection_size": 32,
                          "hidden_size": 64, "num_attention_heads": 4, "intermediate_size": 128,
                          "layer_norm_eps": 0}, "vision_config": {"num_channels": 1, "num_patches": 196}})");
    EXPECT_EQ(c.text.vocabularySize, 100);
    EXPECT_EQ(c.text.maxPositionEmbeddings, 8);
    EXPECT_EQ(c.text.projectionSize, 32);
    EXPECT_EQ(c.text.tower.headDimension(), 16);
    EXPECT_EQ(c.text.tower.layerNormEpsilon, 0.0f);
    EXPECT_EQ(c.vision.channelCount, 1);
    EXPECT_EQ(c.vision.positionGridSize(), 14);
    EXPECT_EQ(c.vision.tower.hiddenSize, 1152) << "sections never share values";
}

TEST(Configuration, RefusesInvalidJsonAndUnusableSizes)
{
    test::TempLibrary lib;
    // A bare number or string is refused as invalidJson, although a top-level array loads as the
    // defaults.
    for (const char *json : {"", "{\"text_config\": {", "42", "\"text\""})
        EXPECT_EQ(errorKind(lib, json), Error::Kind::invalidJson) << json;
    // Wrong types fall back to defaults, but a number of the right type with an unusable value is
    // an error. For example 1000 does not divide by 16 heads, 200 patches form no square grid, and
    // 2147483647 is refused although it fits an int.
    const char *unusable[] = {
        R"({"text_config": {"hidden_size": 0}})",
        R"({"text_config": {"hidden_size": -8}})",
        R"({"vision_config": {"num_attention_heads": 0}})",
        R"({"vision_config": {"hidden_size": 1000, "num_attention_heads": 16}})",
        R"({"vision_config": {"num_patches": 200}})",
        R"({"vision_config": {"patch_size": 0}})",
        R"({"text_config": {"num_hidden_layers": -1}})",
        R"({"text_config": {"vocab_size": 2000000000}})",
        R"({"text_config": {"intermediate_size": 2147483647}})",
        R"({"text_config": {"layer_norm_eps": -1}})",
        R"({"vision_config": {"num_patches": 0}})",
    };
    for (const char *json : unusable)
        EXPECT_EQ(errorKind(lib, json), Error::Kind::invalidValue) << json;
}
