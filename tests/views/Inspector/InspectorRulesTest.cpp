// The inspector's pure rules: coordinate texts, the record made of the edit texts, the tag edits
// and the flow layout's wrap rule.

#include "views/Inspector/FlowLayout.hpp"
#include "views/Inspector/InspectorRules.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace orvalis::test {
namespace {

// Plain functions are called with records and texts built in memory, without a library or a
// database, and their results are compared with expected values, often in tables whose loops name
// the failing row. In the inspector tests a stored record is turned into edit texts by
// loadedEdits, the texts are changed, and applyingEdits puts them back onto the record; comparing
// whole records also shows that nothing else moved. The layout tests check size and positions for
// the same children, so the two functions have to agree on where lines break.
TEST(InspectorRules, CoordinateTextsReadWholeFiniteNumbersInAnyLocale)
{
    QLocale::setDefault(QLocale(QLocale::German));
    // Qt's conversions can follow the QLocale default and the C library's follow LC_NUMERIC, so
    // both are switched. Where this locale is not installed, setlocale changes nothing and only
    // the Qt half is German.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // An empty value means the text is refused. One comma may serve as the decimal sign, but a
    // text with both comma and point is refused, as are surrounding blanks and 1e400, which
    // overflows a double. 91 is read here because the range is checked only for pairs.
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"48,1", 48.1}, {"48.1", 48.1}, {"-0.5", -0.5}, {"+5", 5.0},       {"1e2", 100.0},  {".5", 0.5},
        {"91", 91.0},   {" 11.5 ", {}}, {"11.5 ", {}},  {"abc", {}},       {"", {}},        {"1e400", {}},
        {"NaN", {}},    {"nan", {}},    {"inf", {}},    {"-infinity", {}}, {"1,000.5", {}}, {"1.000,5", {}},
        {"+-5", {}},    {"++5", {}},    {"0x10", {}},   {"52.5°", {}},     {"\u22125", {}}, {"5e", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsedCoordinate(QString::fromUtf8(c.text)), c.value) << c.text;

    // Six decimals and a point, even while the German locale is in force.
    EXPECT_EQ(formattedCoordinate(52.52), "52.520000");
    EXPECT_EQ(formattedCoordinate(-0.5), "-0.500000");
    EXPECT_EQ(formattedCoordinate(std::nullopt), "");
    // Both settings hold for the whole process, so they are set back before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    // Pairs: both numbers within ±90 and ±180.
    EXPECT_EQ(parsedCoordinatePair("90", "-180"), (Coordinate{90, -180}));
    EXPECT_EQ(parsedCoordinatePair("52,5", "13.4"), (Coordinate{52.5, 13.4}));
    // 91 reads as a number but lies beyond 90, and one bad half refuses the pair.
    EXPECT_EQ(parsedCoordinatePair("91", "13"), std::nullopt);
    EXPECT_EQ(parsedCoordinatePair("52", "-181"), std::nullopt);
    EXPECT_EQ(parsedCoordinatePair("52", ""), std::nullopt);
}

// Has a location but no locationName, so the tests can tell the fallback text from a name of its
// own. Fields without an edit text, such as altitude, rating and trashedAt, have to come through
// every edit unchanged.
ImageRecord berlinItem()
{
    ImageRecord r;
    r.id = 7;
    r.filename = "data/imported/2024/05/01/IMG_1.jpg";
    r.title = "Alt";
    r.caption = "Hund";
    r.location = "Berlin";
    r.latitude = 52.52;
    r.longitude = 13.405;
    r.altitude = 34;
    r.tags = "Meer, Urlaub";
    r.normalizedTags = "meer, urlaub";
    r.rating = 3;
    r.trashedAt = "2024-06-01 10:00:00";
    return r;
}

