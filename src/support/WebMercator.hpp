#pragma once

// Web Mercator on the unit square: x runs from 0 at 180° W to 1 at 180° E, y from 0 at the
// northern limit to 1 at the southern one. Latitudes beyond ±85.0511° (where the square ends) are
// clamped onto its edge; longitudes are not wrapped, so x may leave [0, 1] for an outline that
// crosses the antimeridian.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvalis {

inline constexpr double kMercatorMaxLatitude = 85.05112877980659;
inline constexpr double kEarthCircumferenceMetres = 40075016.686;

struct MercatorPoint {
    double x = 0;
    double y = 0;
};

inline double mercatorX(double longitude) { return (longitude + 180.0) / 360.0; }

inline double mercatorY(double latitude)
{
    const double clamped = std::clamp(latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude);
    const double phi = clamped * std::numbers::pi / 180.0;
    return 0.5 - std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0)) / (2.0 * std::numbers::pi);
}

inline MercatorPoint toMercator(double latitude, double longitude)
{
    return {mercatorX(longitude), mercatorY(latitude)};
}

inline double longitudeFromMercator(double x) { return x * 360.0 - 180.0; }

inline double latitudeFromMercator(double y)
{
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y))) * 180.0 / std::numbers::pi;
}

// Ground metres per unit of the square at a latitude (the projection's scale grows with 1/cos).
inline double metresPerMercatorUnit(double latitude)
{
    const double clamped = std::clamp(latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude);
    return kEarthCircumferenceMetres * std::cos(clamped * std::numbers::pi / 180.0);
}

}  // namespace orvalis
