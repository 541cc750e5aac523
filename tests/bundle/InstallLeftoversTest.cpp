// What a killed installation leaves: a bundle is put back where none stands, and the copies
// beside it go only once a valid bundle stands at the target.

#include "../services/update/UpdateFixtures.hpp"

#include "bundle/Archive.hpp"
#include "bundle/InstallLeftovers.hpp"
#include "bundle/PropertyList.hpp"
#include "bundle/Seal.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Builds sealed, unsealed and damaged app bundles in a temporary applications folder, runs the
// clean-up, and checks which version stands at the target and what is left beside it. Backups are
// named .orvalis-backup-*.app and staged copies .orvalis-update-*.app; the clean-up may restore
// from a backup and then removes both kinds. The cases share one fixture, so each empties the
// applications folder before its set-up. A second test covers the folder lock by itself.
std::string str(const QString &text) { return QFile::encodeName(text).toStdString(); }

class InstallLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        apps_ = dir_.path() + "/Applications";
        cache_ = dir_.path() + "/cache/1.1-110";
        QDir().mkpath(apps_);
        QDir().mkpath(cache_);
        key_ = bundle::generateSigningKey();
    }

    // A sealed bundle of version in the applications folder under name.
    QString app(const QString &name, const QString &version)
    {
        // Sealing comes last because it covers the finished contents; a file added later makes the
        // seal invalid, which breakSeal relies on.
        const QString path = makeBundle(apps_, BundleContents{.version = version}, name);
        bundle::sealBundle(str(path), "com.dorvek.Orvalis", key_);
        return path;
    }
    QString target() const { return apps_ + "/Orvalis AI.app"; }
    // "none" means that no Info.plist could be read, "?" that the version entry is not a string.
    // The seal plays no part, so a damaged bundle still reports its version.
    std::string targetVersion() const
    {
        const auto list = bundle::readInfoPlist(str(target()));
        return list ? list->at("CFBundleShortVersionString").value_or("?") : "none";
    }
    // Backups and staged copies start with a dot, so hidden entries are needed; sorting by name
    // lets the result compare with a fixed list.
    QStringList entries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
    QString apps_, cache_;
    std::string key_;
};

