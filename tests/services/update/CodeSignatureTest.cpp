// Sealing and checking bundles, and every way a seal can be broken.

#include "UpdateFixtures.hpp"

#include "services/update/CodeSignature.hpp"
#include "services/update/NativeUpdateError.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Gives each test its own folder, a new key and one bundle sealed with that key. The destructive
// cases work on further copies, so bundle_ stays a valid seal to compare with.
class CodeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a folder.
        ASSERT_TRUE(dir_.isValid());
        key_ = generateSigningKey();
        bundle_ = makeBundle(dir_.path(), BundleContents{});
        signBundle(bundle_, "com.dorvek.Orvalis", key_);
    }

    // The validation failure's detail, or "valid".
    QString check(const QString &bundle)
    {
        // Only NativeUpdateError becomes text; any other exception escapes and fails the test. The
        // kind is checked in the handler, so every refusal that passes through here is held to
        // invalidApplication.
        try {
            signatureInfo(bundle);
            return "valid";
        } catch (const NativeUpdateError &error) {
            EXPECT_EQ(error.kind(), NativeUpdateError::Kind::invalidApplication);
            return error.detail();
        }
    }

    // Removes the folder with all bundles in it when the fixture is destroyed.
    QTemporaryDir dir_;
    QByteArray key_;
    QString bundle_;
};

TEST_F(CodeSignatureTest, SignedBundleNamesIdentifierAndTeam)
{
    const CodeSignatureInfo info = signatureInfo(bundle_);
    EXPECT_EQ(info.identifier, "com.dorvek.Orvalis");
    // The identifier is optional and is dereferenced below, so its absence has to end the test
    // here.
    ASSERT_TRUE(info.teamIdentifier);
    EXPECT_EQ(info.teamIdentifier->size(), 64);
    EXPECT_EQ(*info.teamIdentifier, teamIdentifierForKey(key_));
    EXPECT_NE(*info.teamIdentifier, teamIdentifierForKey(generateSigningKey()));
    // Signing again gives the same manifest.
    const QByteArray manifest = readAll(bundle_ + "/" + codeResourcesPath);
    // The bundle already contains the seal from SetUp, so equal manifests also show that the files
    // of an earlier seal leave no trace in a new one.
    signBundle(bundle_, "com.dorvek.Orvalis", key_);
    EXPECT_EQ(readAll(bundle_ + "/" + codeResourcesPath), manifest);
}

TEST_F(CodeSignatureTest, AdHocSealHasNoTeam)
{
    // Without a key only the manifest is written. The signature file left by the seal from SetUp
    // must be gone afterwards, which the last check confirms.
    signBundle(bundle_, "com.dorvek.Orvalis", std::nullopt);
    const CodeSignatureInfo info = signatureInfo(bundle_);
    EXPECT_EQ(info.identifier, "com.dorvek.Orvalis");
    EXPECT_FALSE(info.teamIdentifier);
    EXPECT_FALSE(QFile::exists(bundle_ + "/" + codeSignaturePath));
}

