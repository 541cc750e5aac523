#pragma once

// Photo places of a library like a new user's: one photo in Tokyo, imported first, then eleven
// in Europe, five of them in Germany and two in Berlin (in neighbouring cells of the map's grid).

namespace orvalis::test {

struct CityPhoto {
    const char *place;  // the location name, UTF-8
    double latitude;
    double longitude;
};

inline constexpr CityPhoto kTokyoAndElevenInEurope[] = {
    {"Tokio, Japan", 35.6762, 139.6503},
    {"Berlin, Deutschland", 52.5163, 13.3777},  // Brandenburger Tor
    {"Berlin, Deutschland", 52.5219, 13.4132},  // Alexanderplatz
    {"Hamburg, Deutschland", 53.5511, 9.9937},
    {"Hannover, Deutschland", 52.3759, 9.7320},
    {"Köln, Deutschland", 50.9375, 6.9603},
    {"München, Deutschland", 48.1374, 11.5755},
    {"Paris, Frankreich", 48.8566, 2.3522},
    {"Amsterdam, Niederlande", 52.3676, 4.9041},
    {"Wien, Österreich", 48.2082, 16.3738},
    {"Zürich, Schweiz", 47.3769, 8.5417},
    {"Prag, Tschechien", 50.0755, 14.4378},
};

}  // namespace orvalis::test
