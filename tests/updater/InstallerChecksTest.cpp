// The installer's checks: its texts over the shared bundle code, its search for the
// application, its digests and its tool runner.

#include "../services/update/UpdateFixtures.hpp"

#include "services/update/CodeSignature.hpp"
#include "services/update/NativeUpdateError.hpp"
#include "services/update/UpdateService.hpp"
#include "updater/InstallerChecks.hpp"
#include "updater/InstallerError.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>
#include <sstream>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// The client's answer: "valid <identifier> <team>" or the error detail.
std::string clientSeal(const QString &bundle)
{
    // A missing identifier or team shows as "-", so an incomplete signature still gives a string
    // that can be compared.
    try {
        const CodeSignatureInfo info = orvalis::signatureInfo(bundle);
        return "valid " + str(info.identifier.value_or("-")) + " " + str(info.teamIdentifier.value_or("-"));
    } catch (const NativeUpdateError &error) {
        return str(error.detail());
    }
}

// The installer's answer in the same form as clientSeal(), so that the two can be compared as
// strings. It also expects each InstallerError to be of the kind invalidApplication.
std::string installerSeal(const QString &bundle)
{
    try {
        const updater::SignatureInfo info = updater::signatureInfo(str(bundle));
        return "valid " + info.identifier.value_or("-") + " " + info.teamIdentifier.value_or("-");
    } catch (const updater::InstallerError &error) {
        EXPECT_EQ(error.kind(), updater::InstallerError::Kind::invalidApplication);
        return error.text();
    }
}

class InstallerChecksTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QTemporaryDir dir_;
};

TEST_F(InstallerChecksTest, SealFailuresCarryTheInstallersTexts)
{
    const QByteArray key = generateSigningKey();
    const QString bundle = makeBundle(dir_.path() + "/signed", BundleContents{});
    signBundle(bundle, "com.dorvek.Orvalis", key);
    EXPECT_EQ(installerSeal(bundle), "valid com.dorvek.Orvalis " + str(teamIdentifierForKey(key)));
    // Added after signing, so the seal does not list it; the error must name it by its path within
    // the bundle.
    writeAll(bundle + "/Contents/lib/libevil.so", "x");
    EXPECT_EQ(installerSeal(bundle), "Code signature validation failed: file added: Contents/lib/libevil.so");
    EXPECT_EQ(clientSeal(bundle), installerSeal(bundle));
    // The two sides word only this one differently ("its code signature").
    EXPECT_EQ(installerSeal(dir_.path() + "/missing"), "Could not read code signature (2).");
}

TEST_F(InstallerChecksTest, MetadataNeedsThreeStrings)
{
    const QString bundle = makeBundle(dir_.path(), BundleContents{});
    const updater::ApplicationMetadata metadata = updater::applicationMetadata(str(bundle));
    EXPECT_EQ(metadata.bundleIdentifier, "com.dorvek.Orvalis");
    EXPECT_EQ(metadata.shortVersion, "1.0");
    EXPECT_EQ(metadata.build, "100");

    // Turns the build number from a string into an integer. The value 100 stays the same, so only
    // the type can cause the refusal.
    QByteArray plist = readAll(bundle + "/Contents/Info.plist");
    writeAll(bundle + "/Contents/Info.plist", plist.replace("<string>100</string>", "<integer>100</integer>"));
    try {
        updater::applicationMetadata(str(bundle));
        // Reached only if the call accepts the property list without throwing.
        ADD_FAILURE();
    } catch (const updater::InstallerError &error) {
        EXPECT_EQ(error.text(), "Info.plist has missing or invalid version metadata.");
    }
    QFile::remove(bundle + "/Contents/Info.plist");
    try {
        updater::applicationMetadata(str(bundle));
        ADD_FAILURE();
    } catch (const updater::InstallerError &error) {
        EXPECT_EQ(error.text(), "Could not read Info.plist: No such file or directory");
    }
}

TEST_F(InstallerChecksTest, ExtractsSealedBundlesAndRefusesLinksThatLeave)
{
    using Type = ArchiveEntry::Type;
    const QString cache = dir_.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(cache));
    // The second link leaves only through the first.
    writeArchive(cache + "/image.dmg", {{"lib", Type::directory, {}, {}, 0755, {}},
                                        {"lib/up", Type::symlink, {}, "..", 0777, {}},
                                        {"lib/esc", Type::symlink, {}, "up/..", 0777, {}}});
    // Taken as text, the target up/.. of lib/esc is just lib. Followed on disk, lib/up leads to
    // the archive's root and the next .. steps above it, so the check has to resolve earlier
    // links.
    try {
        updater::attachDiskImage(str(cache + "/image.dmg"));
        ADD_FAILURE() << "extracted";
    } catch (const updater::InstallerError &error) {
        EXPECT_EQ(error.kind(), updater::InstallerError::Kind::invalidDiskImage);
        EXPECT_EQ(error.text(), "symbolic link leaves the archive: lib/esc");
    }
    // A refused archive must leave nothing half extracted, hidden entries included: only the image
    // itself remains.
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"image.dmg"});

    const QString bundle = makeBundle(dir_.path() + "/src", BundleContents{});
    signBundle(bundle, "com.dorvek.Orvalis", generateSigningKey());
    // Replaces the refused image under the same name with a zstd-compressed archive of a signed
    // bundle.
    archiveFolder(bundle, cache + "/image.dmg", ArchiveCompression::zstd);
    const updater::MountedImage mounted = updater::attachDiskImage(str(cache + "/image.dmg"));
    const std::string app = updater::findApplication(mounted, "com.dorvek.Orvalis");
    EXPECT_EQ(app, mounted.mountPath + "/Orvalis AI.app");
    // Compares the extracted copy with the source bundle, so a file or mode lost in extraction
    // that breaks the seal would show here.
    EXPECT_EQ(installerSeal(QString::fromStdString(app)), clientSeal(bundle));
    updater::detachDiskImage(mounted);
    EXPECT_FALSE(updater::pathExists(mounted.mountPath));
}

