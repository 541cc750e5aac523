/*
 * Answers two questions over a fixed list of places: which place a text names, and which place
 * lies nearest to a coordinate. The constructor drops places with unusable coordinates and then
 * builds the indexes, all of which refer to places by their position in the filtered list. Text
 * search folds each comma-separated part, looks up growing prefixes as the name and checks the
 * remaining parts against the place's region. Position search walks a k-d tree of unit vectors.
 * Stored names and queries must go through the same folding, or lookups would miss.
 */
#include "services/geo/Gazetteer.hpp"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvalis {

namespace {

constexpr double earthRadiusKilometres = 6371.0088;
// More comma-separated parts than a name, an area and a country can plausibly span.
constexpr size_t maximumParts = 16;

// Apostrophes are dropped without leaving a gap, so "L'Aquila" folds to "laquila", the same as
// "LAquila"; other punctuation separates words.
bool isApostrophe(char32_t c)
{
    return c == U'\'' || c == U'`' || c == U'\u00B4' || c == U'\u2018' || c == U'\u2019' || c == U'\u02BC';
}

// Letters that carry no decomposable accent but are commonly written without one.
const char16_t *plainSpelling(char32_t c)
{
    // Only lower-case letters are listed, so the caller has to lower the character first. "Straße"
    // thus folds to "strasse"; a null result means the letter is kept as it is.
    switch (c) {
    case U'ß':
        return u"ss";
    case U'æ':
        return u"ae";
    case U'œ':
        return u"oe";
    case U'ø':
        return u"o";
    case U'ł':
        return u"l";
    case U'đ':
        return u"d";
    case U'ð':
        return u"d";
    case U'þ':
        return u"th";
    case U'ı':
        return u"i";
    case U'ħ':
        return u"h";
    default:
        return nullptr;
    }
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Points on the sphere have no seam: longitudes 179.9 and -179.9 come out close together, which
// comparing degrees would miss.
std::array<double, 3> unitVector(Coordinate c)
{
    const double lat = radians(c.latitude);
    const double lon = radians(c.longitude);
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// The root is left out because squares order distances the same way; limits compared with this
// value must be squared as well.
double squaredDistance(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Skipping duplicates also keeps a place from being listed twice under one folded name when an
// alias differs only in case or accents.
void appendFolded(QStringList &list, const QString &text)
{
    const QString folded = Gazetteer::foldForMatching(text);
    if (!folded.isEmpty() && !list.contains(folded))
        list.append(folded);
}

}  // namespace

Gazetteer::Gazetteer(std::vector<GazetteerPlace> places)
{
    // Filtering comes first because the indexes stored below are positions in places_; removing or
    // reordering places later would invalidate them.
    places_.reserve(places.size());
    for (GazetteerPlace &place : places) {
        if (isValidCoordinate(place.coordinate))
            places_.push_back(std::move(place));
    }

    QHash<QString, uint32_t> regionByKey;
    regionOfPlace_.reserve(places_.size());
    points_.reserve(places_.size());
    for (uint32_t index = 0; index < places_.size(); ++index) {
        const GazetteerPlace &place = places_[index];

        QStringList qualifiers;
        appendFolded(qualifiers, place.administrativeArea);
        for (const QString &alias : place.areaAliases)
            appendFolded(qualifiers, alias);
        appendFolded(qualifiers, place.country);
        for (const QString &alias : place.countryAliases)
            appendFolded(qualifiers, alias);
        // Places with the same qualifiers share one Region. The line feed is an unambiguous joint,
        // since folding turns white space into a plain space: "a b" and the pair "a", "b" give
        // different keys.
        const QString key = qualifiers.join(u'\n');
        auto region = regionByKey.constFind(key);
        if (region == regionByKey.constEnd()) {
            region = regionByKey.insert(key, static_cast<uint32_t>(regions_.size()));
            regions_.push_back(Region{std::move(qualifiers)});
        }
        // Exactly one entry per place, as with points_ below, so that both vectors stay parallel
        // to places_.
        regionOfPlace_.push_back(*region);

        QStringList names;
        appendFolded(names, place.name);
        for (const QString &alias : place.nameAliases)
            appendFolded(names, alias);
        for (const QString &name : names)
            placesByName_[name].push_back(index);

        points_.push_back(unitVector(place.coordinate));
    }
    // The stable sort leaves places of equal population in input order.
    for (auto &candidates : placesByName_) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [this](uint32_t a, uint32_t b) { return places_[a].population > places_[b].population; });
    }

    tree_.resize(places_.size());
    for (uint32_t index = 0; index < tree_.size(); ++index)
        tree_[index] = index;
    // Needs points_ complete, because the tree is ordered by their components.
    buildTree(0, tree_.size(), 0);
}

QString Gazetteer::foldForMatching(const QString &text)
{
    // The KD form splits an accented letter into its base letter and combining marks, which the
    // loop then discards: "São-Tomé" becomes "sao tome".
    const QList<uint> codePoints = text.normalized(QString::NormalizationForm_KD).toUcs4();
    QString folded;
    folded.reserve(codePoints.size());
    bool separatorPending = false;
    for (const uint codePoint : codePoints) {
        switch (QChar::category(codePoint)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Letter_Modifier:
            continue;
        default:
            break;
        }
        if (isApostrophe(codePoint))
            continue;
        // A separator is only remembered here and written before the next letter or digit, so runs
        // shrink to one space and none appears at the start or the end.
        if (!QChar::isLetterOrNumber(codePoint)) {
            separatorPending = true;
            continue;
        }
        if (separatorPending && !folded.isEmpty())
            folded.append(u' ');
        separatorPending = false;
        const char32_t lower = QChar::toLower(codePoint);
        if (const char16_t *plain = plainSpelling(lower))
            folded.append(QStringView(plain));
        else
            folded.append(QStringView(QChar::fromUcs4(lower)));
    }
    return folded;
}

bool Gazetteer::isValidCoordinate(Coordinate c)
{
    // The finiteness tests reject NaN and infinity before the range checks.
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::abs(c.latitude) <= 90.0 &&
           std::abs(c.longitude) <= 180.0;
}

double Gazetteer::distanceKilometres(Coordinate a, Coordinate b)
{
    const double dLat = radians(b.latitude - a.latitude);
    const double dLon = radians(b.longitude - a.longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(radians(a.latitude)) *
                                                                   std::cos(radians(b.latitude)) * std::sin(dLon / 2) *
                                                                   std::sin(dLon / 2);
    // Haversine formula. Rounding can lift the root slightly above 1 for opposite points, where
    // asin would return NaN; the minimum prevents that.
    return 2 * earthRadiusKilometres * std::asin(std::min(1.0, std::sqrt(h)));
}

std::optional<size_t> Gazetteer::find(const QString &text) const
{
    const QStringList pieces = text.split(u',');
    // Counts the pieces before empty ones are dropped, and so bounds the work of trying the splits
    // below.
    if (static_cast<size_t>(pieces.size()) > maximumParts)
        return std::nullopt;
    std::vector<QString> parts;
    QStringList rawParts;
    // parts and rawParts grow together, so the same index means the same piece in folded and in
    // written form. In "Aachen, , Deutschland" the blank middle piece vanishes from both.
    for (const QString &piece : pieces) {
        QString folded = foldForMatching(piece);
        if (!folded.isEmpty()) {
            parts.push_back(std::move(folded));
            rawParts.append(piece.trimmed());
        }
    }

    // A name as written (ignoring case) beats one that matches only after folding ("Tända" is not
    // "Tānda" when both exist); among equal matches the most populous place wins.
    const auto closeness = [this](uint32_t index, const QString &written) {
        const GazetteerPlace &place = places_[index];
        if (place.name.compare(written, Qt::CaseInsensitive) == 0)
            return 1;
        for (const QString &alias : place.nameAliases) {
            if (alias.compare(written, Qt::CaseInsensitive) == 0)
                return 1;
        }
        return 0;
    };

    // The name may itself contain commas ("Stolberg, Rheinland"): try every split into name and
    // qualifiers.
    std::optional<size_t> best;
    // Closeness is 0 or 1, so the first candidate never equals -1 and the population test below
    // does not read an empty best.
    int bestCloseness = -1;
    QString name;
    // The name grows by one part per round: "stolberg", then "stolberg rheinland". Folding a
    // stored "Stolberg, Rheinland" gives the same single space, so the second lookup can hit it.
    for (size_t nameParts = 1; nameParts <= parts.size(); ++nameParts) {
        if (nameParts > 1)
            name.append(u' ');
        name.append(parts[nameParts - 1]);
        const auto candidates = placesByName_.constFind(name);
        if (candidates == placesByName_.constEnd())
            continue;
        const QString written = rawParts.first(static_cast<qsizetype>(nameParts)).join(QStringLiteral(", "));
        for (const uint32_t candidate : *candidates) {
            const int match = closeness(candidate, written);
            // The cheap comparisons run before the qualifier check. A folded-only match cannot
            // replace a match as written, however populous it is, and on a full tie the earlier
            // find stays.
            if (match < bestCloseness ||
                (match == bestCloseness && places_[candidate].population <= places_[*best].population))
                continue;
            if (qualifiersMatch(regions_[regionOfPlace_[candidate]], parts, nameParts)) {
                best = candidate;
                bestCloseness = match;
            }
        }
    }
    return best;
}

// With no parts after the name, first equals parts.size() and the result is true, so a bare name
// matches in any region. Area and country may come in either order.
bool Gazetteer::qualifiersMatch(const Region &region, const std::vector<QString> &parts, size_t first) const
{
    // Each qualifier may itself span several parts ("Washington, D.C."): reachable[i] says that
    // parts [first, i) are consumed by whole area or country names.
    std::vector<bool> reachable(parts.size() + 1, false);
    reachable[first] = true;
    for (size_t begin = first; begin < parts.size(); ++begin) {
        if (!reachable[begin])
            continue;
        QString span;
        for (size_t end = begin; end < parts.size(); ++end) {
            if (end > begin)
                span.append(u' ');
            span.append(parts[end]);
            // With the parts "washington" and "d c" after the name, the span "washington d c"
            // marks the end as reached even if neither piece is a qualifier alone.
            if (region.qualifiers.contains(span))
                reachable[end + 1] = true;
        }
    }
    return reachable[parts.size()];
}

std::optional<size_t> Gazetteer::nearest(Coordinate coordinate, double maxKilometres) const
{
    // Written as a negated comparison so that a NaN limit is refused along with negative ones.
    if (!isValidCoordinate(coordinate) || !(maxKilometres >= 0) || tree_.empty())
        return std::nullopt;
    // Chord length on the unit sphere of the largest allowed great-circle distance.
    const double angle = std::min(maxKilometres / earthRadiusKilometres, std::numbers::pi);
    // For 100 km the angle is about 0.0157 and the squared chord about 0.000246. Without the cap
    // at π the sine would fall again for larger limits and shrink the search radius.
    const double chord = 2 * std::sin(angle / 2);
    double bestDistance = chord * chord;
    std::optional<size_t> best;
    searchTree(0, tree_.size(), 0, unitVector(coordinate), bestDistance, best);
    return best;
}

// The tree has no node objects: the middle of a range is its node and the two halves are its
// subtrees. Seven entries put the node at 3, with [0, 3) and [4, 7) below it. searchTree must
// derive middle and axis in the same way.
void Gazetteer::buildTree(size_t begin, size_t end, int depth)
{
    if (end - begin <= 1)
        return;
    const size_t middle = begin + (end - begin) / 2;
    const int axis = depth % 3;
    std::nth_element(tree_.begin() + static_cast<std::ptrdiff_t>(begin),
                     tree_.begin() + static_cast<std::ptrdiff_t>(middle),
                     tree_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](uint32_t a, uint32_t b) { return points_[a][axis] < points_[b][axis]; });
    buildTree(begin, middle, depth + 1);
    buildTree(middle + 1, end, depth + 1);
}

void Gazetteer::searchTree(size_t begin, size_t end, int depth, const Point &target, double &bestDistance,
                           std::optional<size_t> &best) const
{
    if (begin >= end)
        return;
    const size_t middle = begin + (end - begin) / 2;
    const uint32_t index = tree_[middle];
    const double distance = squaredDistance(points_[index], target);
    if (isCloser(index, distance, best, bestDistance)) {
        best = index;
        bestDistance = distance;
    }
    const int axis = depth % 3;
    const double offset = target[axis] - points_[index][axis];
    // The half on the target's side goes first, since an early close hit shrinks bestDistance and
    // lets more of the other half be skipped.
    if (offset < 0) {
        searchTree(begin, middle, depth + 1, target, bestDistance, best);
        // Points across the splitting plane are at least |offset| away. Equality must still
        // descend, because an equally near place with more inhabitants may lie there.
        if (offset * offset <= bestDistance)
            searchTree(middle + 1, end, depth + 1, target, bestDistance, best);
    } else {
        searchTree(middle + 1, end, depth + 1, target, bestDistance, best);
        if (offset * offset <= bestDistance)
            searchTree(begin, middle, depth + 1, target, bestDistance, best);
    }
}

// Ties go to the larger population and then to the lower index, so the result does not depend on
// the order of the tree walk. With no best yet, a place exactly at the distance limit is accepted.
bool Gazetteer::isCloser(size_t candidate, double distance, std::optional<size_t> best, double bestDistance) const
{
    if (distance != bestDistance)
        return distance < bestDistance;
    if (!best)
        return true;
    const uint32_t population = places_[candidate].population;
    const uint32_t bestPopulation = places_[*best].population;
    return population != bestPopulation ? population > bestPopulation : candidate < *best;
}

}  // namespace orvalis
