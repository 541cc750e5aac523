#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace orvalis {

// The library's settings, stored as "settings.json" in the data directory itself.
// Plain value; load() and save() do their file work synchronously and never report errors.
struct AppSettings {
    QString dataDirectoryPath = defaultDataDirectory();
    QString databaseFileName = QString::fromLatin1(defaultDatabaseName);
    int64_t thumbnailQuality = 90;
    int64_t maxThumbnailDimension = 512;
    float defaultSimilarityThreshold = 0.22f;
    int64_t defaultSearchLimit = 200;
    bool autoRunOCR = true;
    bool autoRunAutoTagging = true;
    bool darkAppearance = true;
    std::optional<QString> hotFolderPath;
    bool autoWatchHotFolder = false;
    bool writeExifInPlace = false;

    static constexpr const char *defaultDatabaseName = "orvalis.db";
    static constexpr const char *dataDirectoryDefaultsKey = "OrvalisDataDirectory";

    // The documents folder + "Orvalis" (home + "/Documents/Orvalis" when there is none).
    static QString defaultDataDirectory();

    // Paths derived from dataDirectoryPath.
    QString dataDirectoryURL() const { return dataDirectoryPath; }
    QString imagesDirectoryURL() const { return dataDirectoryPath; }
    QString modelsDirectoryURL() const;
    QString backupsDirectoryURL() const;
    QString databaseURL() const;
    std::optional<QString> hotFolderURL() const { return hotFolderPath; }
    static QString settingsFileURL(const QString &directory);

    // The data directory remembered in the user defaults when it still exists, else the default.
    static QString persistedDataDirectory();
    static void persistDataDirectory(const QString &directory);

    // Settings of that directory; defaults for a missing or invalid file. dataDirectoryPath is
    // always the directory itself, whatever the file says.
    static AppSettings load(const QString &directory);
    // Writes "settings.json" atomically into dataDirectoryPath, creating the folder first
    // unless it is a held data directory that is no longer in place: then nothing is written.
    // Returns whether the file was written.
    bool save() const;

    nlohmann::json toJson() const;
    // Throws DecodingError on a wrongly typed value; missing keys take their defaults.
    static AppSettings fromJson(const nlohmann::json &object);

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

}  // namespace orvalis
