// The order of a permanent deletion and what the next start makes of a plan left behind.

#include "app/trash/PermanentDeletion.hpp"

#include "testing/DatabaseTestSupport.hpp"
#include "testing/StateLibrary.hpp"

#include <QDir>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Drives permanent deletion and the recovery at the next start on a small library, and checks
// rows, files and the plan folder after each. A deletion writes a plan, removes the rows and then
// handles the files; the plan tells a later start which files may still need handling. The
// recovery tests imitate a kill by writing a plan by hand and deleting a row directly. Recovery
// finishes a name whose row is gone, leaves one whose row still exists, and keeps the plan when
// the database cannot answer.
class PermanentDeletionTest : public StateLibrary {
protected:
    QString planFolder() const { return lib.file(QLatin1String(permanentDeletion::kPlanFolderName)); }
    // Hidden files count, so a temporary plan is seen too. A missing folder and an empty one both
    // give an empty list; tests that need the folder gone check planFolder() itself.
    QStringList plansLeft() const { return QDir(planFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    // Two names x and y become {"files":["x","y"]}. The names are not escaped, so they must hold
    // no quote or backslash.
    void writePlan(const QStringList &names) const
    {
        QString json = QStringLiteral("{\"files\":[");
        for (qsizetype i = 0; i < names.size(); ++i)
            json += (i ? QStringLiteral(",\"") : QStringLiteral("\"")) + names[i] + QLatin1Char('"');
        writeFile(planFolder() + QStringLiteral("/0f0e.json"), (json + QStringLiteral("]}")).toUtf8());
    }
    // The sidecar is left out because not every test exports one.
    bool hasFiles(const ImageRecord &r) const
    {
        return QFileInfo::exists(mediaPath(r)) && QFileInfo::exists(thumbnailPath(r));
    }
    // Not the opposite of hasFiles: an item with its media but no thumbnail satisfies neither.
    bool hasNoFiles(const ImageRecord &r) const
    {
        return !QFileInfo::exists(mediaPath(r)) && !QFileInfo::exists(thumbnailPath(r)) &&
               !QFileInfo::exists(sidecarPath(r));
    }
};

}  // namespace

TEST_F(PermanentDeletionTest, RowsThenFilesAndNoPlanLeft)
{
    const ImageRecord a = add("a.jpg", true);
    const ImageRecord b = add("b.jpg", true);
    // Just a gets a sidecar, so the deletion is tried on an item with one and on an item without.
    XMPService::shared().exportXMP(a, mediaPath(a));
    permanentDeletion::deleteRowsAndFiles(*state.database(), lib.path(), {a.id, b.id}, {a, b}, true);
    EXPECT_FALSE(state.database()->fetchImage(a.id));
    EXPECT_FALSE(state.database()->fetchImage(b.id));
    EXPECT_TRUE(hasNoFiles(a));
    EXPECT_TRUE(hasNoFiles(b));
    // The media file is moved to this folder, not erased.
    EXPECT_TRUE(QFileInfo::exists(trashFilesFolder() + "/a.jpg"));
    EXPECT_FALSE(QFileInfo::exists(planFolder())) << "the plan and its folder go once the files are gone";
}

TEST_F(PermanentDeletionTest, FailedRowDeletionTouchesNoFileAndLeavesNoPlan)
{
    const ImageRecord a = add("a.jpg", true);
    // SQLite raises the error for any row deleted from images, so the deletion fails at its
    // database step, after the plan could have been written.
    runRaw(lib.file("orvalis.db"),
           "CREATE TRIGGER refuse BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'nein'); END;");
    EXPECT_THROW(permanentDeletion::deleteRowsAndFiles(*state.database(), lib.path(), {a.id}, {a}, true),
                 DatabaseError);
    EXPECT_TRUE(state.database()->fetchImage(a.id));
    EXPECT_TRUE(hasFiles(a));
    EXPECT_TRUE(plansLeft().isEmpty());
}

TEST_F(PermanentDeletionTest, AnUnwritablePlanDeletesNothing)
{
    const ImageRecord a = add("a.jpg", true);
    // With a plain file in the folder's place the plan cannot be stored, and the deletion must
    // stop before it reaches the rows.
    writeFile(planFolder(), "a file where the plan folder belongs");
    EXPECT_THROW(permanentDeletion::deleteRowsAndFiles(*state.database(), lib.path(), {a.id}, {a}, true),
                 std::runtime_error);
    EXPECT_TRUE(state.database()->fetchImage(a.id));
    EXPECT_TRUE(hasFiles(a));
    // Without files to move no plan is needed.
    permanentDeletion::deleteRowsAndFiles(*state.database(), lib.path(), {a.id}, {a}, false);
    EXPECT_FALSE(state.database()->fetchImage(a.id));
    EXPECT_TRUE(hasFiles(a)) << "files that are to stay stay";
}

TEST_F(PermanentDeletionTest, NextStartFinishesGoneRowsAndKeepsLiveOnes)
{
    // A kill after the rows' transaction: a's row is gone, b's row remains (it was not part of
    // the transaction that committed, or the kill came before it).
    const ImageRecord a = add("a.jpg", true);
    const ImageRecord b = add("b.jpg", true);
    XMPService::shared().exportXMP(a, mediaPath(a));
    // Row a is gone and its files are handled; b is live and kept; the third name leaves the
    // library; the fourth has neither row nor file. That makes one kept and three finished, since
    // a name with nothing to do counts as finished.
    writePlan({a.filename, b.filename, QStringLiteral("../outside.jpg"), QStringLiteral("data/imported/never.jpg")});
    // This is where "../outside.jpg" leads from the library folder, so a real file stands ready to
    // show any damage.
    const QString outside = QFileInfo(lib.path()).absolutePath() + "/outside.jpg";
    writeFile(outside, "not the library's");
    state.database()->deleteImage(a.id);

    const auto outcome = permanentDeletion::finishInterruptedDeletions(lib.path(), *state.database());
    EXPECT_EQ(outcome.kept, 1);
    EXPECT_EQ(outcome.finished, 3);
    EXPECT_TRUE(hasNoFiles(a));
    EXPECT_TRUE(QFileInfo::exists(trashFilesFolder() + "/a.jpg"));
    EXPECT_TRUE(hasFiles(b));
    EXPECT_TRUE(QFileInfo::exists(outside)) << "a name outside the library touches nothing";
    EXPECT_FALSE(QFileInfo::exists(planFolder()));
    // It lies beside the library, so it is removed here by hand.
    QFile::remove(outside);
}

TEST_F(PermanentDeletionTest, NextStartDropsWhatIsNoPlan)
{
    const ImageRecord a = add("a.jpg");
    // A damaged plan, a plan's temporary and a plan naming a live row: none touches a file.
    writeFile(planFolder() + "/1.json", "{\"files\": [1, 2");
    // The content is a complete plan, but the name is that of a temporary file.
    writeFile(planFolder() + "/.2.json.XyZ123", "{\"files\":[\"" + a.filename.toUtf8() + "\"]}");
    // Here "files" is a string, not a list.
    writeFile(planFolder() + "/3.json", "{\"files\":\"" + a.filename.toUtf8() + "\"}");
    permanentDeletion::finishInterruptedDeletions(lib.path(), *state.database());
    EXPECT_TRUE(hasFiles(a));
    // All three files must be gone, as the folder goes with them.
    EXPECT_FALSE(QFileInfo::exists(planFolder()));
}

TEST_F(PermanentDeletionTest, UncheckablePlanWaitsForTheNextStart)
{
    const ImageRecord a = add("a.jpg", true);
    writePlan({a.filename});
    state.database()->deleteImage(a.id);
    // Never opened, so it cannot say whether the row of a is gone. An unanswered question must not
    // be taken as a missing row, because that would remove the files of live items.
    DatabaseService closed;
    permanentDeletion::finishInterruptedDeletions(lib.path(), closed);
    EXPECT_TRUE(hasFiles(a));
    EXPECT_EQ(plansLeft().size(), 1);
    // The same plan is carried out once an open database confirms that the row is gone.
    permanentDeletion::finishInterruptedDeletions(lib.path(), *state.database());
    EXPECT_TRUE(hasNoFiles(a));
}
