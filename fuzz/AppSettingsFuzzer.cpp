// The text of "settings.json". Settings that decode are written and read back unchanged.

#include "models/AppSettings.hpp"
#include "models/JsonCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace orvalis;
    AppSettings settings;
    try {
        settings = AppSettings::fromJson(json::parseObject(std::string(reinterpret_cast<const char *>(data), size)));
    } catch (const DecodingError &) {
        // Text the decoder turns down with a DecodingError is an ordinary outcome; an exception of
        // another type is not caught and ends the run.
        return 0;
    }
    try {
        if (!(AppSettings::fromJson(json::parseObject(settings.toJson().dump())) == settings))
            std::abort();
    } catch (const DecodingError &) {
        // The text decoded here was written by toJson, so a refusal is a failure.
        std::abort();
    }
    return 0;
}
