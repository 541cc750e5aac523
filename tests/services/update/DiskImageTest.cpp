// Extracting update archives: a good bundle comes out whole, every hostile archive is refused
// and leaves nothing behind, inside the cache folder or outside it.

#include "UpdateFixtures.hpp"

#include "services/update/CodeSignature.hpp"
#include "services/update/DiskImage.hpp"
#include "services/update/NativeUpdateError.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvalis;
using namespace orvalis::test;

namespace {

using Type = ArchiveEntry::Type;

// Builds small archives in a temporary folder and sends them through attachDiskImage and
// detachDiskImage. The fixture makes an empty cache folder, a test puts its archive there as
// image.dmg, and attaching unpacks it into a new folder beside the image. leftovers() then shows
// whether that folder is gone again, after a detach or after a refusal. One test follows a signed
// bundle through both compressions, while the others use handmade entry lists, a file cut in half
// and tight limits.
class DiskImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        cache_ = dir_.path() + "/cache";
        ASSERT_TRUE(QDir().mkpath(cache_));
    }
    // Entries of the cache folder besides the image itself.
    QStringList leftovers() const
    {
        // Hidden and System widen the listing to dot names, dangling links and special files,
        // which a plain entryList would skip and so report a dirty folder as empty.
        QStringList names =
            QDir(cache_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll("image.dmg");
        return names;
    }

    QTemporaryDir dir_;
    QString cache_;
};

