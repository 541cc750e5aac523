/*
 * Checks how ratings, pick flags, favourites, colour labels and trashing reach the images table.
 * The fixture stores four images, and the tests read whole columns back with plain SQL, ordered by
 * id, so entry n of a column belongs to ids[n]. One test uses a service that was never opened and
 * another makes updates fail through a trigger, because the operations differ in which errors they
 * report.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <functional>

namespace orvalis::test {
namespace {

using Kind = DatabaseError::Kind;

class Marks : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            ids.push_back(insert(makeImage(name)));
        // Timestamps count in whole seconds, so a fresh updated_at could look the same as the one
        // from the insert. A date far in the past makes a later write visible.
        db.execute("UPDATE images SET updated_at = '2000-01-01 00:00:00';");
    }
    QStringList column(const char *name) const
    {
        return rows(std::string("SELECT ") + name + " FROM images ORDER BY id;");
    }
    std::vector<int64_t> ids;
};

TEST_F(Marks, RatingAndPickFlagAreClamped)
{
    // Ratings are held to 0..5 and pick flags to -1..1, so a rating of 7 is stored as 5 and a flag
    // of -3 as -1.
    const std::vector<std::pair<int, QString>> ratings = {{7, "5"}, {-2, "0"}, {3, "3"}, {0, "0"}, {5, "5"}};
    for (const auto &[rating, stored] : ratings) {
        db.setImageRating(ids[0], rating);
        EXPECT_EQ(column("rating")[0], stored) << rating;
    }
    const std::vector<std::pair<int, QString>> picks = {{5, "1"}, {-3, "-1"}, {0, "0"}, {1, "1"}};
    for (const auto &[pick, stored] : picks) {
        db.setImagePickFlag(ids[1], pick);
        EXPECT_EQ(column("pick_flag")[1], stored) << pick;
    }
    db.batchSetRating({ids[2], ids[2], ids[3]}, 9);
    db.batchSetPickFlag({ids[2], ids[3]}, -8);
    EXPECT_EQ(column("rating").mid(2), (QStringList{"5", "5"}));
    EXPECT_EQ(column("pick_flag").mid(2), (QStringList{"-1", "-1"}));
}

TEST_F(Marks, MarksSetUpdatedAtAndTrashDoesNot)
{
    // ids[2] is restored without having been trashed, which must pass without an error. Only
    // ids[0] stays in the trash.
    db.trashImages({ids[0], ids[1]});
    db.restoreImage(ids[1]);
    db.restoreImages({ids[2]});
    EXPECT_EQ(db.countTrashedImages(), 1);
    EXPECT_EQ(column("trashed_at")[1], "∅");
    EXPECT_EQ(column("updated_at"), QStringList(4, "2000-01-01 00:00:00"));

    // Trashing an image again renews its time, so the planted date must be gone.
    db.execute("UPDATE images SET trashed_at = '2001-01-01 00:00:00' WHERE id = " + std::to_string(ids[0]) + ";");
    db.trashImage(ids[0]);
    EXPECT_NE(column("trashed_at")[0], "2001-01-01 00:00:00");

    db.setImageFavorite(ids[0], true);
    db.batchSetFavorite({ids[1], ids[2]}, true);
    db.setImageColorLabel(ids[3], "lila");
    EXPECT_EQ(column("is_favorite"), (QStringList{"1", "1", "1", "0"}));
    EXPECT_EQ(column("color_label")[3], "lila");
    EXPECT_EQ(column("updated_at").count("2000-01-01 00:00:00"), 0);

    db.batchSetFavorite({ids[1]}, false);
    db.batchSetColorLabel({ids[0], ids[3]}, "red");
    db.setImageColorLabel(ids[3], std::nullopt);
    EXPECT_EQ(column("is_favorite")[1], "0");
    EXPECT_EQ(column("color_label"), (QStringList{"red", "∅", "∅", "∅"}));
}

TEST(MarksClosed, EmptyListsNeverTouchTheDatabase)
{
    DatabaseService db;
    const std::vector<int64_t> none;
    db.trashImages(none);
    db.restoreImages(none);
    db.batchSetFavorite(none, true);
    db.batchSetRating(none, 3);
    db.batchSetPickFlag(none, 1);
    db.batchSetColorLabel(none, "red");
    // A colour label batch stays silent on a closed service even with an id in the list, while the
    // rating batch below throws.
    db.batchSetColorLabel({1}, "red");
    EXPECT_EQ(db.countTrashedImages(), 0);
    const std::vector<std::function<void()>> throwing = {
        [&] { db.trashImage(1); },
        [&] { db.restoreImage(1); },
        [&] { db.setImageFavorite(1, true); },
        [&] { db.setImageRating(1, 2); },
        [&] { db.setImagePickFlag(1, 1); },
        [&] { db.batchSetRating({1}, 2); },
        [&] { db.setImageColorLabel(1, "red"); },
        [&] { db.trashImages({1}); },
    };
    for (const auto &call : throwing)
        EXPECT_EQ(errorKindOf(call), Kind::connectionFailed);
}

TEST_F(Marks, FailingStatementsFollowEachOperationsRule)
{
    // The trigger aborts each UPDATE of images. The rating and trash calls report that; the two
    // colour label calls swallow it, so only the unchanged NULL shows the failure.
    db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON images BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    EXPECT_EQ(errorKindOf([&] { db.batchSetRating({ids[0]}, 3); }), Kind::executionFailed);
    EXPECT_EQ(errorKindOf([&] { db.trashImage(ids[0]); }), Kind::executionFailed);
    db.setImageColorLabel(ids[0], "red");
    db.batchSetColorLabel({ids[0]}, "red");
    EXPECT_EQ(column("color_label")[0], "∅");
}

}  // namespace
}  // namespace orvalis::test
