// The installer's checks against the application's own: the same seals, property lists and
// archives give the same answers on both sides.

#include "../services/update/UpdateFixtures.hpp"

#include "services/update/ApplicationBundle.hpp"
#include "services/update/CodeSignature.hpp"
#include "services/update/DiskImage.hpp"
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

std::string str(const QString &text) { return text.toStdString(); }

// The client's answer: "valid <identifier> <team>" or the error detail.
std::string clientSeal(const QString &bundle)
{
    try {
        const CodeSignatureInfo info = orvalis::signatureInfo(bundle);
        return "valid " + str(info.identifier.value_or("-")) + " " + str(info.teamIdentifier.value_or("-"));
    } catch (const NativeUpdateError &error) {
        return str(error.detail());
    }
}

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
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QTemporaryDir dir_;
};

TEST_F(InstallerChecksTest, SealsReadTheSameOnBothSides)
{
    const QByteArray key = generateSigningKey();
    struct Case {
        const char *name;
        std::function<void(const QString &)> change;
    };
    const Case cases[] = {
        {"signed", [](const QString &) {}},
        {"ad hoc", [](const QString &b) { signBundle(b, "com.dorvek.Orvalis", std::nullopt); }},
        {"other identifier", [](const QString &b) { signBundle(b, "com.dorvek.Other", std::nullopt); }},
        {"unsigned", [](const QString &b) { QDir(b + "/Contents/_CodeSignature").removeRecursively(); }},
        {"changed file", [](const QString &b) { writeAll(b + "/Contents/MacOS/orvalis", "#!/bin/sh\n"); }},
        {"added file", [](const QString &b) { writeAll(b + "/Contents/lib/libevil.so", "x"); }},
        {"odd name added", [](const QString &b) { writeAll(b + "/Contents/a b%\xc3\xa9", "x"); }},
        {"missing file", [](const QString &b) { QFile::remove(b + "/Contents/lib/libexample.so.1"); }},
        {"mode", [](const QString &b) { ::chmod(QFile::encodeName(b + "/Contents/Info.plist").constData(), 0755); }},
        {"link target",
         [](const QString &b) {
             QFile::remove(b + "/Contents/lib/libexample.so");
             QFile::link("../MacOS/orvalis", b + "/Contents/lib/libexample.so");
         }},
        {"link leaving", [](const QString &b) { QFile::link("../../../x", b + "/Contents/lib/out.so"); }},
        {"fifo", [](const QString &b) { ::mkfifo(QFile::encodeName(b + "/Contents/pipe").constData(), 0600); }},
        {"manifest edited",
         [](const QString &b) {
             QByteArray m = readAll(b + "/" + codeResourcesPath);
             m.replace("com.dorvek.Orvalis", "com.dorvek.Other");
             writeAll(b + "/" + codeResourcesPath, m);
         }},
        {"manifest garbage", [](const QString &b) { writeAll(b + "/" + codeResourcesPath, "garbage\n"); }},
        {"signature garbage", [](const QString &b) { writeAll(b + "/" + codeSignaturePath, "x\n"); }},
        {"no bundle", [](const QString &b) { QDir(b).removeRecursively(); }},
    };
    int index = 0;
    for (const Case &c : cases) {
        const QString bundle = makeBundle(dir_.path() + QString("/case%1").arg(index++), BundleContents{});
        signBundle(bundle, "com.dorvek.Orvalis", key);
        c.change(bundle);
        const std::string client = clientSeal(bundle);
        if (std::string(c.name) == "signed") {
            EXPECT_EQ(client, "valid com.dorvek.Orvalis " + str(teamIdentifierForKey(key)));
        }
        // The two sides word only this one differently ("its code signature").
        if (std::string(c.name) == "no bundle") {
            EXPECT_EQ(installerSeal(bundle), "Could not read code signature (2).");
        } else {
            EXPECT_EQ(installerSeal(bundle), client) << c.name;
        }
    }
}

