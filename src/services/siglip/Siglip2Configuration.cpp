/*
 * Builds the encoder's shape from JSON: load() starts from the built-in defaults, lets the text
 * and vision sections overwrite single fields, and passes the merged result through validate(). A
 * key that is absent or of the wrong type leaves its default standing, so a partial file is
 * enough. Parse failures surface as invalidJson and unusable sizes as invalidValue. Inside
 * validation the range checks come first, because the later modulo and products rely on them.
 */
#include "services/siglip/Siglip2Configuration.hpp"

#include "support/RegularFile.hpp"

#include <QDir>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace orvalis {

const Siglip2Configuration Siglip2Configuration::so400mPatch16NaFlex{};

namespace {

using Json = nlohmann::json;

// A JSON number that is exactly an integer (1152 or 1152.0), within int range.
std::optional<int> integerValue(const Json &section, const char *key)
{
    const auto found = section.find(key);
    if (found == section.end() || !found->is_number())
        return std::nullopt;
    const double value = found->get<double>();
    // Integers are tested in their own type before the narrowing cast. An unsigned value above the
    // int64_t range would turn negative if read as int64_t, so it is compared as uint64_t;
    // 3000000000 is refused instead of wrapping.
    if (found->is_number_integer()) {
        if (found->is_number_unsigned() ? found->get<uint64_t>() > uint64_t(INT32_MAX)
                                        : (found->get<int64_t>() < INT32_MIN || found->get<int64_t>() > INT32_MAX))
            return std::nullopt;
        return int(found->get<int64_t>());
    }
    // Floating-point values pass only when whole: 1152.0 gives 1152, 1152.5 gives nothing. The
    // range test must precede the cast, because converting an out-of-range double to int is
    // undefined.
    if (!std::isfinite(value) || std::floor(value) != value || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int(value);
}

// Leaves the field untouched when the key gives no usable integer, so a text value or a fraction
// means the default and not an error.
void readInteger(const Json &section, const char *key, int &field)
{
    if (const auto value = integerValue(section, key))
        field = *value;
}

void readTower(const Json &section, Siglip2Configuration::Tower &tower)
{
    readInteger(section, "hidden_size", tower.hiddenSize);
    readInteger(section, "intermediate_size", tower.intermediateSize);
    readInteger(section, "num_hidden_layers", tower.layerCount);
    readInteger(section, "num_attention_heads", tower.headCount);
    const auto eps = section.find("layer_norm_eps");
    if (eps != section.end() && eps->is_number())
        tower.layerNormEpsilon = float(eps->get<double>());
}

[[noreturn]] void invalid(const std::string &message)
{
    throw Siglip2Configuration::ConfigurationError(Siglip2Configuration::ConfigurationError::Kind::invalidValue,
                                                   "config.json: " + message);
}

// Both bounds are inclusive.
void requireRange(const char *section, const char *key, int64_t value, int64_t min, int64_t max)
{
    if (value < min || value > max)
        invalid(std::string(section) + "." + key + " = " + std::to_string(value) + " outside " + std::to_string(min) +
                " … " + std::to_string(max));
}

// Largest element count of one weight matrix; BLAS indexes with 32-bit integers.
constexpr int64_t kMaxMatrixElements = int64_t(INT32_MAX);

void validateTower(const char *section, const Siglip2Configuration::Tower &t)
{
    requireRange(section, "hidden_size", t.hiddenSize, 1, 16384);
    requireRange(section, "intermediate_size", t.intermediateSize, 1, 65536);
    // Zero layers is accepted; the encoder then has an empty layer list and leaves its input
    // unchanged.
    requireRange(section, "num_hidden_layers", t.layerCount, 0, 256);
    // At least one head keeps the modulo below from dividing by zero, and at most hiddenSize heads
    // keeps the head dimension at 1 or more.
    requireRange(section, "num_attention_heads", t.headCount, 1, t.hiddenSize);
    if (t.hiddenSize % t.headCount != 0)
        invalid(std::string(section) + ".hidden_size " + std::to_string(t.hiddenSize) +
                " is not divisible by num_attention_heads " + std::to_string(t.headCount));
    if (!std::isfinite(t.layerNormEpsilon) || t.layerNormEpsilon < 0)
        invalid(std::string(section) + ".layer_norm_eps is negative or not finite");
    // The first product is the size of a feed-forward matrix, the second that of the stacked
    // query, key and value matrix in Siglip2Attention. The defaults give 1152 × 4304 = 4958208 and
    // 3 × 1152 × 1152 = 3981312.
    if (int64_t(t.hiddenSize) * t.intermediateSize > kMaxMatrixElements ||
        3 * int64_t(t.hiddenSize) * t.hiddenSize > kMaxMatrixElements)
        invalid(std::string(section) + ": weight matrices too large");
}

}  // namespace

QString Siglip2Configuration::ConfigurationError::errorDescription() const
{
    return QStringLiteral("Die Modellkonfiguration ist ungültig: ") + QString::fromStdString(what());
}

// Rounds to the nearest whole root, so a count that is not a square still gives a number;
// validate() has to multiply it back to notice.
int Siglip2Configuration::Vision::positionGridSize() const { return int(std::lround(std::sqrt(double(patchCount)))); }

Siglip2Configuration Siglip2Configuration::load(const QString &modelFolder)
{
    Siglip2Configuration configuration;
    const std::optional<QByteArray> read = readRegularFile(QDir(modelFolder).filePath(QStringLiteral("config.json")));
    if (!read)
        return configuration;
    const QByteArray &bytes = *read;

    Json root;
    try {
        root = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception &error) {
        throw ConfigurationError(ConfigurationError::Kind::invalidJson, std::string("config.json: ") + error.what());
    }
    // Only an object or an array is a JSON document here; a bare value is a parse failure.
    if (!root.is_object() && !root.is_array())
        throw ConfigurationError(ConfigurationError::Kind::invalidJson,
                                 "config.json: top level is not an object or array");
    // An array is a valid document without sections, so it yields the plain defaults, as a missing
    // file does.
    if (!root.is_object())
        return configuration;

    // Each section is optional by itself: one that is absent or not an object keeps its defaults
    // while the other is still read.
    if (const auto text = root.find("text_config"); text != root.end() && text->is_object()) {
        readTower(*text, configuration.text.tower);
        readInteger(*text, "vocab_size", configuration.text.vocabularySize);
        readInteger(*text, "max_position_embeddings", configuration.text.maxPositionEmbeddings);
        readInteger(*text, "projection_size", configuration.text.projectionSize);
    }
    if (const auto vision = root.find("vision_config"); vision != root.end() && vision->is_object()) {
        readTower(*vision, configuration.vision.tower);
        readInteger(*vision, "num_channels", configuration.vision.channelCount);
        readInteger(*vision, "patch_size", configuration.vision.patchSize);
        readInteger(*vision, "num_patches", configuration.vision.patchCount);
    }
    // Checks the merged values, not just those in the file. A file that only sets
    // num_attention_heads to 10 fails against the default hidden size, since 1152 % 10 = 2.
    configuration.validate();
    return configuration;
}

void Siglip2Configuration::validate() const
{
    validateTower("text_config", text.tower);
    requireRange("text_config", "vocab_size", text.vocabularySize, 1, 4 * 1024 * 1024);
    requireRange("text_config", "max_position_embeddings", text.maxPositionEmbeddings, 1, 65536);
    requireRange("text_config", "projection_size", text.projectionSize, 1, 65536);
    // The factors are widened before multiplying, because sizes that pass the ranges above can
    // exceed 32 bits together: 4194304 × 16384 is 2^36. The default token table has 256000 × 1152
    // = 294912000 elements and fits.
    if (int64_t(text.vocabularySize) * text.tower.hiddenSize > kMaxMatrixElements ||
        int64_t(text.projectionSize) * text.tower.hiddenSize > kMaxMatrixElements)
        invalid("text_config: weight matrices too large");

    validateTower("vision_config", vision.tower);
    requireRange("vision_config", "num_channels", vision.channelCount, 1, 16);
    requireRange("vision_config", "patch_size", vision.patchSize, 1, 256);
    requireRange("vision_config", "num_patches", vision.patchCount, 1, 65536);
    const int grid = vision.positionGridSize();
    // For 250 patches the root 15.8 rounds to 16, and 16 × 16 = 256 exposes the mismatch; 256
    // patches pass.
    if (grid * grid != vision.patchCount)
        invalid("vision_config.num_patches " + std::to_string(vision.patchCount) + " is not a square number");
    // patchDimension() multiplies in plain int, which the ranges above limit to 16 × 256 × 256 =
    // 1048576. The default is 3 × 16 × 16 = 768.
    if (int64_t(vision.patchDimension()) * vision.tower.hiddenSize > kMaxMatrixElements)
        invalid("vision_config: patch embedding too large");
}

}  // namespace orvalis
