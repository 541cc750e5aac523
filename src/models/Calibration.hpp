#pragma once

namespace orvalis {

// The model's sigmoid calibration: a cosine score d maps to the match probability
// 1 / (1 + e^-(d * logitScale + logitBias)).
struct Calibration {
    float logitScale = 1.0f;
    float logitBias = 0.0f;

    static const Calibration siglip2SO400M;

    friend bool operator==(const Calibration &, const Calibration &) = default;
};

inline const Calibration Calibration::siglip2SO400M{113.734f, -15.94f};

}  // namespace orvalis