TEST_F(InstallerChecksTest, PropertyListsParseTheSameOnBothSides)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                             "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    const std::string lists[] = {
        head + "<plist version=\"1.0\"><dict><key>A</key><string>x &amp; y &lt;&#233;&#x263A;</string></dict></plist>",
        head + "<plist><dict>\n <key>A</key> <string/> <key>B</key><integer>2</integer>"
               "<key>C</key><dict><key>D</key><string>d</string></dict><key>E</key><true/>"
               "<key>F</key><array><string>f</string></array></dict></plist>\n",
        "<plist><!-- note --><dict><key>A</key><string><![CDATA[<raw>]]></string><key>A</key><string>2</string></dict></plist>",
        "<plist><dict/></plist>",
        "<plist><array/></plist>",
        "<plist><dict><key>A</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><dict><key>A</key><string>x</dict></plist>",
        "<plist><dict></dict><dict></dict></plist>",
        "<other><dict></dict></other>",
        "<plist><dict><key>A</key><string>&bogus;</string></dict></plist>",
        "<plist><dict>text<key>A</key><string>x</string></dict></plist>",
        "",
        "garbage",
    };
    for (const std::string &list : lists) {
        const auto client = parseInfoPlist(QByteArray::fromStdString(list));
        const auto installer = updater::parsePropertyList(list);
        ASSERT_EQ(installer.has_value(), client.has_value()) << list;
        if (!client)
            continue;
        std::map<std::string, std::optional<std::string>> expected;
        for (auto it = client->cbegin(); it != client->cend(); ++it)
            expected[str(it.key())] = it.value() ? std::optional(str(*it.value())) : std::nullopt;
        EXPECT_EQ(*installer, expected) << list;
    }
}

TEST_F(InstallerChecksTest, MetadataNeedsThreeStrings)
{
    const QString bundle = makeBundle(dir_.path(), BundleContents{});
    const updater::ApplicationMetadata metadata = updater::applicationMetadata(str(bundle));
    EXPECT_EQ(metadata.bundleIdentifier, "com.dorvek.Orvalis");
    EXPECT_EQ(metadata.shortVersion, "1.0");
    EXPECT_EQ(metadata.build, "100");

    QByteArray plist = readAll(bundle + "/Contents/Info.plist");
    writeAll(bundle + "/Contents/Info.plist", plist.replace("<string>100</string>", "<integer>100</integer>"));
    try {
        updater::applicationMetadata(str(bundle));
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

TEST_F(InstallerChecksTest, ArchivesAreRefusedAsTheApplicationRefusesThem)
{
    using Type = ArchiveEntry::Type;
    const QString cache = dir_.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(cache));
    const QString bundle = makeBundle(dir_.path() + "/src", BundleContents{});
    signBundle(bundle, "com.dorvek.Orvalis", generateSigningKey());
    struct Case {
        const char *name;
        std::vector<ArchiveEntry> entries;
        ArchiveCompression compression = ArchiveCompression::xz;
    };
    const Case cases[] = {
        {"absolute", {{"/etc/evil", Type::file, "x", {}, 0644, {}}}},
        {"dot dot", {{"a/../../evil", Type::file, "x", {}, 0644, {}}}},
        {"link out", {{"a", Type::symlink, {}, "../../x", 0777, {}}}},
        {"through link", {{"a", Type::symlink, {}, "b", 0777, {}}, {"a", Type::file, "x", {}, 0644, {}}}},
        {"hard link", {{"a", Type::file, "x", {}, 0644, {}}, {"b", Type::hardlink, {}, "a", 0644, {}}}},
        {"device", {{"dev", Type::characterDevice, {}, {}, 0644, {}}}},
        {"fifo", {{"pipe", Type::fifo, {}, {}, 0644, {}}}},
        {"uncompressed", {{"a", Type::file, "x", {}, 0644, {}}}, ArchiveCompression::none},
        {"empty", {}},
        {"too large", {{"big", Type::file, "x", {}, 0644, int64_t(5) << 30}}},
    };
    for (const Case &c : cases) {
        const QString image = cache + "/image.dmg";
        writeArchive(image, c.entries, c.compression);
        std::string client, installer;
        try {
            detachDiskImage(attachDiskImage(image));
            client = "extracted";
        } catch (const NativeUpdateError &error) {
            client = str(error.detail());
        }
        try {
            updater::detachDiskImage(updater::attachDiskImage(str(image)));
            installer = "extracted";
        } catch (const updater::InstallerError &error) {
            EXPECT_EQ(error.kind(), updater::InstallerError::Kind::invalidDiskImage);
            installer = error.text();
        }
        EXPECT_NE(installer, "extracted") << c.name;
        EXPECT_EQ(installer, client) << c.name;
        EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"image.dmg"})
            << c.name;
    }

    archiveFolder(bundle, cache + "/image.dmg", ArchiveCompression::zstd);
    const updater::MountedImage mounted = updater::attachDiskImage(str(cache + "/image.dmg"));
    const std::string app = updater::findApplication(mounted, "com.dorvek.Orvalis");
    EXPECT_EQ(app, mounted.mountPath + "/Orvalis AI.app");
    EXPECT_EQ(installerSeal(QString::fromStdString(app)), clientSeal(bundle));
    updater::detachDiskImage(mounted);
    EXPECT_FALSE(updater::pathExists(mounted.mountPath));
}

