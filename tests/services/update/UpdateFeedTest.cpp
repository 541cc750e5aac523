// Version comparison, feed decoding, verification data, trusted download addresses, error texts
// and the two update settings.

#include "services/update/NativeUpdateError.hpp"
#include "services/update/UpdateInfo.hpp"
#include "services/update/UpdateService.hpp"

#include <QSettings>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

// Feeds fixed inputs to the parts of the updater that need no server and compares exact results.
// Versions go through compareVersions in both directions; feed text is decoded into an UpdateInfo,
// encoded and decoded again, and broken feeds must end in an exception with a precise message.
// Further tests take one valid UpdateInfo and spoil one field at a time, or vary a download
// address against a fixed feed address. The settings test works on the persistent QSettings store
// and therefore clears its keys before and after.
struct VersionCase {
    const char *a;
    const char *b;
    VersionOrder expected;
};

TEST(UpdateVersions, CompareAsTable)
{
    // Pieces are compared as numbers from the left, so 1.10 is above 1.9 and 1.2 below 1.10.
    // Missing pieces count as 0, which makes 2.1 equal to 2.1.0. Empty pieces are skipped instead:
    // if "1..2" were read as 1.0.2, it would rank below 1.2. A "v" in either case and spaces are
    // dropped at the ends. 9223372036854775807 is the largest value that still fits; the longer
    // number reads as 0 and so ranks below 1.
    const VersionCase cases[] = {
        {"1.3", "1.2.9", VersionOrder::descending},
        {"1.2", "1.10", VersionOrder::ascending},
        {"1.10", "1.9", VersionOrder::descending},
        {"V2.1", "2.1.0", VersionOrder::same},
        {"v 2.1 v", "2.1", VersionOrder::same},
        {"2.0beta", "2.0", VersionOrder::same},
        {"1..2", "1.2", VersionOrder::same},
        {".1.2.", "1.2", VersionOrder::same},
        {"", "0", VersionOrder::same},
        {"", "0.0.1", VersionOrder::ascending},
        {"120", "119", VersionOrder::descending},
        // Only U+0020 is trimmed: a tab makes the first piece read as 0.
        {"\t2", "1", VersionOrder::ascending},
        // Digits of other scripts and fractions read as 0.
        {"\u0661\u0662", "1", VersionOrder::ascending},
        {"\u00bd", "0", VersionOrder::same},
        // A value that does not fit 64 bits reads as 0.
        {"99999999999999999999", "1", VersionOrder::ascending},
        {"9223372036854775807", "9223372036854775806", VersionOrder::descending},
        {"1.2.3.4", "1.2.3", VersionOrder::descending},
        {"1.0.0.0", "1", VersionOrder::same},
    };
    for (const VersionCase &c : cases) {
        EXPECT_EQ(UpdateService::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected)
            << c.a << " vs " << c.b;
        // Swapping the two sides must turn the order around. Negation does this because ascending
        // and descending are opposite values and same is 0, so each row also tests the longer
        // version on the other side.
        const VersionOrder mirrored = VersionOrder(-int(c.expected));
        EXPECT_EQ(UpdateService::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), mirrored)
            << c.b << " vs " << c.a;
    }
}

// Holds each key the decoder reads, a digest of 64 digits in mixed case and one unknown key, which
// must be ignored and not refused.
constexpr const char *fullFeed = R"({
  "version": "1.4.2", "build": "142", "download_url": "https://updates.example.org/Orvalis-1.4.2.tar.xz",
  "release_notes": "Neu", "published_at": "2026-12-01", "size": 123456,
  "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789",
  "minimum_macos": "2.31", "extra": [1, 2, 3]
})";