TEST(InspectorRules, ApplyingEditsFollowsTheFieldRules)
{
    const ImageRecord stored = berlinItem();
    const InspectorEdits loaded = loadedEdits(stored);
    // Taken from location, since locationName is empty. Applying this text unchanged must not
    // write it into locationName.
    EXPECT_EQ(loaded.locationName, "Berlin");
    EXPECT_EQ(loaded.latitude, "52.520000");
    EXPECT_EQ(loaded.longitude, "13.405000");
    EXPECT_EQ(applyingEdits(loaded, stored), stored);

    // Each row changes the loaded texts and, separately, a copy of the stored record; an empty
    // second function means the edit must leave the record as it was.
    const struct {
        const char *name;
        std::function<void(InspectorEdits &)> edit;
        std::function<void(ImageRecord &)> expected;
    } cases[] = {
        {"title kept with its blanks", [](auto &e) { e.title = "  Hallo \n"; },
         [](auto &r) { r.title = "  Hallo \n"; }},
        {"blank title cleared", [](auto &e) { e.title = " \t "; }, [](auto &r) { r.title.reset(); }},
        {"free-text date kept as typed", [](auto &e) { e.date = "Sommer 1998"; },
         [](auto &r) { r.date = "Sommer 1998"; }},
        {"very long caption", [](auto &e) { e.caption = QString(20000, 'x'); },
         [](auto &r) { r.caption = QString(20000, 'x'); }},
        {"place unchanged keeps no name", [](auto &) {}, [](auto &) {}},
        {"place renamed", [](auto &e) { e.locationName = "Köln"; }, [](auto &r) { r.locationName = "Köln"; }},
        {"place cleared stays without name", [](auto &e) { e.locationName = ""; }, [](auto &) {}},
        {"latitude with comma, longitude re-read", [](auto &e) { e.latitude = "52,5"; },
         [](auto &r) {
             r.latitude = 52.5;
             // The same as stored: the untouched text "13.405000" is read again and gives 13.405,
             // so the pair is complete.
             r.longitude = 13.405;
         }},
        {"latitude out of range keeps both", [](auto &e) { e.latitude = "91"; }, [](auto &) {}},
        {"longitude out of range keeps both", [](auto &e) { e.longitude = "-181"; }, [](auto &) {}},
        {"both cleared keeps both",
         [](auto &e) {
             // Emptied texts do not remove the coordinates; without a valid pair the stored ones
             // stay.
             e.latitude = "";
             e.longitude = "";
         },
         [](auto &) {}},
        {"NaN keeps both", [](auto &e) { e.latitude = "NaN"; }, [](auto &) {}},
    };
    for (const auto &c : cases) {
        InspectorEdits edits = loaded;
        c.edit(edits);
        ImageRecord expected = stored;
        c.expected(expected);
        EXPECT_EQ(applyingEdits(edits, stored), expected) << c.name;
    }

    // Blank stored texts count as edits when every field is applied.
    ImageRecord blank = stored;
    blank.title = "   ";
    ImageRecord cleared = stored;
    cleared.title.reset();
    EXPECT_EQ(applyingEdits(loadedEdits(blank), blank), cleared);

    // A latitude without a longitude stays as it is, changed or not.
    ImageRecord half = stored;
    half.longitude.reset();
    InspectorEdits halfEdits = loadedEdits(half);
    EXPECT_EQ(halfEdits.longitude, "");
    EXPECT_EQ(applyingEdits(halfEdits, half), half);
    // 10 is within range, but the longitude text is empty, so there is no pair and the latitude
    // stays 52.52.
    halfEdits.latitude = "10";
    EXPECT_EQ(applyingEdits(halfEdits, half), half);
}