TEST_F(InstallLeftoversTest, RestoresWhereNeededAndRemovesOnlyBesideAValidBundle)
{
    const QString backupA = ".orvalis-backup-A.app", backupB = ".orvalis-backup-B.app";
    const QString staging = ".orvalis-update-A.app";
    // Adds a file the seal does not know. Info.plist stays untouched, so the version can still be
    // read afterwards.
    const auto breakSeal = [](const QString &bundle) { writeAll(bundle + "/Contents/lib/libevil.so", "x"); };
    struct Case {
        const char *name;
        std::function<void()> setUp;
        bundle::LeftoverOptions options;
        std::string version;  // at the target afterwards
        QStringList left;     // in the applications folder afterwards
    };
    const Case cases[] = {
        {"a valid target",
         [&] {
             app("Orvalis AI.app", "1.1");
             app(backupA, "1.0");
             makeBundle(apps_, BundleContents{}, staging);  // a copy cut short, never sealed
         },
         {},
         "1.1",
         {"Orvalis AI.app"}},
        {"killed between the two renames",
         [&] {
             // The old bundle is already moved aside and the new one not yet in place. The backup
             // 1.0 is put back, not the staged 1.1, although both are sealed.
             app(backupA, "1.0");
             app(staging, "1.1");
         },
         {},
         "1.0",
         {"Orvalis AI.app"}},
        {"the newest valid backup wins",
         [&] {
             // C has the highest version but a broken seal, so it is passed over. A beats B both
             // by version and by being made later.
             app(backupB, "0.9");
             app(backupA, "1.0");
             breakSeal(app(".orvalis-backup-C.app", "1.2"));
         },
         {},
         "1.0",
         {"Orvalis AI.app"}},
        {"a broken target and a backup",
         [&] {
             // The default options allow a restore over a target whose seal does not hold.
             breakSeal(app("Orvalis AI.app", "1.1"));
             app(backupA, "1.0");
         },
         {},
         "1.0",
         {"Orvalis AI.app"}},
        {"the same with two renames",
         [&] {
             // With the exchange declared unsupported, the swap has to reach the same result by
             // two renames.
             breakSeal(app("Orvalis AI.app", "1.1"));
             app(backupA, "1.0");
         },
         {.restoreOverInvalidTarget = true, .exchangeUnsupported = true},
         "1.0",
         {"Orvalis AI.app"}},
        {"a running broken target stays",
         [&] {
             // With the restore forbidden the broken 1.1 stays, and so does the backup, as no
             // valid bundle stands at the target.
             breakSeal(app("Orvalis AI.app", "1.1"));
             app(backupA, "1.0");
         },
         {.restoreOverInvalidTarget = false, .exchangeUnsupported = false},
         "1.1",
         {backupA, "Orvalis AI.app"}},
        {"nothing valid to restore", [&] { breakSeal(app(backupA, "1.0")); }, {}, "none", {backupA}},
        {"other names are not ours",
         [&] {
             // The first folder lacks the .app ending and the second the .orvalis- prefix, so
             // neither matches the names that are cleaned up.
             app("Orvalis AI.app", "1.1");
             QDir().mkpath(apps_ + "/.orvalis-update-A");
             QDir().mkpath(apps_ + "/.other.app");
         },
         {},
         "1.1",
         {".orvalis-update-A", ".other.app", "Orvalis AI.app"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(apps_).removeRecursively();
        QDir().mkpath(apps_);
        // A folder of mode 0555 does not let an ordinary user remove its entries, so the clean-up
        // has to restore write permission before it can delete this tree.
        QDir().mkpath(cache_ + "/.mount-abc123/Orvalis AI.app/Contents");
        ::chmod(QFile::encodeName(cache_ + "/.mount-abc123/Orvalis AI.app").constData(), 0555);
        writeAll(cache_ + "/Orvalis-1.1-110.dmg", "image");
        c.setUp();
        const bundle::LeftoverReport report = bundle::removeInstallLeftovers(str(target()), {str(cache_)}, c.options);
        EXPECT_EQ(targetVersion(), c.version);
        // The two cases left out end with no target or a broken one. The second is recognised by
        // its name, so renaming that case changes this condition too.
        if (c.version != "none" && std::string(c.name) != "a running broken target stays") {
            EXPECT_NO_THROW(bundle::verifySeal(str(target())));
        }
        EXPECT_EQ(entries(apps_), c.left);
        // The mount folder goes and the downloaded image stays.
        EXPECT_EQ(entries(cache_), QStringList{"Orvalis-1.1-110.dmg"});
        // The report must name something as kept exactly when a backup or staged bundle is still
        // in the folder, as with backupA when nothing valid can be restored.
        EXPECT_EQ(report.kept.empty(), c.left.filter(QRegularExpression("^\\.orvalis-.*\\.app$")).isEmpty());
    }
}

TEST_F(InstallLeftoversTest, TheFolderLockIsExclusiveAndLeavesNoFile)
{
    std::optional<bundle::FolderLock> held = bundle::FolderLock::acquire(str(apps_), false);
    ASSERT_TRUE(held);
    // The lock is refused even to the process that already holds it.
    EXPECT_FALSE(bundle::FolderLock::acquire(str(apps_), false));
    held.reset();
    // This lock is a temporary and is released at the end of the statement.
    EXPECT_TRUE(bundle::FolderLock::acquire(str(apps_), false));
    // A missing folder gives no lock and is not created.
    EXPECT_FALSE(bundle::FolderLock::acquire(str(dir_.path() + "/missing"), true));
    EXPECT_EQ(entries(apps_), QStringList{});
}

}  // namespace