TEST(UpdateFeed, DecodesEveryKeyAndRoundTrips)
{
    const UpdateInfo info = decodeUpdateInfo(fullFeed);
    EXPECT_EQ(info.version, "1.4.2");
    EXPECT_EQ(info.build, "142");
    EXPECT_EQ(info.downloadURL, QUrl("https://updates.example.org/Orvalis-1.4.2.tar.xz"));
    EXPECT_EQ(info.releaseNotes, "Neu");
    EXPECT_EQ(info.publishedAt, "2026-12-01");
    EXPECT_EQ(info.size, 123456);
    EXPECT_EQ(info.minimumMacOS, "2.31");
    EXPECT_TRUE(info.supportsAutomaticInstallation());
    // Compares the decoded values and not the text, since the unknown key is not kept and the
    // encoded feed therefore differs from the original.
    EXPECT_EQ(decodeUpdateInfo(encodeUpdateInfo(info)), info);

    // A null build counts as an absent one. The encoder leaves out keys without a value, so build
    // does not return as null, and it writes the remaining keys in alphabetical order.
    const UpdateInfo minimal = decodeUpdateInfo(R"({"version":"2","download_url":"https://h/x","build":null})");
    EXPECT_FALSE(minimal.build);
    EXPECT_FALSE(minimal.size);
    EXPECT_EQ(minimal.buildOrZero(), "0");
    EXPECT_FALSE(minimal.supportsAutomaticInstallation());
    EXPECT_EQ(encodeUpdateInfo(minimal), R"({"download_url":"https://h/x","version":"2"})");
}

// A "#" inside the fragment and its encoded form "%23" are different addresses to QUrl; the
// encoder keeps each as it came.
TEST(UpdateFeed, DownloadAddressesSurviveTheRoundTrip)
{
    const char *addresses[] = {"https://h/a##b",
                               "https://h/a#b%23c",
                               "https://h/x?q=%23&r=#f#g",
                               "https://h/%C3%A9/%20?%3F#%25",
                               "https://u:p@[::1]:8443/a%2Fb;c=d",
                               "https://h/\u00e9\u00df",
                               "mailto:a@h##"};
    for (const char *address : addresses) {
        // The address is pasted into the JSON unescaped, which works only as long as no entry of
        // the table contains a quotation mark or a backslash.
        const QByteArray feed = QByteArray(R"({"version":"1.1","build":"110","download_url":")") + address + "\"}";
        const UpdateInfo info = decodeUpdateInfo(feed);
        const QByteArray encoded = encodeUpdateInfo(info);
        EXPECT_TRUE(decodeUpdateInfo(encoded) == info) << address << " → " << encoded.toStdString();
        // Encoding must settle after one pass: a second round that changed a single byte would
        // mean the address drifts each time the feed is rewritten.
        EXPECT_EQ(encodeUpdateInfo(decodeUpdateInfo(encoded)), encoded) << address;
    }
}

TEST(UpdateFeed, RefusesMalformedFeeds)
{
    // Values are not converted to fit: a number is no version, "12" is no size and 1.5 is not
    // rounded. 18446744073709551615 is an integer but lies above the signed 64-bit maximum of
    // 9223372036854775807, so it gets a message of its own. Text that is not JSON and JSON whose
    // top level is an array are told apart as well.
    const std::pair<const char *, const char *> cases[] = {
        {R"({"download_url":"https://h/x"})", "No value for key \"version\"."},
        {R"({"version":"1"})", "No value for key \"download_url\"."},
        {R"({"version":"1","build":120,"download_url":"https://h/x"})", "The value for key \"build\" is not a string."},
        {R"({"version":1.3,"download_url":"https://h/x"})", "The value for key \"version\" is not a string."},
        {R"({"version":"1","download_url":"relative/path"})", "The value for key \"download_url\" is not a valid URL."},
        {R"({"version":"1","download_url":""})", "The value for key \"download_url\" is not a valid URL."},
        {R"({"version":"1","download_url":"https://h/x","size":1.5})", "The value for key \"size\" is not an integer."},
        {R"({"version":"1","download_url":"https://h/x","size":"12"})",
         "The value for key \"size\" is not an integer."},
        {R"({"version":"1","download_url":"https://h/x","size":18446744073709551615})",
         "The value for key \"size\" does not fit a 64-bit integer."},
        {"<html><body>Not found</body></html>", "The data is not valid JSON."},
        {"[]", "The top level of the data is not a JSON object."},
    };
    for (const auto &[json, message] : cases) {
        try {
            decodeUpdateInfo(json);
            // Reached only if the decoder accepts the text. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "decoded: " << json;
        } catch (const UpdateInfoDecodingError &error) {
            EXPECT_STREQ(error.what(), message) << json;
        }
    }
}

TEST(UpdateFeed, AutomaticInstallationNeedsBuildSizeAndDigest)
{
    UpdateInfo good = decodeUpdateInfo(fullFeed);
    ASSERT_TRUE(good.supportsAutomaticInstallation());
    // Works on a fresh copy of the valid data for each call, so every refusal below is caused by
    // its one change.
    auto variant = [&](auto change) {
        UpdateInfo info = good;
        change(info);
        return info.supportsAutomaticInstallation();
    };
    // A build that is present but holds a null string is refused just like a missing one.
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.build = QString(); }));
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.build.reset(); }));
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.size = 0; }));
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.size.reset(); }));
    // 63 digits are one too few; the next line restores the length of 64 with a "g", which is not
    // a hexadecimal digit, so length and alphabet are both tested.
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.sha256 = i.sha256->left(63); }));
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.sha256 = i.sha256->left(63) + "g"; }));
    EXPECT_FALSE(variant([](UpdateInfo &i) { i.sha256.reset(); }));
    // The lower bound: 0 is refused above and 1 is enough.
    EXPECT_TRUE(variant([](UpdateInfo &i) { i.size = 1; }));
}

