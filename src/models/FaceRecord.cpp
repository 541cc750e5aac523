/*
 * Converts a detected face to a JSON object and back under the same keys. Reading requires the two
 * ids and the four box values and takes the other three as optional. A failure throws before
 * anything is returned, so a caller never receives a half-read face.
 */
#include "models/FaceRecord.hpp"

#include "models/JsonCoding.hpp"

#include <nlohmann/json.hpp>

namespace orvalis {

nlohmann::json FaceRecord::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["imageId"] = imageId;
    o["boxX"] = boxX;
    o["boxY"] = boxY;
    o["boxW"] = boxW;
    o["boxH"] = boxH;
    json::putOptional(o, "quality", quality);
    json::putOptional(o, "personName", personName);
    json::putOptional(o, "createdAt", createdAt);
    return o;
}

FaceRecord FaceRecord::fromJson(const nlohmann::json &o)
{
    if (!o.is_object())
        throw DecodingError("expected a JSON object for a face record");
    FaceRecord r;
    r.id = json::readInteger(json::require(o, "id"), "id");
    r.imageId = json::readInteger(json::require(o, "imageId"), "imageId");
    r.boxX = json::readDouble(json::require(o, "boxX"), "boxX");
    r.boxY = json::readDouble(json::require(o, "boxY"), "boxY");
    r.boxW = json::readDouble(json::require(o, "boxW"), "boxW");
    r.boxH = json::readDouble(json::require(o, "boxH"), "boxH");
    // A missing optional stays nullopt, which toJson() leaves out again, so absence survives a
    // round trip.
    r.quality = json::optionalDouble(o, "quality");
    r.personName = json::optionalString(o, "personName");
    r.createdAt = json::optionalString(o, "createdAt");
    return r;
}

}  // namespace orvalis