TEST(InspectorRules, OnlyTheNamedFieldsAreApplied)
{
    const ImageRecord stored = berlinItem();
    InspectorEdits edits = loadedEdits(stored);
    edits.title = "Neu";
    edits.caption = "   ";
    edits.locationName = "Köln";
    edits.latitude = "1";
    // Compares the texts alone: the blank caption counts as changed, and longitude is absent
    // because its text is the same.
    EXPECT_EQ(changedFields(edits, loadedEdits(stored)), InspectorFields(InspectorField::title) |
                                                             InspectorField::caption | InspectorField::locationName |
                                                             InspectorField::latitude);

    ImageRecord expected = stored;
    expected.title = "Neu";
    // Four texts differ, but only the title is named, so the other three are left out.
    EXPECT_EQ(applyingEdits(edits, InspectorField::title, stored), expected);
    // Naming one coordinate applies the pair.
    expected.latitude = 1;
    // Only longitude is named and its text is unchanged, yet the latitude text "1" is stored with
    // it.
    EXPECT_EQ(applyingEdits(edits, InspectorFields(InspectorField::title) | InspectorField::longitude, stored),
              expected);
    EXPECT_EQ(applyingEdits(edits, {}, stored), stored);
}

TEST(InspectorRules, TagsAreAddedOnceUnderAnyCaseAndRemovedExactly)
{
    const ImageRecord stored = berlinItem();
    // No value means there is nothing to save: the tag is already there under another case, or the
    // text is blank.
    EXPECT_EQ(addingTag(stored, "urlaub"), std::nullopt);
    EXPECT_EQ(addingTag(stored, "  \n"), std::nullopt);

    const auto added = addingTag(stored, "  Strand ");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->tags, "Meer, Urlaub, Strand");
    EXPECT_EQ(added->normalizedTags, "meer, urlaub, strand");

    ImageRecord umlaut = stored;
    umlaut.tags = "Äpfel";
    umlaut.normalizedTags = "äpfel";
    // Case is ignored beyond ASCII too: ä matches Ä.
    EXPECT_EQ(addingTag(umlaut, "äPFEL"), std::nullopt);
    EXPECT_EQ(addingTag(umlaut, "ÖL")->normalizedTags, "äpfel, öl");
    // A comma makes pieces: each new one once, the known ones not again.
    EXPECT_EQ(addingTag(stored, "meer, Sonne,, sonne")->tags, "Meer, Urlaub, Sonne");
    EXPECT_EQ(addingTag(stored, "\"Zitat\"")->tags, "Meer, Urlaub, \"Zitat\"");

    // Removal is exact; a miss still rewrites the normalised text.
    ImageRecord messy = stored;
    messy.tags = "Meer ,Urlaub";
    messy.normalizedTags = "stale";
    // "urlaub" does not match "Urlaub", so no tag goes, but the list is still split, trimmed and
    // joined again with a comma and one blank.
    EXPECT_EQ(removingTag(messy, "urlaub").tags, "Meer, Urlaub");
    EXPECT_EQ(removingTag(messy, "urlaub").normalizedTags, "meer, urlaub");
    const ImageRecord none = removingTag(removingTag(stored, "Meer"), "Urlaub");
    // Removing the last tag leaves no value rather than an empty text.
    EXPECT_EQ(none.tags, std::nullopt);
    EXPECT_EQ(none.normalizedTags, std::nullopt);
}

TEST(InspectorRules, TextsOfTheRecord)
{
    ImageRecord r = berlinItem();
    EXPECT_EQ(savedStatusText(r), "Metadaten für \"Alt\" gespeichert");
    r.title = "  ";
    // A blank title falls back to the file name without folders and extension.
    EXPECT_EQ(savedStatusText(r), "Metadaten für \"IMG_1\" gespeichert");
    EXPECT_EQ(saveFailedStatusText("Datenbank nicht geöffnet."), "Fehler beim Speichern: Datenbank nicht geöffnet.");

    // A missing side counts as 0. Only a height greater than the width gives "Hochformat", so a
    // square and 800 × 0 are both "Querformat".
    const struct {
        std::optional<int> width, height;
        const char *dimensions, *orientation;
    } sizes[] = {
        {{}, {}, "0 × 0 px", "Querformat"},         {1000, 1000, "1000 × 1000 px", "Querformat"},
        {800, 1200, "800 × 1200 px", "Hochformat"}, {800, 0, "800 × 0 px", "Querformat"},
        {4000, {}, "4000 × 0 px", "Querformat"},
    };
    for (const auto &s : sizes) {
        r.width = s.width;
        r.height = s.height;
        EXPECT_EQ(dimensionsText(r), QString::fromUtf8(s.dimensions));
        EXPECT_EQ(orientationText(r), s.orientation) << s.dimensions;
    }

    // The limits themselves are valid, as -90 and -180 show, but a coordinate of exactly 0 counts
    // as no place.
    const struct {
        std::optional<double> latitude, longitude;
        bool valid;
    } places[] = {
        {52.5, 13.4, true}, {0, 13.4, false}, {52.5, 0, false}, {95, 13.4, false}, {52.5, {}, false}, {-90, -180, true},
    };
    for (const auto &p : places) {
        r.latitude = p.latitude;
        r.longitude = p.longitude;
        // The -1 only fills the failure message where a coordinate is missing.
        EXPECT_EQ(hasValidLocation(r), p.valid) << p.latitude.value_or(-1) << " " << p.longitude.value_or(-1);
    }
}