TEST(UpdateFeed, TrustsOnlyHttpsOnTheFeedsHost)
{
    // Upper-case letters and a port are there on purpose. The first two addresses below match
    // although they differ in case, port and user name, so only the host decides once the scheme
    // is https.
    const QString feed = "https://Updates.Example.org:8443/updates/Orvalis/appcast.json";
    EXPECT_TRUE(UpdateService::isTrustedDownloadURL(QUrl("HTTPS://updates.example.ORG/a.tar.xz"), feed));
    EXPECT_TRUE(UpdateService::isTrustedDownloadURL(QUrl("https://user@updates.example.org:1/x?y"), feed));
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("http://updates.example.org/a"), feed));
    // A subdomain is a different host, so comparing just the end of the name would be too lenient.
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("https://cdn.updates.example.org/a"), feed));
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("https://evil.example/a"), feed));
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("file:///tmp/a"), feed));
    // The feed address must use https as well; a matching host alone does not help.
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("https://updates.example.org/a"),
                                                     "http://updates.example.org/appcast.json"));
    // A feed address without a host gives nothing to match, and the download is refused.
    EXPECT_FALSE(UpdateService::isTrustedDownloadURL(QUrl("https://updates.example.org/a"), "not a url"));
}

TEST(UpdateErrors, TextsOfEveryCase)
{
    const QUrl url("https://h.example/Orvalis-1.dmg");
    // The arguments are the expected size, the received size and an optional address. A reply of
    // 2048 bytes in place of 80000 gets the hint that this is no disk image, while 64000 and 70000
    // get the plain size message. The address follows in brackets only when one is passed.
    EXPECT_EQ(NativeUpdateError::sizeMismatch(80000, 2048, url).errorDescription(),
              "The download is not a disk image: the server returned 2048 bytes instead of 80000 "
              "(https://h.example/Orvalis-1.dmg). Check that the DMG really lies next to appcast.json.");
    EXPECT_EQ(NativeUpdateError::sizeMismatch(80000, 64000, std::nullopt).errorDescription(),
              "The downloaded update has the wrong size (expected 80000, received 64000 bytes).");
    EXPECT_EQ(NativeUpdateError::sizeMismatch(80000, 70000, url).errorDescription(),
              "The downloaded update has the wrong size (expected 80000, received 70000 bytes) "
              "(https://h.example/Orvalis-1.dmg).");
    EXPECT_EQ(NativeUpdateError::invalidApplication("").errorDescription(), "The downloaded application is invalid: ");
    EXPECT_EQ(NativeUpdateError::invalidDiskImage("x").errorDescription(), "The downloaded disk image is invalid: x");
    EXPECT_EQ(NativeUpdateError::installerPreparationFailed("y").errorDescription(),
              "Could not prepare the update installer: y");
    EXPECT_EQ(NativeUpdateError::incompatibleSystem("2.99").errorDescription(),
              "This update requires GNU C Library 2.99 or later.");
    // what() carries the description as well, so code that catches a plain std::exception can
    // still show it.
    EXPECT_STREQ(NativeUpdateError::checksumMismatch().what(), "The downloaded update failed SHA-256 verification.");
}

TEST(UpdateSettings, DefaultsAndStoredValues)
{
    // The keys live in a persistent store; without removing them a value from an earlier run would
    // hide the defaults.
    QSettings().remove(UpdateService::feedURLKey);
    QSettings().remove(UpdateService::checkAtLaunchKey);
    UpdateService service;
    EXPECT_EQ(service.feedURLString(), UpdateService::defaultFeedURL());
    EXPECT_TRUE(UpdateService::defaultFeedURL().startsWith("https://"));
    EXPECT_TRUE(UpdateService::defaultFeedURL().endsWith("/updates/Orvalis/appcast.json"));
    EXPECT_TRUE(service.checksAtLaunch());
    service.setChecksAtLaunch(false);
    EXPECT_FALSE(service.checksAtLaunch());
    // A stored value is returned as it is and does not fall back to the default address.
    service.setFeedURLString("");
    EXPECT_EQ(service.feedURLString(), "");
    service.setFeedURLString("https://h/appcast.json");
    EXPECT_EQ(service.feedURLString(), "https://h/appcast.json");
    // Leaves the store without these keys, so that tests running later begin with the defaults
    // again.
    QSettings().remove(UpdateService::feedURLKey);
    QSettings().remove(UpdateService::checkAtLaunchKey);
}

}  // namespace
