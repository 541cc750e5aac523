/*
 * Checks what an image record derives from its raw fields, such as title, tags, marks, coordinate,
 * shape and paths, and then its equality, hash and JSON form. Each test starts from the same small
 * record and sets just the fields it is about. The tables for title, video, coordinate and shape
 * build a new record per row, so no value carries over from one row to the next.
 */
#include "models/ImageRecord.hpp"
#include "models/JsonCoding.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvalis;

namespace {
// Everything except id and filename keeps the defaults of ImageRecord. The JSON tests rely on that
// to get the smallest object that still decodes.
ImageRecord record(const QString &filename = QStringLiteral("data/imported/2024/05/17/IMG_0042.HEIC"))
{
    ImageRecord r;
    r.id = 7;
    r.filename = filename;
    return r;
}
}  // namespace

TEST(ImageRecord, DisplayTitle)
{
    struct Case {
        std::optional<QString> title;
        QString filename;
        QString expected;
    };
    // A title of white space only falls back to the file name, while a title with text comes back
    // with its outer spaces untouched. Only the last suffix is cut, so a.b.jpg gives a.b.
    const Case cases[] = {
        {std::nullopt, "data/imported/2024/05/17/IMG_0042.HEIC", "IMG_0042"},
        {QString("   "), "data/imported/x/IMG_1.jpg", "IMG_1"},
        {QString("\n\t"), "a.b.jpg", "a.b"},
        {QString(" Berg "), "a.jpg", " Berg "},
        {std::nullopt, "noext", "noext"},
    };
    for (const auto &c : cases) {
        ImageRecord r = record(c.filename);
        r.title = c.title;
        EXPECT_EQ(r.displayTitle(), c.expected) << c.filename.toStdString();
    }
}

TEST(ImageRecord, VideoByExtension)
{
    // Only the last extension decides, without regard to case: clip.mov.jpg is no video although
    // .mov occurs in it.
    const std::pair<const char *, bool> cases[] = {
        {"clip.MOV", true}, {"a/b/clip.mkv", true}, {"clip.Mp4", true}, {"clip.mov.jpg", false},
        {"clip", false},    {"x.m4v", true},        {"x.avi", true},    {"x.heic", false},
    };
    for (auto [name, video] : cases)
        EXPECT_EQ(record(name).isVideo(), video) << name;
}

TEST(ImageRecord, TagList)
{
    ImageRecord r = record();
    EXPECT_TRUE(r.tagList().isEmpty());
    // A null string still makes the optional engaged, so this is a different case from the absent
    // tags above.
    r.tags = QString();
    EXPECT_TRUE(r.tagList().isEmpty());
    r.tags = QStringLiteral(", ,Berg");
    EXPECT_EQ(r.tagList(), QStringList{"Berg"});
    r.tags = QStringLiteral("Strand, Meer,, Urlaub ");
    EXPECT_EQ(r.tagList(), (QStringList{"Strand", "Meer", "Urlaub"}));
    // Entries are trimmed and empty ones dropped, but duplicates and case variants all stay, in
    // their order.
    r.tags = QStringLiteral("a, A, a");
    EXPECT_EQ(r.tagList(), (QStringList{"a", "A", "a"}));
}

TEST(ImageRecord, MarksFromRawValues)
{
    ImageRecord r = record();
    EXPECT_EQ(r.pick(), PickFlag::unflagged);
    // Numbers with no matching flag, such as 2 and -2, read as unflagged. The spelled-out
    // std::pair in the first element sets the type of the list, which the bare braces after it
    // could not do.
    for (auto [raw, expected] : {std::pair{1, PickFlag::pick},
                                 {-1, PickFlag::reject},
                                 {0, PickFlag::unflagged},
                                 {2, PickFlag::unflagged},
                                 {-2, PickFlag::unflagged}}) {
        r.pickFlag = raw;
        EXPECT_EQ(r.pick(), expected) << raw;
    }
    EXPECT_FALSE(r.colorLabelEnum());
    // Labels match in exact case, so a capitalised one gives no label instead of an error.
    r.colorLabel = QStringLiteral("Red");
    EXPECT_FALSE(r.colorLabelEnum());
    r.colorLabel = QStringLiteral("red");
    EXPECT_EQ(r.colorLabelEnum(), ColorLabel::red);
}

TEST(ImageRecord, Coordinate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> lat, lon;
        bool has;
    };
    // A zero in either field counts as no coordinate. The limits themselves are valid, as 90 and
    // -180 show, while values just beyond them and NaN are refused.
    const Case cases[] = {
        {0.0, 13.4, false},          {90.0, -180.0, true},        {90.0001, 10.0, false}, {52.5, 0.0, false},
        {52.5, std::nullopt, false}, {std::nullopt, 13.4, false}, {nan, 13.4, false},     {-45.0, 180.0001, false},
    };
    for (const auto &c : cases) {
        ImageRecord r = record();
        r.latitude = c.lat;
        r.longitude = c.lon;
        EXPECT_EQ(r.hasCoordinate(), c.has);
        EXPECT_EQ(r.coordinate().has_value(), c.has);
    }
    ImageRecord r = record();
    r.latitude = 52.5;
    r.longitude = 13.4;
    EXPECT_EQ(r.coordinate(), (Coordinate{52.5, 13.4}));
}