// Gives a braced list its vector type. Inside a macro such as EXPECT_EQ the call's parentheses
// also keep the list's commas from splitting the arguments.
std::vector<QSizeF> sizes(std::initializer_list<QSizeF> list) { return list; }

TEST(FlowLayoutRule, WrapsWhenTheRightEdgePassesTheWidth)
{
    // No children: the width and no height.
    EXPECT_EQ(flowLayoutSize({}, 100, 6), QSizeF(100, 0));
    EXPECT_TRUE(flowLayoutPositions({}, QRectF(0, 0, 100, 0), 6).empty());

    // The spacing is 6 both ways. In the first row 47 + 6 + 47 = 100 just fits; the third child
    // would start at 106, so it goes to y = 20 + 6 = 26 and the height is 46. In the second row
    // the first line is 30 high, so the next starts at 36. At width 0 the lines start at 0, 26 and
    // 26 + 10 + 6 = 42, ending at 47.
    const struct {
        const char *name;
        double width;
        std::vector<QSizeF> children;
        std::vector<QPointF> positions;
        // The width is the one given, even if a child is wider, except at the open width, where it
        // is that of the line: 312 + 50 = 362.
        QSizeF size;
    } cases[] = {
        {"equality fits", 100, sizes({{47, 20}, {47, 20}, {1, 20}}), {{0, 0}, {53, 0}, {0, 26}}, {100, 46}},
        {"lines as high as their tallest child",
         100,
         sizes({{40, 20}, {40, 30}, {40, 10}}),
         {{0, 0}, {46, 0}, {0, 36}},
         {100, 46}},
        {"a wide child stands alone", 100, sizes({{150, 20}, {10, 20}}), {{0, 0}, {0, 26}}, {100, 46}},
        {"a wide child after others starts a line", 100, sizes({{10, 20}, {150, 20}}), {{0, 0}, {0, 26}}, {100, 46}},
        {"width 0: a line each", 0, sizes({{10, 20}, {20, 10}, {5, 5}}), {{0, 0}, {0, 26}, {0, 42}}, {0, 47}},
        {"open width: one line, its width",
         kOpenFlowWidth,
         sizes({{100, 20}, {200, 35}, {50, 10}}),
         {{0, 0}, {106, 0}, {312, 0}},
         {362, 35}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(flowLayoutSize(c.children, c.width, 6), c.size) << c.name;
        // The bounds are 0 high in each row although the lines reach further down, so the height
        // does not limit the placement.
        EXPECT_EQ(flowLayoutPositions(c.children, QRectF(0, 0, c.width, 0), 6), c.positions) << c.name;
    }

    // Placement follows the bounds it is given, offset included.
    EXPECT_EQ(flowLayoutPositions(sizes({{47, 20}, {47, 20}, {1, 20}}), QRectF(10, 5, 100, 46), 6),
              (std::vector<QPointF>{{10, 5}, {63, 5}, {10, 31}}));
}

}  // namespace
}  // namespace orvalis::test