TEST_F(InstallerChecksTest, FindsTheApplicationByIdentifier)
{
    const QString mount = dir_.path() + "/mount";
    // Has the expected folder name but another identifier, so a search by name alone would wrongly
    // find it.
    makeBundle(mount, BundleContents{.identifier = "com.dorvek.Other"});
    // Returns either the path or the error's message, so that found and not found are checked the
    // same way.
    auto find = [&] {
        try {
            return updater::findApplication({str(mount)}, "com.dorvek.Orvalis");
        } catch (const updater::InstallerError &error) {
            return std::string(error.what());
        }
    };
    const std::string none = "The update application is invalid: No matching Orvalis AI.app was found in the DMG.";
    EXPECT_EQ(find(), none);
    // Inside another bundle and inside a hidden folder: not searched.
    makeBundle(mount + "/Orvalis AI.app/Contents", BundleContents{}, "Nested.app");
    makeBundle(mount + "/.hidden", BundleContents{});
    EXPECT_EQ(find(), none);
    // Neither the name nor the upper-case extension may prevent a match, and the search must go
    // down more than one level.
    makeBundle(mount + "/sub/deeper", BundleContents{}, "Renamed.APP");
    EXPECT_EQ(find(), str(mount) + "/sub/deeper/Renamed.APP");
    // Two bundles now match. The one in sub must win over the one found before in sub/deeper.
    makeBundle(mount + "/sub", BundleContents{}, "First.app");
    EXPECT_EQ(find(), str(mount) + "/sub/First.app");
}

TEST_F(InstallerChecksTest, DigestsMatchTheApplications)
{
    // The digest expected below is the well-known SHA-256 of empty input.
    writeAll(dir_.path() + "/empty", {});
    EXPECT_EQ(updater::sha256(str(dir_.path() + "/empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 3 << 20 is 3,145,728 bytes; the four of "tail" make the length uneven, so reading in large
    // blocks ends with a short one.
    writeAll(dir_.path() + "/data", QByteArray(3 << 20, 'x') + "tail");
    EXPECT_EQ(updater::sha256(str(dir_.path() + "/data")), str(UpdateService::sha256(dir_.path() + "/data")));
    EXPECT_THROW(updater::sha256(str(dir_.path() + "/missing")), updater::PlatformError);
}

TEST_F(InstallerChecksTest, ToolsRunWithBothPipesDrained)
{
    // More than a pipe holds on both streams before the tool exits.
    const updater::ToolResult result =
        updater::run("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3"});
    // A nonzero exit is a result, not an exception. A runner that read standard output to its end
    // first would hang here: the shell keeps that pipe open while the second head blocks on a full
    // error pipe.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardOutput.size(), 300000u);
    EXPECT_EQ(result.standardError.size(), 300000u);
    // A tool that cannot be started throws instead, as there is no exit status to return.
    EXPECT_THROW(updater::run("/nonexistent/tool", {}), updater::PlatformError);

    // Output that is blank or not valid UTF-8 gives way to the fallback, so an error message is
    // never empty or garbled.
    EXPECT_EQ(updater::text(" \n\t ", "fallback"), "fallback");
    EXPECT_EQ(updater::text("", "fallback"), "fallback");
    EXPECT_EQ(updater::text("\xff\xfe", "fallback"), "fallback");
    // An overlong two-byte form of "/", which UTF-8 forbids although the bytes look like a lead
    // and a continuation byte.
    EXPECT_EQ(updater::text("\xc0\xaf", "fallback"), "fallback");
    // Surrounding white space goes, while valid characters beyond ASCII stay.
    EXPECT_EQ(updater::text("  cp: Größe\n", "fallback"), "cp: Größe");
}

}  // namespace

namespace {

// The installer runs while the bundle and its libraries are replaced: it needs only the C++
// runtime, the C library, OpenSSL and libarchive (and the sanitizers' runtimes in test builds).
TEST(InstallerProgram, LinksOnlySystemLibraries)
{
    // readelf -d prints the dynamic section, whose NEEDED entries name the libraries the program
    // itself links, not those that these load in turn.
    const updater::ToolResult result = updater::run("/usr/bin/readelf", {"-d", ORVALIS_UPDATER_PATH});
    ASSERT_EQ(result.status, 0);
    const std::set<std::string> allowed{"libstdc++.so.6", "libm.so.6",           "libgcc_s.so.1",    "libc.so.6",
                                        "libcrypto.so.3", "libssl.so.3",         "libarchive.so.13", "libasan.so.8",
                                        "libubsan.so.1",  "ld-linux-x86-64.so.2"};
    std::istringstream lines(result.standardOutput);
    std::string line;
    int needed = 0;
    while (std::getline(lines, line)) {
        const size_t open = line.find("Shared library: [");
        if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos)
            continue;
        // The searched text "Shared library: [" is 17 characters long. With open at 40 and the
        // closing bracket at 66, the name starts at 57 and has 66 - 40 - 17 = 9 characters, as in
        // libm.so.6.
        const std::string library = line.substr(open + 17, line.find(']', open) - open - 17);
        EXPECT_TRUE(allowed.count(library)) << library;
        ++needed;
    }
    // Without this the test would pass unnoticed if no line of the output matched the expected
    // form.
    EXPECT_GT(needed, 0);
}

}  // namespace