TEST(ImageRecord, Shape)
{
    struct Case {
        std::optional<int> w, h;
        double ratio;
        bool landscape;
    };
    // A missing or zero side gives the ratio 1.0 instead of a division by zero. Equal sides and
    // that fallback count as landscape, whereas 3000 by 4000 gives 0.75 and does not.
    const Case cases[] = {
        {4000, 3000, 4000.0 / 3000.0, true}, {3000, std::nullopt, 1.0, true}, {3000, 0, 1.0, true},
        {3000, 4000, 0.75, false},           {500, 500, 1.0, true},           {std::nullopt, 10, 1.0, true},
    };
    for (const auto &c : cases) {
        ImageRecord r = record();
        r.width = c.w;
        r.height = c.h;
        EXPECT_DOUBLE_EQ(r.aspectRatio(), c.ratio);
        EXPECT_EQ(r.isLandscape(), c.landscape);
    }
}

TEST(ImageRecord, Paths)
{
    const ImageRecord r = record();
    EXPECT_EQ(r.fileURL("/lib"), "/lib/data/imported/2024/05/17/IMG_0042.HEIC");
    // A trailing slash on the library path must not end up doubled in the result.
    EXPECT_EQ(r.fileURL("/lib/"), "/lib/data/imported/2024/05/17/IMG_0042.HEIC");
    // The thumbnail lies in the folder of its image: the prefix goes before the last path
    // component, and the extension stays.
    EXPECT_EQ(r.thumbnailURL("/lib"), "/lib/data/imported/2024/05/17/thumbnail_IMG_0042.HEIC");
}

TEST(ImageRecord, EqualityAndHashCoverEveryField)
{
    ImageRecord a = record();
    a.updatedAt = QStringLiteral("2024-01-01 10:00:00");
    ImageRecord b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.updatedAt = QStringLiteral("2024-01-01 10:00:01");
    EXPECT_NE(a, b);
    // Hashes of unequal values may collide in general. For this fixed pair they must differ, which
    // fails if updatedAt is left out of the hash.
    EXPECT_NE(qHash(a), qHash(b));
    b = a;
    // Altitude goes from absent to 0.0, which a comparison that reads absent as zero would miss.
    b.altitude = 0.0;
    EXPECT_NE(a, b) << "nil and 0 differ";
}

TEST(ImageRecord, EncodesOnlyPresentOptionals)
{
    const nlohmann::json minimal = record().toJson();
    // nlohmann::json keeps object keys sorted, so the collected names can be compared with a fixed
    // list.
    std::vector<std::string> keys;
    for (auto it = minimal.begin(); it != minimal.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"colored", "filename", "id", "isFavorite", "rating"}));

    ImageRecord full = record();
    full.width = 10;
    // The umlauts show that text survives the way through UTF-8 in both directions.
    full.tags = QStringLiteral("Äpfel, Berg");
    full.normalizedTags = QStringLiteral("äpfel, berg");
    full.latitude = 52.5;
    full.pickFlag = -1;
    full.colorLabel = QStringLiteral("gray");
    full.isFavorite = true;
    full.rating = 4;
    const nlohmann::json encoded = full.toJson();
    EXPECT_EQ(encoded["pickFlag"], -1);
    EXPECT_EQ(encoded["normalizedTags"], "äpfel, berg");
    EXPECT_EQ(ImageRecord::fromJson(encoded), full);
}

TEST(ImageRecord, DecodingErrors)
{
    const auto base = record().toJson();
    // These are the same five keys that the minimal record writes. For them null is refused just
    // like absence.
    for (const char *key : {"id", "filename", "colored", "rating", "isFavorite"}) {
        auto missing = base;
        missing.erase(key);
        EXPECT_THROW(ImageRecord::fromJson(missing), DecodingError) << key;
        auto null = base;
        null[key] = nullptr;
        EXPECT_THROW(ImageRecord::fromJson(null), DecodingError) << key;
    }
    auto wrongType = base;
    wrongType["width"] = "wide";
    EXPECT_THROW(ImageRecord::fromJson(wrongType), DecodingError);
    auto fraction = base;
    // The library's own conversion to int would quietly cut 2.5 to 2, so the decoder has to refuse
    // fractions itself.
    fraction["rating"] = 2.5;
    EXPECT_THROW(ImageRecord::fromJson(fraction), DecodingError);

    auto extra = base;
    extra["unknown"] = 1;
    // For an optional field null means absent, so the result equals the plain record.
    extra["title"] = nullptr;
    const ImageRecord decoded = ImageRecord::fromJson(extra);
    EXPECT_FALSE(decoded.title);
    EXPECT_EQ(decoded, record());
}
