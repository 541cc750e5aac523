#pragma once

// An in-memory list of named places, searchable by name and by position.
//
// Forward search takes what users and the reverse lookup write: a place name, optionally followed
// by its administrative area and country after commas ("Aachen, Nordrhein-Westfalen,
// Deutschland"). Names match in every language the place carries, ignoring case, accents and
// punctuation; every text after the name must name the place's area or country. Among the places
// that match, one whose name is written as given (ignoring case) beats one that matches only after
// folding, and then the most populous wins.
// Reverse search finds the nearest place through a k-d tree over points on the unit sphere.
//
// Thread safety: immutable after construction; every const member may be called from any thread.

#include "models/ImageRecord.hpp"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvalis {

struct GazetteerPlace {
    QString name;                // display name
    QString administrativeArea;  // display name of the state or region; may be empty
    QString country;             // display name of the country; may be empty
    QStringList nameAliases;     // further names of the place (other languages)
    QStringList areaAliases;     // further names of the area
    QStringList countryAliases;  // further names of the country, its ISO code among them
    Coordinate coordinate;
    uint32_t population = 0;
};

class Gazetteer {
public:
    // Places whose coordinate is not a valid latitude and longitude are left out.
    explicit Gazetteer(std::vector<GazetteerPlace> places);

    size_t size() const { return places_.size(); }
    const GazetteerPlace &place(size_t index) const { return places_.at(index); }

    // Index of the best place for a "name[, area][, country]" text, or none.
    std::optional<size_t> find(const QString &text) const;

    // Index of the nearest place no more than maxKilometres away, or none. Equally near places
    // are decided by population. The coordinate must be valid (see isValidCoordinate).
    std::optional<size_t> nearest(Coordinate coordinate, double maxKilometres) const;

    // The form in which names are compared: lower case, accents and apostrophes removed, every
    // other run of punctuation and white space made one space, trimmed.
    static QString foldForMatching(const QString &text);

    // Finite, latitude within ±90 and longitude within ±180 degrees.
    static bool isValidCoordinate(Coordinate coordinate);

    // Great-circle distance on the mean Earth radius.
    static double distanceKilometres(Coordinate a, Coordinate b);

private:
    using Point = std::array<double, 3>;

    struct Region {
        QStringList qualifiers;  // folded names of the area and the country
    };

    bool qualifiersMatch(const Region &region, const std::vector<QString> &parts, size_t first) const;
    void buildTree(size_t begin, size_t end, int depth);
    void searchTree(size_t begin, size_t end, int depth, const Point &target, double &bestDistance,
                    std::optional<size_t> &best) const;
    bool isCloser(size_t candidate, double distance, std::optional<size_t> best, double bestDistance) const;

    std::vector<GazetteerPlace> places_;
    std::vector<uint32_t> regionOfPlace_;
    std::vector<Region> regions_;
    QHash<QString, std::vector<uint32_t>> placesByName_;  // folded name -> places, most populous first
    std::vector<Point> points_;                           // unit vector of each place
    std::vector<uint32_t> tree_;                          // places in k-d tree order
};

}  // namespace orvalis