TEST_F(DiskImageTest, ExtractsASignedBundleThatStillValidates)
{
    for (const ArchiveCompression compression : {ArchiveCompression::xz, ArchiveCompression::zstd}) {
        const QString source = makeBundle(dir_.path() + "/src", BundleContents{});
        // A read-only folder inside must come out and go away again.
        ::chmod(QFile::encodeName(source + "/Contents/lib").constData(), 0555);
        // A fresh key per round means the identifier compared below can only come from this
        // round's signature.
        const QByteArray key = generateSigningKey();
        signBundle(source, "com.dorvek.Orvalis", key);
        // The archive records lib as 0555. The source gets its write permission back right
        // afterwards, because an ordinary user cannot delete entries from a read-only folder and
        // the cleanup at the end of the round would fail.
        archiveFolder(source, cache_ + "/image.dmg", compression);
        ::chmod(QFile::encodeName(source + "/Contents/lib").constData(), 0755);

        const MountedImage mounted = attachDiskImage(cache_ + "/image.dmg");
        // The unpacked folder must be a direct child of the cache folder. The canonical path is
        // used for comparison because the temporary folder may itself be reached through a
        // symbolic link.
        EXPECT_EQ(QFileInfo(mounted.mountPath).absolutePath(), QFileInfo(cache_).canonicalFilePath());
        // Neither the group nor other users may read the folder while the image is attached.
        EXPECT_EQ(QFileInfo(mounted.mountPath).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        const QString app = mounted.mountPath + "/Orvalis AI.app";
        EXPECT_TRUE(QFileInfo(app + "/Contents/MacOS/orvalis").isExecutable());
        EXPECT_TRUE(QFileInfo(app + "/Contents/lib/libexample.so").isSymLink());
        EXPECT_EQ(signatureInfo(app).teamIdentifier, teamIdentifierForKey(key));
        detachDiskImage(mounted);
        // Detaching has to get rid of the read-only lib folder too, so a plain recursive delete
        // that stops at missing write permission would fail here.
        EXPECT_FALSE(QFileInfo::exists(mounted.mountPath));
        EXPECT_TRUE(leftovers().isEmpty());
        // The second compression builds its bundle at the same path, so the first one has to go.
        QDir(dir_.path() + "/src").removeRecursively();
    }
}

TEST_F(DiskImageTest, DropsOwnersAndMasksModes)
{
    // 06777 is set-user-ID and set-group-ID on top of full access for everybody. Extraction has to
    // clear 06000 and the write bits 0022, which leaves 0755; the folder goes from 0777 to 0755 in
    // the same way.
    writeArchive(cache_ + "/image.dmg",
                 {{"a", Type::directory, {}, {}, 0777, {}}, {"a/tool", Type::file, "x", {}, 06777, {}}});
    const MountedImage mounted = attachDiskImage(cache_ + "/image.dmg");
    // lstat looks at the entry itself and would not follow a link put in its place.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(mounted.mountPath + "/a/tool").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, ::getuid());
    ASSERT_EQ(::lstat(QFile::encodeName(mounted.mountPath + "/a").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    detachDiskImage(mounted);
}

TEST_F(DiskImageTest, RefusesHostileArchives)
{
    // Lies beside the cache folder, so leftovers() cannot see it and each case checks it
    // separately.
    const QString outside = dir_.path() + "/outside";
    struct Case {
        const char *name;
        std::vector<ArchiveEntry> entries;
        // Null when the error kind alone is checked and the wording is left open.
        const char *reason;
        ArchiveCompression compression = ArchiveCompression::xz;
    };
    // The archive is unpacked into a folder directly inside the cache folder, so the first ".."
    // reaches the cache, the second reaches dir_, and the link would point exactly at outside.
    const QString relativeOutside = "../../outside";
    // Links are judged by where they lead. In "link through a later link", lib/esc reads up/.. and
    // looks like lib, but up leads to the archive root and ".." then steps above it. The blamed
    // entry comes before the link that makes it escape, so judging entries once in archive order
    // is not enough. In "link chain", b leads to c and c to the root, so b/.. leaves as well. In
    // "duplicate", "./a" counts as "a".
    const std::vector<Case> cases = {
        {"traversal",
         {{"app/../../outside", Type::file, "x", {}, 0644, {}}},
         "entry name leaves the archive: app/../../outside"},
        {"absolute", {{outside, Type::file, "x", {}, 0644, {}}}, nullptr},
        {"symlink escape",
         {{"link", Type::symlink, {}, relativeOutside, 0777, {}}},
         "symbolic link leaves the archive: link"},
        {"absolute symlink", {{"link", Type::symlink, {}, "/etc", 0777, {}}}, "symbolic link leaves the archive: link"},
        // Spelled alone each of these stays inside; resolved through the others they leave.
        {"link through a link",
         {{"lib", Type::directory, {}, {}, 0755, {}},
          {"lib/up", Type::symlink, {}, "..", 0777, {}},
          {"lib/esc", Type::symlink, {}, "up/../../..", 0777, {}}},
         "symbolic link leaves the archive: lib/esc"},
        {"link through a later link",
         {{"lib", Type::directory, {}, {}, 0755, {}},
          {"lib/esc", Type::symlink, {}, "up/..", 0777, {}},
          {"lib/up", Type::symlink, {}, "..", 0777, {}}},
         "symbolic link leaves the archive: lib/esc"},
        {"link chain",
         {{"x", Type::directory, {}, {}, 0755, {}},
          {"x/a", Type::symlink, {}, "b/..", 0777, {}},
          {"x/b", Type::symlink, {}, "c", 0777, {}},
          {"x/c", Type::symlink, {}, "..", 0777, {}}},
         "symbolic link leaves the archive: x/a"},
        {"link loop",
         {{"a", Type::symlink, {}, "b", 0777, {}}, {"b", Type::symlink, {}, "a", 0777, {}}},
         "symbolic link leaves the archive: b"},
        {"write through a link",
         {{"d", Type::directory, {}, {}, 0755, {}},
          {"link", Type::symlink, {}, "d", 0777, {}},
          {"link/file", Type::file, "x", {}, 0644, {}}},
         nullptr},
        {"device node", {{"null", Type::characterDevice, {}, {}, 0666, {}}}, "unsupported entry type: null"},
        {"fifo", {{"pipe", Type::fifo, {}, {}, 0666, {}}}, "unsupported entry type: pipe"},
        {"hard link", {{"a", Type::file, "x", {}, 0644, {}}, {"b", Type::hardlink, {}, "a", 0644, {}}}, "hard link: b"},
        {"sparse 10 GB", {{"big", Type::file, "head", {}, 0644, int64_t(10) << 30}}, "the archive is too large"},
        {"duplicate",
         {{"a", Type::file, "x", {}, 0644, {}}, {"./a", Type::file, "y", {}, 0644, {}}},
         "duplicate entry: a"},
        {"uncompressed",
         {{"a", Type::file, "x", {}, 0644, {}}},
         "the archive is not compressed with xz or zstd",
         ArchiveCompression::none},
        {"empty", {}, "the archive is empty"},
    };
    for (const Case &c : cases) {
        writeArchive(cache_ + "/image.dmg", c.entries, c.compression);
        // A refused attach throws and returns nothing to detach, so it must clean up by itself. If
        // an archive is accepted after all, it is detached first so that its folder does not
        // disturb the next cases.
        try {
            const MountedImage mounted = attachDiskImage(cache_ + "/image.dmg");
            detachDiskImage(mounted);
            ADD_FAILURE() << "extracted: " << c.name;
        } catch (const NativeUpdateError &error) {
            EXPECT_EQ(error.kind(), NativeUpdateError::Kind::invalidDiskImage) << c.name;
            if (c.reason) {
                EXPECT_EQ(error.detail(), QString::fromUtf8(c.reason)) << c.name;
            }
        }
        EXPECT_FALSE(QFileInfo::exists(outside)) << c.name;
        EXPECT_TRUE(leftovers().isEmpty()) << c.name << ": " << leftovers().join(",").toStdString();
    }
}

TEST_F(DiskImageTest, RefusesTruncatedAndOversizedArchives)
{
    const QString source = makeBundle(dir_.path() + "/src", BundleContents{});
    // This file alone is far above the limit of 1000 bytes used further down.
    writeAll(source + "/Contents/lib/big", QByteArray(300000, 'z') + QByteArray::number(qHash(source)));
    archiveFolder(source, cache_ + "/image.dmg");
    const QByteArray whole = readAll(cache_ + "/image.dmg");
    // The first half still begins like a proper archive, so the damage shows only while reading.
    writeAll(cache_ + "/image.dmg", whole.left(whole.size() / 2));
    EXPECT_THROW(attachDiskImage(cache_ + "/image.dmg"), NativeUpdateError);
    EXPECT_TRUE(leftovers().isEmpty());

    writeAll(cache_ + "/image.dmg", whole);
    // Each call makes one limit too tight: first 3 entries with 1 GiB of room, then 1000 entries
    // with room for only 1000 bytes.
    EXPECT_THROW(attachDiskImage(cache_ + "/image.dmg", DiskImageLimits{3, int64_t(1) << 30}), NativeUpdateError);
    EXPECT_THROW(attachDiskImage(cache_ + "/image.dmg", DiskImageLimits{1000, 1000}), NativeUpdateError);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_THROW(attachDiskImage(cache_ + "/missing.dmg"), NativeUpdateError);
}

}  // namespace
