// Numbers at and beyond the edges of the 64-bit integer range, read through the settings and
// filter decoders: each is either read exactly or refused, never converted out of range.

#include "models/AppSettings.hpp"
#include "models/JsonCoding.hpp"
#include "models/SearchFilter.hpp"
#include "models/Timestamp.hpp"

#include "testing/TempLibrary.hpp"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace orvalis;

namespace {

struct NumberCase {
    const char *text;                  // the JSON number as written in a file
    std::optional<long long> integer;  // what an integer field reads; none: refused
};

// 2^63 and beyond do not fit, nor does a float as large as -2^63 (its text may have been
// further out); fractions never count as integers.
const NumberCase kNumbers[] = {
    {"99999999999999999999", std::nullopt},
    {"18446744073709551615", std::nullopt},
    {"9223372036854775808", std::nullopt},
    {"9223372036854775807", std::numeric_limits<long long>::max()},
    {"-9223372036854775808", std::numeric_limits<long long>::min()},
    {"-9223372036854775809", std::nullopt},
    {"3e33", std::nullopt},
    {"-3e33", std::nullopt},
    {"9.223372036854775808e18", std::nullopt},
    {"-9.223372036854775808e18", std::nullopt},
    {"-9.3e18", std::nullopt},
    {"1e308", std::nullopt},
    {"1e999", std::nullopt},
    {"-1e999", std::nullopt},
    {"1024.0", 1024},
    {"1e3", 1000},
    {"-0.0", 0},
    {"3.5", std::nullopt},
    {"4.9e-324", std::nullopt},
};

}  // namespace

TEST(JsonCoding, SettingsIntegersOutOfRangeGiveTheDefaults)
{
    test::TempLibrary lib;
    for (const auto &c : kNumbers) {
        QFile file(AppSettings::settingsFileURL(lib.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(R"({"autoRunOCR": false, "maxThumbnailDimension": )") + c.text + "}");
        file.close();

        AppSettings expected;
        expected.dataDirectoryPath = lib.path();
        if (c.integer) {
            expected.autoRunOCR = false;
            expected.maxThumbnailDimension = *c.integer;
        }
        EXPECT_EQ(AppSettings::load(lib.path()), expected) << c.text;
    }
}

TEST(JsonCoding, SettingsThresholdBeyondFloatGivesTheDefaults)
{
    test::TempLibrary lib;
    const std::pair<const char *, std::optional<float>> cases[] = {
        {"0.5", 0.5f},           {"3.4e38", 3.4e38f},     {"1e-50", 0.0f}, {"3.5e38", std::nullopt},
        {"-1e39", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const auto &[text, threshold] : cases) {
        QFile file(AppSettings::settingsFileURL(lib.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(R"({"autoRunOCR": false, "defaultSimilarityThreshold": )") + text + "}");
        file.close();

        AppSettings expected;
        expected.dataDirectoryPath = lib.path();
        if (threshold) {
            expected.autoRunOCR = false;
            expected.defaultSimilarityThreshold = *threshold;
        }
        EXPECT_EQ(AppSettings::load(lib.path()), expected) << text;
    }
}

TEST(JsonCoding, FilterValuesOutOfRangeAreRefused)
{
    const std::string base = SearchFilter().toJsonText();
    for (const auto &c : kNumbers) {
        for (const char *key : {"minPixelCount", "albumId", "minWidth", "minRating"}) {
            const std::string text = base.substr(0, base.size() - 1) + ",\"" + key + "\":" + c.text + "}";
            const bool narrow = std::string(key) == "minWidth" || std::string(key) == "minRating";
            const bool fits = c.integer && (!narrow || (*c.integer >= std::numeric_limits<int>::min() &&
                                                        *c.integer <= std::numeric_limits<int>::max()));
            if (!fits) {
                EXPECT_THROW(SearchFilter::fromJsonText(text), DecodingError) << key << " = " << c.text;
                continue;
            }
            const SearchFilter decoded = SearchFilter::fromJsonText(text);
            std::optional<int64_t> read = decoded.minPixelCount;
            if (key == std::string("albumId"))
                read = decoded.albumId;
            else if (key == std::string("minWidth"))
                read = decoded.minWidth;
            else if (key == std::string("minRating"))
                read = decoded.minRating;
            EXPECT_EQ(read, *c.integer) << key << " = " << c.text;
        }
    }

    // Values no JSON text holds, handed in as a document.
    for (double value :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        nlohmann::json object = SearchFilter().toJson();
        object["albumId"] = value;
        EXPECT_THROW(SearchFilter::fromJson(object), DecodingError) << value;
    }
}

TEST(JsonCoding, FilterDatesBeyondTheCalendarGiveNoDate)
{
    // Seconds whose milliseconds, counted from 1970, overflow 64 bits (the first is just below
    // the limit before the shift to 1970).
    for (double seconds :
         {9.2233720368547e15, -9.3e15, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(Timestamp{seconds}.toDateTime().isValid()) << seconds;
    EXPECT_EQ(Timestamp{-978307200.0}.toDateTime(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}
