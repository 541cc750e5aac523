/*
 * Keeps the library's settings as JSON inside the data directory and derives the library's other
 * paths from that directory. Where the directory lies is remembered apart from the file, in
 * QSettings, because the file cannot be found without it: persistedDataDirectory() yields the
 * folder that load() takes. Loading decodes over a default-constructed value, then corrects the
 * database name and the directory. Saving makes sure of the folder first and then replaces the
 * file in one atomic write.
 */
#include "models/AppSettings.hpp"

#include "models/JsonCoding.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace orvalis {

namespace {

// Both "/data" and "/data/" lead to "/data/models", without a doubled slash.
QString appendComponent(const QString &directory, const QString &component)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + component;
    return directory + QLatin1Char('/') + component;
}

// A database name from a settings file must stay inside the library folder.
bool isPlainFileName(const QString &name)
{
    // Both kinds of slash are refused on every platform; dots inside a longer name, as in
    // "a..b.db", are fine.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

// The float's shortest decimal spelling as a double, so 0.22f is written as 0.22.
double floatForJson(float value)
{
    // A plain cast of 0.22f to double gives about 0.2199999988; printing it as "0.22" and parsing
    // that gives the double 0.22. The plain cast remains the result if the printing fails.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double result = value;
    if (ec == std::errc())
        std::from_chars(buffer, end, result);
    return result;
}

}  // namespace

QString AppSettings::defaultDataDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        return appendComponent(documents, QStringLiteral("Orvalis"));
    return QDir::homePath() + QStringLiteral("/Documents/Orvalis");
}

QString AppSettings::modelsDirectoryURL() const { return appendComponent(dataDirectoryPath, QStringLiteral("models")); }

QString AppSettings::backupsDirectoryURL() const
{
    return appendComponent(dataDirectoryPath, QStringLiteral("backups"));
}

QString AppSettings::databaseURL() const { return appendComponent(dataDirectoryPath, databaseFileName); }

QString AppSettings::settingsFileURL(const QString &directory)
{
    return appendComponent(directory, QStringLiteral("settings.json"));
}

QString AppSettings::persistedDataDirectory()
{
    // A remembered folder that is gone, say on an unmounted drive, is passed over but not
    // forgotten: the stored value stays and counts again once the folder is back.
    const QString stored = QSettings().value(QLatin1String(dataDirectoryDefaultsKey)).toString();
    if (!stored.isEmpty() && QFileInfo::exists(stored))
        return stored;
    return defaultDataDirectory();
}

void AppSettings::persistDataDirectory(const QString &directory)
{
    QSettings settings;
    settings.setValue(QLatin1String(dataDirectoryDefaultsKey), directory);
    // Writes the value out now instead of leaving it to Qt's deferred write.
    settings.sync();
}

// The keys must match those fromJson() reads. A field missing from either side falls back to its
// default at the next load.
nlohmann::json AppSettings::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["dataDirectoryPath"] = json::toUtf8(dataDirectoryPath);
    o["databaseFileName"] = json::toUtf8(databaseFileName);
    o["thumbnailQuality"] = thumbnailQuality;
    o["maxThumbnailDimension"] = maxThumbnailDimension;
    o["defaultSimilarityThreshold"] = floatForJson(defaultSimilarityThreshold);
    o["defaultSearchLimit"] = defaultSearchLimit;
    o["autoRunOCR"] = autoRunOCR;
    o["autoRunAutoTagging"] = autoRunAutoTagging;
    o["darkAppearance"] = darkAppearance;
    json::putOptional(o, "hotFolderPath", hotFolderPath);
    o["autoWatchHotFolder"] = autoWatchHotFolder;
    o["writeExifInPlace"] = writeExifInPlace;
    return o;
}

AppSettings AppSettings::fromJson(const nlohmann::json &o)
{
    if (!o.is_object())
        throw DecodingError("expected a JSON object for the settings");
    AppSettings s;
    auto readText = [&](const char *key, QString &field) {
        if (auto value = json::optionalString(o, key))
            field = *value;
    };
    auto readInteger = [&](const char *key, int64_t &field) {
        if (auto value = json::optionalInteger(o, key))
            field = *value;
    };
    auto readFlag = [&](const char *key, bool &field) {
        if (auto value = json::optionalBool(o, key))
            field = *value;
    };
    readText("dataDirectoryPath", s.dataDirectoryPath);
    readText("databaseFileName", s.databaseFileName);
    readInteger("thumbnailQuality", s.thumbnailQuality);
    readInteger("maxThumbnailDimension", s.maxThumbnailDimension);
    // A double outside float's range must not be cast, as the result is undefined. The negated
    // comparison also refuses NaN; 1e39 fails because float ends near 3.4e38.
    if (auto value = json::optionalDouble(o, "defaultSimilarityThreshold")) {
        // A number beyond float's range has no float to stand for it.
        if (!(std::fabs(*value) <= std::numeric_limits<float>::max()))
            throw DecodingError("value out of range for key 'defaultSimilarityThreshold'");
        s.defaultSimilarityThreshold = static_cast<float>(*value);
    }
    readInteger("defaultSearchLimit", s.defaultSearchLimit);
    readFlag("autoRunOCR", s.autoRunOCR);
    readFlag("autoRunAutoTagging", s.autoRunAutoTagging);
    readFlag("darkAppearance", s.darkAppearance);
    // Assigned directly because the field is itself optional: no value in the object means no hot
    // folder.
    s.hotFolderPath = json::optionalString(o, "hotFolderPath");
    readFlag("autoWatchHotFolder", s.autoWatchHotFolder);
    readFlag("writeExifInPlace", s.writeExifInPlace);
    return s;
}

AppSettings AppSettings::load(const QString &directory)
{
    AppSettings settings;
    QFile file(settingsFileURL(directory));
    if (file.open(QIODevice::ReadOnly)) {
        // One wrongly typed value discards the whole file, not just its own key, since the
        // exception leaves fromJson() before it returns a result.
        try {
            settings = fromJson(json::parseObject(file.readAll().toStdString()));
        } catch (const DecodingError &) {
            settings = AppSettings();
        }
    }
    // databaseURL() appends this name to the data directory, so "../other.db" would lead out of
    // the library; it is replaced by "orvalis.db".
    if (!isPlainFileName(settings.databaseFileName))
        settings.databaseFileName = QString::fromLatin1(defaultDatabaseName);
    // The folder the file was read from wins, so a library that was moved does not save back to
    // its old place.
    settings.dataDirectoryPath = directory;
    return settings;
}

bool AppSettings::save() const
{
    if (!makeDataDirectory(dataDirectoryPath))
        return false;
    // nlohmann's objects keep their keys sorted.
    const std::string text = toJson().dump(2);
    return writeFileAtomically(settingsFileURL(dataDirectoryURL()), QByteArray::fromStdString(text + "\n"));
}

}  // namespace orvalis