TEST_F(InstallerChecksTest, FindsTheApplicationByIdentifier)
{
    const QString mount = dir_.path() + "/mount";
    makeBundle(mount, BundleContents{.identifier = "com.dorvek.Other"});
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
    makeBundle(mount + "/sub/deeper", BundleContents{}, "Renamed.APP");
    EXPECT_EQ(find(), str(mount) + "/sub/deeper/Renamed.APP");
    makeBundle(mount + "/sub", BundleContents{}, "First.app");
    EXPECT_EQ(find(), str(mount) + "/sub/First.app");
}

TEST_F(InstallerChecksTest, DigestsMatchTheApplications)
{
    writeAll(dir_.path() + "/empty", {});
    EXPECT_EQ(updater::sha256(str(dir_.path() + "/empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    writeAll(dir_.path() + "/data", QByteArray(3 << 20, 'x') + "tail");
    EXPECT_EQ(updater::sha256(str(dir_.path() + "/data")), str(UpdateService::sha256(dir_.path() + "/data")));
    EXPECT_THROW(updater::sha256(str(dir_.path() + "/missing")), updater::PlatformError);
}

TEST_F(InstallerChecksTest, ToolsRunWithBothPipesDrained)
{
    // More than a pipe holds on both streams before the tool exits.
    const updater::ToolResult result =
        updater::run("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardOutput.size(), 300000u);
    EXPECT_EQ(result.standardError.size(), 300000u);
    EXPECT_THROW(updater::run("/nonexistent/tool", {}), updater::PlatformError);

    EXPECT_EQ(updater::text(" \n\t ", "fallback"), "fallback");
    EXPECT_EQ(updater::text("", "fallback"), "fallback");
    EXPECT_EQ(updater::text("\xff\xfe", "fallback"), "fallback");
    EXPECT_EQ(updater::text("\xc0\xaf", "fallback"), "fallback");
    EXPECT_EQ(updater::text("  cp: Größe\n", "fallback"), "cp: Größe");
}

}  // namespace

namespace {

// The installer runs while the bundle and its libraries are replaced: it needs only the C++
// runtime, the C library, OpenSSL and libarchive (and the sanitizers' runtimes in test builds).
TEST(InstallerProgram, LinksOnlySystemLibraries)
{
    const updater::ToolResult result = updater::run("/usr/bin/readelf", {"-d", ORVALIS_UPDATER_PATH});
    ASSERT_EQ(result.status, 0);
    const std::set<std::string> allowed{"libstdc++.so.6", "libm.so.6",     "libgcc_s.so.1",  "libc.so.6",
                                        "libcrypto.so.3", "libssl.so.3",   "libarchive.so.13", "libasan.so.8",
                                        "libubsan.so.1",  "ld-linux-x86-64.so.2"};
    std::istringstream lines(result.standardOutput);
    std::string line;
    int needed = 0;
    while (std::getline(lines, line)) {
        const size_t open = line.find("Shared library: [");
        if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos)
            continue;
        const std::string library = line.substr(open + 17, line.find(']', open) - open - 17);
        EXPECT_TRUE(allowed.count(library)) << library;
        ++needed;
    }
    EXPECT_GT(needed, 0);
}

}  // namespace
