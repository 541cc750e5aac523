/*
 * Checks how settings are read from and written to the JSON file in a data directory, and how the
 * choice of that directory is kept in QSettings. The file tests compare whole AppSettings values
 * against what load returns, so a single field that differs from the expected one fails the test.
 * Those expected values start from defaultsFor, which carries the directory of a temporary
 * library. The last test changes the application-wide QSettings store instead, so it clears its
 * key before and after.
 */
#include "models/AppSettings.hpp"

#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace orvalis;

namespace {
// The ASSERT returns from this helper only: a failed open is recorded, but the calling test runs
// on.
void writeSettings(const QString &dir, const QByteArray &text)
{
    QFile f(AppSettings::settingsFileURL(dir));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// load returns settings that carry the directory it was given, so bare defaults without this path
// would not compare equal.
AppSettings defaultsFor(const QString &dir)
{
    AppSettings s;
    s.dataDirectoryPath = dir;
    return s;
}
}  // namespace

TEST(AppSettings, LoadRules)
{
    test::TempLibrary lib;
    const QString dir = lib.path();
    struct Case {
        const char *name;
        const char *file;  // nullptr: no file
        std::function<void(AppSettings &)> expect;
    };
    // Each expect turns the defaults into what load should return, and an empty lambda means the
    // file changes nothing. One value of the wrong type discards the whole file, so that row
    // expects plain defaults even for its well-typed autoRunOCR. An unknown key or a foreign
    // dataDirectoryPath is merely ignored, and defaultSearchLimit beside it still counts.
    const Case cases[] = {
        {"no file", nullptr, [](AppSettings &) {}},
        {"not json", "{ nope", [](AppSettings &) {}},
        {"only one key", R"({"autoWatchHotFolder": true})", [](AppSettings &s) { s.autoWatchHotFolder = true; }},
        {"wrong type rejects all", R"({"thumbnailQuality": "90", "autoRunOCR": false})", [](AppSettings &) {}},
        {"foreign data directory", R"({"dataDirectoryPath": "/elsewhere", "defaultSearchLimit": 50})",
         [](AppSettings &s) { s.defaultSearchLimit = 50; }},
        {"null hot folder", R"({"hotFolderPath": null, "unknownKey": 3})", [](AppSettings &) {}},
        {"hot folder", R"({"hotFolderPath": "/in"})", [](AppSettings &s) { s.hotFolderPath = QString("/in"); }},
        {"database outside the folder", R"({"databaseFileName": "../other.db"})", [](AppSettings &) {}},
        {"database in a sub-folder", R"({"databaseFileName": "sub/x.db"})", [](AppSettings &) {}},
        {"plain database name", R"({"databaseFileName": "mine.db"})",
         [](AppSettings &s) { s.databaseFileName = "mine.db"; }},
    };
    for (const auto &c : cases) {
        // The rows share one directory, so the file of the previous row must go, or a row without
        // a file would read it.
        QFile::remove(AppSettings::settingsFileURL(dir));
        if (c.file)
            writeSettings(dir, c.file);
        AppSettings expected = defaultsFor(dir);
        c.expect(expected);
        EXPECT_EQ(AppSettings::load(dir), expected) << c.name;
    }
}

TEST(AppSettings, SaveCreatesFolderAndRoundTrips)
{
    test::TempLibrary lib;
    AppSettings s = defaultsFor(lib.file("new/nested/library"));
    s.autoRunOCR = false;
    s.maxThumbnailDimension = 1024;
    s.save();
    const QString file = AppSettings::settingsFileURL(s.dataDirectoryPath);
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(AppSettings::load(s.dataDirectoryPath), s);

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const auto parsed = nlohmann::json::parse(text.toStdString());
    // The count pins the set of written keys, so a new setting that is always saved has to raise
    // it.
    EXPECT_EQ(parsed.size(), 11u) << "no hotFolderPath key while absent";
    EXPECT_FALSE(parsed.contains("hotFolderPath"));
    // The raw text is searched because a parsed number hides its spelling: 0.21999999 would fail
    // here.
    EXPECT_TRUE(text.contains("0.22")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n  \"autoRunAutoTagging\"")) << "pretty-printed, sorted keys";
    EXPECT_LT(text.indexOf("autoRunAutoTagging"), text.indexOf("writeExifInPlace"));
}

TEST(AppSettings, SaveNeverWritesThroughALinkInTheSettingsPlace)
{
    test::TempLibrary lib;
    test::TempLibrary outside;
    writeSettings(outside.path(), "{\"thumbnailQuality\": 50}");
    const QString victim = AppSettings::settingsFileURL(outside.path());
    ASSERT_TRUE(QFile::link(victim, AppSettings::settingsFileURL(lib.path())));

    defaultsFor(lib.path()).save();
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{\"thumbnailQuality\": 50}");
    // The link itself must survive as well, so save may not replace it with a regular file.
    EXPECT_TRUE(QFileInfo(AppSettings::settingsFileURL(lib.path())).isSymLink());
}

TEST(AppSettings, PersistedDataDirectory)
{
    test::TempLibrary lib;
    QSettings().remove(AppSettings::dataDirectoryDefaultsKey);
    EXPECT_EQ(AppSettings::persistedDataDirectory(), AppSettings::defaultDataDirectory());
    EXPECT_TRUE(AppSettings::defaultDataDirectory().endsWith("/Orvalis"));
    AppSettings::persistDataDirectory(lib.path());
    EXPECT_EQ(AppSettings::persistedDataDirectory(), lib.path());
    // Persisting a folder that does not exist does not leave the earlier lib.path() in force: the
    // result is the default again, as it is for a null string.
    AppSettings::persistDataDirectory(lib.file("gone"));
    EXPECT_EQ(AppSettings::persistedDataDirectory(), AppSettings::defaultDataDirectory());
    AppSettings::persistDataDirectory(QString());
    EXPECT_EQ(AppSettings::persistedDataDirectory(), AppSettings::defaultDataDirectory());
    QSettings().remove(AppSettings::dataDirectoryDefaultsKey);

    const AppSettings s = defaultsFor("/lib");
    EXPECT_EQ(s.modelsDirectoryURL(), "/lib/models");
    EXPECT_EQ(s.backupsDirectoryURL(), "/lib/backups");
    EXPECT_EQ(s.databaseURL(), "/lib/orvalis.db");
}
