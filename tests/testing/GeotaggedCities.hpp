#pragma once

// Photo places of a library like a new user's: one photo in Tokyo, imported first, then eleven
// in Europe, five of them in Germany and two in Berlin (in neighbouring cells of the map's grid);
// and those of a traveller in Germany, many of them close together.

namespace orvalis::test {

struct CityPhoto {
    const char *place;  // the location name, UTF-8
    double latitude;
    double longitude;
};

inline constexpr CityPhoto kTokyoAndElevenInEurope[] = {
    {"Tokio, Japan", 35.6762, 139.6503},       {"Berlin, Deutschland", 52.5163, 13.3777},  // Brandenburger Tor
    {"Berlin, Deutschland", 52.5219, 13.4132},                                             // Alexanderplatz
    {"Hamburg, Deutschland", 53.5511, 9.9937}, {"Hannover, Deutschland", 52.3759, 9.7320},
    {"Köln, Deutschland", 50.9375, 6.9603},    {"München, Deutschland", 48.1374, 11.5755},
    {"Paris, Frankreich", 48.8566, 2.3522},    {"Amsterdam, Niederlande", 52.3676, 4.9041},
    {"Wien, Österreich", 48.2082, 16.3738},    {"Zürich, Schweiz", 47.3769, 8.5417},
    {"Prag, Tschechien", 50.0755, 14.4378},
};

// Places left empty name the photo by its file: "astronaut".
inline constexpr CityPhoto kCloseTogetherInGermany[] = {
    {"Berlin, Deutschland", 52.5163, 13.3777},
    {"Berlin, Deutschland", 52.5219, 13.4132},
    {"Berlin, Deutschland", 52.4500, 13.3000},
    {"Potsdam, Deutschland", 52.3906, 13.0645},
    {"Hamburg, Deutschland", 53.5511, 9.9937},
    {"Bremen, Deutschland", 53.0793, 8.8017},
    {"Hannover, Deutschland", 52.3759, 9.7320},
    {"Essen, Deutschland", 51.4556, 7.0116},
    {"Dortmund, Deutschland", 51.5136, 7.4653},
    {"Bochum, Deutschland", 51.4818, 7.2162},
    {"Duisburg, Deutschland", 51.4344, 6.7623},
    {"Düsseldorf, Deutschland", 51.2277, 6.7735},
    {"Köln, Deutschland", 50.9375, 6.9603},
    {"Bonn, Deutschland", 50.7374, 7.0982},
    {"Frankfurt am Main, Deutschland", 50.1109, 8.6821},
    {"", 50.0500, 8.7800},
    {"Mainz, Deutschland", 49.9929, 8.2473},
    {"Wiesbaden, Deutschland", 50.0782, 8.2398},
    {"Stuttgart, Deutschland", 48.7758, 9.1829},
    {"München, Deutschland", 48.1374, 11.5755},
    {"München, Deutschland", 48.1500, 11.6000},
    {"Nürnberg, Deutschland", 49.4521, 11.0767},
    {"Leipzig, Deutschland", 51.3397, 12.3731},
    {"Dresden, Deutschland", 51.0504, 13.7373},
};

}  // namespace orvalis::test
