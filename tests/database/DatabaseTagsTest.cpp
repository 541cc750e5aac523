/*
 * Drives the tag, description and value-list calls of the database and checks what they leave in
 * the images table. Rows go in through tagged(), which stores the tag text and a lower-cased copy,
 * and plain SQL reads both back, so the two columns are seen to stay in step. ageAll() first gives
 * rows an old time where a test must tell written rows from untouched ones.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <functional>

namespace orvalis::test {
namespace {

using Kind = DatabaseError::Kind;

class Tags : public DatabaseTest {
protected:
    // A null QString leaves the tag fields as makeImage() set them; blank text such as "   " is
    // not null and is stored as it stands.
    int64_t tagged(const QString &tags)
    {
        ImageRecord record = makeImage(QString("bild_%1.jpg").arg(++counter));
        if (!tags.isNull()) {
            record.tags = tags;
            record.normalizedTags = tags.toLower();
        }
        return insert(record);
    }
    // tags and normalized_tags of one row.
    QString tagsOf(int64_t id) const
    {
        // In SQL, joining NULL to text gives NULL, so the second SELECT adds a ∅ row just when
        // tags is NULL. That keeps NULL apart from the empty text, which reads back as " | ".
        return value("SELECT tags || ' | ' || normalized_tags FROM images WHERE id = " + std::to_string(id) +
                     " UNION ALL SELECT '∅' FROM images WHERE id = " + std::to_string(id) + " AND tags IS NULL;");
    }
    QString updatedAt(int64_t id) const
    {
        return value("SELECT updated_at FROM images WHERE id = " + std::to_string(id) + ";");
    }
    void ageAll() { db.execute("UPDATE images SET updated_at = '2000-01-01 00:00:00';"); }
    int counter = 0;
};

TEST_F(Tags, AllTagsCountExactTextIncludingTrash)
{
    tagged("Berg, See");
    tagged("berg,, Berg ,  ");
    const int64_t trashed = tagged("Berg");
    tagged("   ");
    db.trashImage(trashed);
    const std::vector<TagCount> counts = db.fetchAllTags();
    ASSERT_EQ(counts.size(), 3u);
    // Berg comes once from each of the first three rows, the trashed one included. The lower-case
    // berg and See have one each; empty and blank entries count for nothing.
    EXPECT_EQ(counts[0], (TagCount{"Berg", 3}));
    EXPECT_EQ(counts[1].count, 1);
    EXPECT_EQ(counts[2].count, 1);
}

TEST_F(Tags, AddingComparesIgnoringUnicodeCase)
{
    const int64_t none = tagged(QString());
    const int64_t upper = tagged("URLAUB");
    const int64_t apples = tagged("Äpfel");
    ageAll();
    // Entries are trimmed, blank ones dropped and repeats found by ignoring case, so the first two
    // are one tag, stored in its first spelling. A tag the row already has keeps the row's
    // spelling, as URLAUB does. Id 999, which no row has, is passed over.
    db.batchAddTags({"Urlaub", "  urlaub \n", "äpfel", " "}, {none, upper, apples, 999});
    EXPECT_EQ(tagsOf(none), "Urlaub, äpfel | urlaub, äpfel");
    EXPECT_EQ(tagsOf(upper), "URLAUB, äpfel | urlaub, äpfel");
    EXPECT_EQ(tagsOf(apples), "Äpfel, Urlaub | äpfel, urlaub");
    // Adding tags leaves updated_at alone, unlike a rename.
    EXPECT_EQ(updatedAt(none), "2000-01-01 00:00:00");

    // A comma inside one entry splits it into two tags.
    db.batchAddTags({"Meer, Strand"}, {none});
    EXPECT_EQ(db.fetchImage(none)->tagList(), (QStringList{"Urlaub", "äpfel", "Meer", "Strand"}));
    db.batchAddTags({"  "}, {none});
    db.batchAddTags({"Neu"}, {});
    // Urlaub, URLAUB, äpfel, Äpfel, Meer and Strand; Neu had no rows to go to.
    EXPECT_EQ(db.fetchAllTags().size(), 6u);  // counted by exact text
}

TEST_F(Tags, RemovingWritesTheRestOrTheEmptyText)
{
    const int64_t a = tagged("Äpfel, Birnen, ÄPFEL");
    const int64_t b = tagged("äpfel");
    const int64_t c = tagged("Birnen");
    db.batchRemoveTag(" äPFEL ", {a, b, c});
    EXPECT_EQ(tagsOf(a), "Birnen | birnen");
    // Removing the last tag here leaves empty text, where deleteTag() leaves NULL.
    EXPECT_EQ(tagsOf(b), " | ");
    EXPECT_EQ(tagsOf(c), "Birnen | birnen");
}

TEST_F(Tags, RenameMergesAndReachesEveryLetterCase)
{
    const int64_t merge = tagged("Hund, Tier");
    const int64_t longer = tagged("Hunde");
    const int64_t umlaut = tagged("äpfel, Obst");
    const int64_t trashed = tagged("ÄPFEL");
    const int64_t percent = tagged("100%, 1000");
    db.trashImage(trashed);
    ageAll();

    db.renameTag("Katze", "katze");
    // The first row has Tier already, so the renamed entry is folded into it. Whole tags are
    // compared, which is why Hunde stays.
    db.renameTag(" hund ", "Tier");
    db.renameTag("Äpfel", "obst");
    // The percent sign has to be taken literally; as a LIKE wildcard it would reach 1000 too.
    db.renameTag("100%", "Hundert");
    db.renameTag("", "x");
    EXPECT_EQ(tagsOf(merge), "Tier | tier");
    EXPECT_EQ(tagsOf(longer), "Hunde | hunde");
    EXPECT_EQ(tagsOf(umlaut), "obst | obst");
    EXPECT_EQ(tagsOf(trashed), "obst | obst");
    EXPECT_EQ(tagsOf(percent), "Hundert, 1000 | hundert, 1000");
    EXPECT_NE(updatedAt(merge), "2000-01-01 00:00:00");
    EXPECT_EQ(updatedAt(longer), "2000-01-01 00:00:00");

    db.renameTag("Tier", "Hund, Katze");
    EXPECT_EQ(db.fetchImage(merge)->tagList(), (QStringList{"Hund", "Katze"}));
}

TEST_F(Tags, RenameToACaseVariantRewritesTheEntriesAndCountsTheItems)
{
    const int64_t upper = tagged("Strand, Meer");
    const int64_t both = tagged("strand, STRAND");
    const int64_t exact = tagged("strand");
    const int64_t other = tagged("Strandkorb");
    ageAll();
    // The result counts changed rows. The first two need rewriting, while the third already has
    // the new spelling, so it is neither counted nor given a new time.
    EXPECT_EQ(db.renameTag(" Strand ", "strand"), 2);
    EXPECT_EQ(tagsOf(upper), "strand, Meer | strand, meer");
    EXPECT_EQ(tagsOf(both), "strand | strand");
    EXPECT_EQ(tagsOf(exact), "strand | strand");
    EXPECT_EQ(tagsOf(other), "Strandkorb | strandkorb");
    EXPECT_EQ(updatedAt(exact), "2000-01-01 00:00:00");
    ASSERT_EQ(db.fetchAllTags().front(), (TagCount{"strand", 3}));

    EXPECT_EQ(db.renameTag("strand", "strand"), 0);
    EXPECT_EQ(db.renameTag("strand", "  "), 0);
    EXPECT_EQ(db.renameTag("Meer", "See"), 1);
    EXPECT_EQ(db.renameTag("Wüste", "Sand"), 0);
}

TEST_F(Tags, DeleteClearsTheLastTagToNull)
{
    const int64_t only = tagged("Ölgemälde");
    const int64_t rest = tagged("ÖLGEMÄLDE, Kunst");
    const int64_t underscore = tagged("a_b, axb");
    const int64_t quoted = tagged("O'Neil, \"Zitat\"");
    db.deleteTag("\"ZITAT\"");
    db.deleteTag("ölgemälde");
    // An underscore is a wildcard in LIKE, so axb must survive this.
    db.deleteTag("a_b");
    db.deleteTag("  ");
    EXPECT_EQ(tagsOf(only), "∅");
    EXPECT_EQ(value("SELECT count(*) FROM images WHERE normalized_tags IS NULL;"), "1");
    EXPECT_EQ(tagsOf(rest), "Kunst | kunst");
    EXPECT_EQ(tagsOf(underscore), "axb | axb");
    EXPECT_EQ(tagsOf(quoted), "O'Neil | o'neil");
}

TEST_F(Tags, FailedRenameOrDeleteRollsBackAndThrows)
{
    const int64_t first = tagged("Alt");
    const int64_t second = tagged("alt, Neu");
    // The trigger refuses only the second row, so a change already made to the first must be
    // undone. The text given to RAISE comes back as the error's message.
    db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON images WHEN old.id = " + std::to_string(second) +
               " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    for (const auto &call :
         std::vector<std::function<void()>>{[&] { db.renameTag("Alt", "Neu"); }, [&] { db.deleteTag("ALT"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError &error) {
            EXPECT_EQ(error.kind(), Kind::executionFailed);
            EXPECT_EQ(error.message(), "gesperrt");
        }
        EXPECT_EQ(tagsOf(first), "Alt | alt");
    }
}

TEST_F(Tags, DescriptionsAreReplacedOrAppended)
{
    const int64_t a = insert([] {
        ImageRecord r = makeImage("a.jpg");
        r.description = "A  ";
        return r;
    }());
    const int64_t b = insert(makeImage("b.jpg"));
    const auto description = [&](int64_t id) {
        return value("SELECT coalesce(description, '∅') FROM images WHERE id = " + std::to_string(id) + ";");
    };
    db.batchUpdateDescription(" \n ", true, {a, b});
    EXPECT_EQ(description(a), "A  ");
    // Both sides are trimmed at the joint before a line break is put between them. A row without a
    // description gets the new text alone.
    db.batchUpdateDescription(" B\n", true, {a, b, 999});
    EXPECT_EQ(description(a), "A\nB");
    EXPECT_EQ(description(b), "B");
    db.batchUpdateDescription("  ", false, {a, b});
    EXPECT_EQ(description(a), "∅");
    EXPECT_EQ(description(b), "∅");
}

TEST_F(Tags, ValueListsAreDistinctSortedAndUntrimmed)
{
    const std::vector<std::pair<const char *, const char *>> people = {{"Zoe", "Berlin"},
                                                                       {"anna", " Köln"},
                                                                       {"Zoe", "Berlin"},
                                                                       {" ", ""}};
    for (const auto &[photographer, location] : people) {
        ImageRecord r = makeImage(QString("p%1.jpg").arg(++counter));
        r.photographer = photographer;
        r.location = location;
        insert(r);
    }
    insert(makeImage("leer.jpg"));
    // The order goes by character code, so Z comes before a, and the space kept in front of Köln
    // puts it ahead of Berlin. Blank values are left out.
    EXPECT_EQ(db.fetchAllPhotographers(), (QStringList{"Zoe", "anna"}));
    EXPECT_EQ(db.fetchAllLocations(), (QStringList{" Köln", "Berlin"}));
}

TEST(TagsClosed, WritersThrowAndReadersAreEmpty)
{
    DatabaseService db;
    EXPECT_TRUE(db.fetchAllTags().empty());
    EXPECT_TRUE(db.fetchAllPhotographers().isEmpty());
    EXPECT_TRUE(db.fetchAllLocations().isEmpty());
    // The connection is checked before the arguments: even an empty id list throws here, though an
    // open database accepts it.
    const std::vector<std::function<void()>> throwing = {
        [&] { db.batchAddTags({"a"}, {}); },
        [&] { db.batchRemoveTag("a", {}); },
        [&] { db.renameTag("a", "b"); },
        [&] { db.deleteTag("a"); },
        [&] { db.batchUpdateDescription("a", false, {}); },
    };
    for (const auto &call : throwing)
        EXPECT_EQ(errorKindOf(call), Kind::connectionFailed);
}

}  // namespace
}  // namespace orvalis::test