TEST_F(CodeSignatureTest, RefusesEveryBrokenSeal)
{
    // damage receives the path of a freshly sealed bundle and alters it. A null detail means that
    // only the common prefix of the message is checked, not its exact wording.
    struct Case {
        const char *name;
        std::function<void(const QString &)> damage;
        const char *detail;
    };
    const Case cases[] = {
        {"unsigned", [](const QString &b) { QDir(b + "/Contents/_CodeSignature").removeRecursively(); },
         "Code signature validation failed: code object is not signed at all"},
        {"changed file", [](const QString &b) { writeAll(b + "/Contents/MacOS/orvalis", "#!/bin/sh\nrm -rf ~\n"); },
         "Code signature validation failed: file modified: Contents/MacOS/orvalis"},
        {"added file", [](const QString &b) { writeAll(b + "/Contents/lib/libevil.so", "x"); },
         "Code signature validation failed: file added: Contents/lib/libevil.so"},
        {"added in signature folder", [](const QString &b) { writeAll(b + "/Contents/_CodeSignature/extra", "x"); },
         "Code signature validation failed: file added: Contents/_CodeSignature/extra"},
        {"missing file", [](const QString &b) { QFile::remove(b + "/Contents/lib/libexample.so.1"); },
         "Code signature validation failed: file missing: Contents/lib/libexample.so.1"},
        {"mode", [](const QString &b) { ::chmod(QFile::encodeName(b + "/Contents/Info.plist").constData(), 0755); },
         "Code signature validation failed: mode changed: Contents/Info.plist"},
        {"link target",
         [](const QString &b) {
             // The old link is removed first because a link cannot be created over an existing
             // name. The new target exists and lies inside the bundle, so only the difference from
             // the sealed target can be reported.
             QFile::remove(b + "/Contents/lib/libexample.so");
             QFile::link("../MacOS/orvalis", b + "/Contents/lib/libexample.so");
         },
         "Code signature validation failed: link target changed: Contents/lib/libexample.so"},
        {"link leaving",
         [](const QString &b) {
             QFile::remove(b + "/Contents/lib/libexample.so");
             // Seen from Contents/lib, the three steps up lead to Contents, the bundle and then
             // the bundle's parent, which is one step too far.
             QFile::link("../../../outside", b + "/Contents/lib/libexample.so");
         },
         "Code signature validation failed: symbolic link leaves the bundle: Contents/lib/libexample.so"},
        {"link leaving through another link",
         [](const QString &b) {
             // Each spelled alone stays inside; resolved, "esc" is the bundle's parent.
             QFile::link("..", b + "/Contents/lib/up");
             // Read as plain text, up/../.. from Contents/lib ends in Contents. Followed on disk,
             // up is Contents itself, and two more steps up pass the bundle. A check of the
             // spelling alone would accept it.
             QFile::link("up/../..", b + "/Contents/lib/esc");
         },
         "Code signature validation failed: symbolic link leaves the bundle: Contents/lib/esc"},
        {"link loop",
         [](const QString &b) {
             // The two links point at each other, so neither resolves to a place inside the
             // bundle, and the result is reported like a link that leaves it.
             QFile::link("b", b + "/Contents/lib/a");
             QFile::link("a", b + "/Contents/lib/b");
         },
         "Code signature validation failed: symbolic link leaves the bundle: Contents/lib/a"},
        {"absolute link",
         [](const QString &b) { QFile::link("/usr/lib/x86_64-linux-gnu/libc.so.6", b + "/Contents/lib/libc.so"); },
         "Code signature validation failed: symbolic link leaves the bundle: Contents/lib/libc.so"},
        {"fifo", [](const QString &b) { ::mkfifo(QFile::encodeName(b + "/Contents/pipe").constData(), 0600); },
         "Code signature validation failed: unsupported file type: Contents/pipe"},
        {"manifest edited",
         [](const QString &b) {
             QByteArray m = readAll(b + "/" + codeResourcesPath);
             // The edited manifest is still well formed, so the failure has to come from the
             // signature over its bytes and not from parsing.
             m.replace("com.dorvek.Orvalis", "com.dorvek.Other");
             writeAll(b + "/" + codeResourcesPath, m);
         },
         "Code signature validation failed: invalid signature (code or signature have been modified)"},
        {"manifest garbage", [](const QString &b) { writeAll(b + "/" + codeResourcesPath, "garbage\n"); },
         "Code signature validation failed: the signature manifest is malformed"},
        {"signature garbage", [](const QString &b) { writeAll(b + "/" + codeSignaturePath, "x\n"); },
         "Code signature validation failed: the signature file is malformed"},
        {"manifest is a link",
         [](const QString &b) {
             // The manifest's bytes are unchanged and merely reached through a link, yet the seal
             // must not be accepted.
             QFile::rename(b + "/" + codeResourcesPath, b + "/Contents/real");
             QFile::link("../real", b + "/" + codeResourcesPath);
         },
         nullptr},
        {"resealed by another key",
         [](const QString &b) {
             // A valid signature of another team over altered content.
             writeAll(b + "/Contents/MacOS/orvalis", "evil");
             // Validity says only that content and seal belong together, not who sealed them. A
             // caller that cares about the origin has to compare teamIdentifier as well, as is
             // done after the loop.
             signBundle(b, "com.dorvek.Orvalis", generateSigningKey());
         },
         "valid"},
    };
    // Numbers the case folders and ends one past the last. The check after the loop uses index − 1
    // to find the resealed bundle, so that case must stay last in the table.
    int index = 0;
    for (const Case &c : cases) {
        // Each case gets its own bundle, so damage does not carry over from one case to the next.
        const QString copy = makeBundle(dir_.path() + QString("/case%1").arg(index++), BundleContents{});
        signBundle(copy, "com.dorvek.Orvalis", key_);
        // Shows that the copy was valid beforehand, so the later refusal is due to the damage
        // alone.
        ASSERT_EQ(check(copy), "valid") << c.name;
        c.damage(copy);
        const QString detail = check(copy);
        if (c.detail)
            EXPECT_EQ(detail, QString::fromUtf8(c.detail)) << c.name;
        else
            EXPECT_TRUE(detail.startsWith("Code signature validation failed: "))
                << c.name << ": " << detail.toStdString();
    }
    // The resealed copy is valid but names another team.
    const QString resealed = dir_.path() + QString("/case%1/Orvalis AI.app").arg(index - 1);
    // Both bundles were sealed under the same identifier, so the team is what tells them apart.
    EXPECT_NE(signatureInfo(resealed).teamIdentifier, signatureInfo(bundle_).teamIdentifier);
}

TEST_F(CodeSignatureTest, MissingBundleAndUnsealableBundle)
{
    // A bundle that does not exist gets a message of its own without the validation prefix, though
    // check still requires the same error kind.
    EXPECT_EQ(check(dir_.path() + "/nothing.app"), "Could not read its code signature (2).");
    const QString withSocket = makeBundle(dir_.path() + "/sock", BundleContents{});
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(withSocket + "/Contents/s");
    // sun_path is a short fixed array, so a long temporary path must stop the test before memcpy
    // would write past it. The strict comparison leaves room for the closing zero, which the
    // zero-initialised address supplies.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // Binding creates the socket file inside the bundle. A socket is neither file, folder nor
    // link, and signBundle must refuse to seal it instead of skipping it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_THROW(signBundle(withSocket, "com.dorvek.Orvalis", key_), CodeSigningError);
    ::close(fd);
    // The bundle itself can be sealed, as SetUp showed, so the error comes from key bytes that are
    // not a usable key.
    EXPECT_THROW(signBundle(bundle_, "com.dorvek.Orvalis", QByteArray("not a key")), CodeSigningError);
}

}  // namespace
