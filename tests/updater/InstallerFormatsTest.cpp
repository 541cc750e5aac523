// The installer's command line, and the plan and status files as both programs write and read
// them.

#include "services/update/UpdateService.hpp"
#include "updater/InstallPlan.hpp"
#include "updater/InstallerError.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvalis;
using namespace orvalis::updater;

namespace {

// parseCommandLine looks up each option by name and takes the element after it as the value. The
// rows fix what follows from that: order is free, unknown words are skipped, and of a repeated
// option the first occurrence counts.
TEST(InstallerCommandLine, AcceptsAndRefusesAsTheContractSays)
{
    // An empty expected value means that the command line must be refused. Otherwise it holds the
    // plan path and the process id.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::pair<std::string, pid_t>> expected;
    };
    // The process id must be a whole decimal number from 2 to 2147483647, with an optional plus
    // sign in front: "+77" gives 77, while "+-3", " 12" and 2147483648 are refused. A value may
    // look like an option, so "--plan --verbose" yields the path "--verbose". In "--plan
    // --parent-pid --parent-pid 9" the first "--parent-pid" is also the one found by name, and its
    // value, the second one, is no number. The last rows show that element 0 is searched like the
    // others.
    const Case cases[] = {
        {{"u", "--plan", "/p.json", "--parent-pid", "77"}, {{"/p.json", 77}}},
        {{"u", "--parent-pid", "77", "--plan", "/p.json"}, {{"/p.json", 77}}},
        {{"u", "--plan", "/p.json", "--parent-pid", "+77"}, {{"/p.json", 77}}},
        {{"u", "--plan", "--parent-pid", "--parent-pid", "9"}, std::nullopt},
        {{"u", "--plan", "--verbose", "--parent-pid", "9"}, {{"--verbose", 9}}},
        {{"u", "--plan", "first", "--plan", "second", "--parent-pid", "2"}, {{"first", 2}}},
        {{"u", "--parent-pid", "5", "--parent-pid", "x", "--plan", "p"}, {{"p", 5}}},
        {{"u", "extra", "--plan", "rel/p.json", "--verbose", "--parent-pid", "2147483647"},
         {{"rel/p.json", 2147483647}}},
        {{"u", "--plan", "", "--parent-pid", "3"}, {{"", 3}}},
        {{"u", "--plan", "p", "--parent-pid", "1"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "0"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "-5"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", ""}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "12a"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", " 12"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "12 "}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "+"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "+-3"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "2147483648"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "99999999999999999999"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid", "٣"}, std::nullopt},
        {{"u", "--plan", "p", "--parent-pid"}, std::nullopt},
        {{"u", "--plan", "p"}, std::nullopt},
        {{"u", "--parent-pid", "7", "--plan"}, std::nullopt},
        {{"u", "--parent-pid", "7"}, std::nullopt},
        {{"--plan", "p", "--parent-pid", "7"}, {{"p", 7}}},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        std::string shown;
        // Brackets around each argument keep empty strings and outer spaces visible in a failure
        // message, such as [12 ] against [12].
        for (const std::string &argument : c.arguments)
            shown += "[" + argument + "]";
        const auto parsed = parseCommandLine(c.arguments);
        // Stops the test on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << shown;
        if (parsed) {
            EXPECT_EQ(parsed->planPath, c.expected->first) << shown;
            EXPECT_EQ(parsed->parentPID, c.expected->second) << shown;
        }
    }
}

// The plan in the application's own type. The status path carries non-ASCII letters, quotes, a
// backslash and a tab, so a round trip fails if either side escapes differently.
UpdateInstallPlan clientPlan()
{
    return {"/home/anna/.cache/com.dorvek.Orvalis/Updates/1.1-110/Orvalis-1.1-110.dmg",
            "/home/anna/Applications/Orvalis AI.app",
            "com.dorvek.Orvalis",
            QString(64, 'a'),
            "1.1",
            "110",
            QString(64, 'b'),
            "/home/anna/.local/share/com.dorvek.Orvalis/Updates/Größe \"x\"\\\t.json"};
}

TEST(InstallerPlan, DecodesWhatTheApplicationWrites)
{
    const UpdateInstallPlan written = clientPlan();
    const InstallPlan plan = decodeInstallPlan(encodeInstallPlan(written).toStdString());
    // InstallPlan is filled by position in the same field order as UpdateInstallPlan, so two
    // swapped fields show up here as long as their values differ.
    EXPECT_EQ(plan, (InstallPlan{written.dmgPath.toStdString(), written.targetAppPath.toStdString(),
                                 "com.dorvek.Orvalis", std::string(64, 'a'), "1.1", "110", std::string(64, 'b'),
                                 written.statusPath.toStdString()}));
}

TEST(InstallerPlan, RequiresEveryFieldAsStringAndIgnoresTheRest)
{
    // Seven of the eight fields, without braces and without statusPath. Each row adds the braces
    // and its own form of the last field, so that a refusal comes from that one change. Slashes
    // are written as \/, which JSON reads as a plain slash.
    const std::string base = R"("dmgPath":"\/d.tar.xz","targetAppPath":"\/A.app","expectedBundleIdentifier":"i",)"
                             R"("expectedTeamIdentifier":"t","expectedVersion":"1","expectedBuild":"2",)"
                             R"("expectedSHA256":"s")";
    struct Case {
        const char *name;
        std::string json;
        bool accepted;
    };
    // Presence and string type are what decoding demands. Empty strings, extra members and another
    // order pass, while a number, null, or a key that differs only in case counts as no value.
    const Case cases[] = {
        {"complete", "{" + base + R"(,"statusPath":"\/s.json"})", true},
        {"extra member", "{" + base + R"(,"statusPath":"\/s.json","comment":[1,{"x":null}]})", true},
        {"other order", R"({"statusPath":"\/s.json",)" + base + "}", true},
        {"empty strings",
         R"({"dmgPath":"","targetAppPath":"","expectedBundleIdentifier":"",)"
         R"("expectedTeamIdentifier":"","expectedVersion":"","expectedBuild":"",)"
         R"("expectedSHA256":"","statusPath":""})",
         true},
        {"no statusPath", "{" + base + "}", false},
        {"number statusPath", "{" + base + R"(,"statusPath":5})", false},
        {"null statusPath", "{" + base + R"(,"statusPath":null})", false},
        {"key in other case", "{" + base + R"(,"StatusPath":"\/s.json"})", false},
        {"array", "[" + base + "]", false},
        {"not JSON", "plan", false},
        {"truncated", "{" + base, false},
        {"bad UTF-8", "{" + base + ",\"statusPath\":\"\xff\"}", false},
    };
    for (const Case &c : cases) {
        // A refusal must arrive as PlatformError. Another exception type is not caught here and
        // fails the test.
        try {
            const InstallPlan plan = decodeInstallPlan(c.json);
            EXPECT_TRUE(c.accepted) << c.name;
            // One row also proves that the escaped slash is decoded: "\/s.json" in the text
            // becomes "/s.json" in the plan.
            if (std::string(c.name) == "complete") {
                EXPECT_EQ(plan.statusPath, "/s.json");
            }
        } catch (const PlatformError &error) {
            EXPECT_FALSE(c.accepted) << c.name << ": " << error.what();
        }
    }
}

TEST(InstallerStatus, EncodesCompactlyWithEscapedSlashesAndRawUtf8)
{
    // Only version and build are filled, since the two messages and the version member use nothing
    // else of the plan.
    const InstallPlan plan{"", "", "", "", "2.0/beta", "7", "", ""};
    EXPECT_EQ(
        encodeInstallStatus(successStatus(plan)),
        R"({"succeeded":true,"message":"Orvalis AI wurde erfolgreich auf Version 2.0\/beta (Build 7) aktualisiert.","version":"2.0\/beta"})");
    EXPECT_EQ(
        encodeInstallStatus(failureStatus(plan, "Größe \"x\"\\\n\x01")),
        "{\"succeeded\":false,\"message\":\"Update von Orvalis AI fehlgeschlagen: Größe \\\"x\\\"\\\\\\n\\u0001\","
        "\"version\":\"2.0\\/beta\"}");
}

TEST(InstallerStatus, TheApplicationReadsWhatTheInstallerWrites)
{
    // The status path's folders do not exist yet.
    const QString folder = QDir::tempPath() + "/status-test";
    // Leftovers of an earlier run would hide whether writeInstallStatus creates the missing
    // folders a/b itself.
    QDir(folder).removeRecursively();
    const std::string path = (folder + "/a/b/last-install.json").toStdString();
    const InstallPlan plan{"", "", "", "", "1.1", "110", "", path};
    const InstallStatus status = failureStatus(plan, "The update DMG is invalid: the archive is damaged");
    writeInstallStatus(path, status);
    ASSERT_TRUE(std::filesystem::exists(path));

    // The application reads its own fixed path; give it the installer's bytes there.
    const QString clientPath = UpdateService::installStatusPath();
    // QFile::copy refuses to overwrite, so a status file already at that path has to go first.
    QFile::remove(clientPath);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(path), clientPath));
    UpdateService service;
    // Reading consumes: the values come back once and the file is deleted, which the last check
    // confirms. A status is therefore reported a single time.
    const auto read = service.consumeInstallStatus();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->succeeded, false);
    EXPECT_EQ(read->message.toStdString(), status.message);
    EXPECT_EQ(read->version, "1.1");
    EXPECT_FALSE(QFile::exists(clientPath));
    QDir(folder).removeRecursively();
}

}  // namespace
