#pragma once

// One detected face (a row of the faces table). Box values are fractions of the item's width
// and height with its orientation applied, origin top-left, y growing downwards.

#include "models/ImageRecord.hpp"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvalis {

struct FaceRecord {
    int64_t id = 0;
    int64_t imageId = 0;
    double boxX = 0;
    double boxY = 0;
    double boxW = 0;
    double boxH = 0;
    std::optional<double> quality;
    std::optional<QString> personName;
    std::optional<QString> createdAt;

    // Named when the person name is not blank after trimming.
    bool isNamed() const { return personName && !personName->trimmed().isEmpty(); }

    // Optional fields appear only when they hold a value.
    nlohmann::json toJson() const;
    // Throws DecodingError on a missing required key, null required value or wrong type.
    static FaceRecord fromJson(const nlohmann::json &object);

    friend bool operator==(const FaceRecord &, const FaceRecord &) = default;
};

// A named person: the name (exact text), its number of faces, and one of its faces with that
// face's item.
struct PersonSummary {
    QString name;
    int faceCount = 0;
    FaceRecord sampleFace;
    ImageRecord sampleImage;
};

struct FaceOnImage {
    FaceRecord face;
    ImageRecord image;
};

// A face's feature vector; empty marks a face that was tried and gave none.
struct FaceVector {
    int64_t faceId = 0;
    std::vector<float> vector;
};

// The faces the scan found on one item; none for a picture without faces.
struct ScannedImageFaces {
    int64_t imageId = 0;
    std::vector<FaceRecord> faces;
};

struct FaceWithVector {
    FaceRecord face;
    std::vector<float> vector;
};

}  // namespace orvalis
