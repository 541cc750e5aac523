#include "services/update/ApplicationBundle.hpp"

#include "support/RegularFile.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <mutex>

namespace orvalis {

namespace {

// An Info.plist is a few kilobytes; anything far larger is no Info.plist.
constexpr int64_t maximumPlistBytes = 1 << 20;

std::mutex testPathMutex;
std::optional<QString> testMainBundlePath;

// Skips the element the reader stands on, with everything inside it.
void skipElement(QXmlStreamReader &reader) { reader.skipCurrentElement(); }

}  // namespace

std::optional<QMap<QString, std::optional<QString>>> parseInfoPlist(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QMap<QString, std::optional<QString>> values;
    bool inPlist = false;
    bool sawDict = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (!inPlist) {
            if (reader.name() != QLatin1String("plist"))
                return std::nullopt;
            inPlist = true;
            continue;
        }
        if (reader.name() != QLatin1String("dict") || sawDict)
            return std::nullopt;
        sawDict = true;
        // The top-level dictionary: alternating <key> and value elements.
        std::optional<QString> key;
        while (reader.readNextStartElement()) {
            if (!key) {
                if (reader.name() != QLatin1String("key"))
                    return std::nullopt;
                key = reader.readElementText();
                continue;
            }
            if (reader.name() == QLatin1String("string"))
                values.insert(*key, reader.readElementText());
            else {
                values.insert(*key, std::nullopt);
                skipElement(reader);
            }
            key.reset();
        }
        if (key)
            return std::nullopt;
    }
    if (reader.hasError() || !sawDict)
        return std::nullopt;
    return values;
}

std::optional<ApplicationBundle> ApplicationBundle::open(const QString &path)
{
    const QString plistPath = QDir(path).filePath(QStringLiteral("Contents/Info.plist"));
    QString error;
    RegularFile file(QFile::encodeName(plistPath));
    if (!file.isOpen() || file.size() > maximumPlistBytes)
        return std::nullopt;
    const std::optional<QByteArray> data = file.readAll();
    if (!data)
        return std::nullopt;
    auto values = parseInfoPlist(*data);
    if (!values)
        return std::nullopt;
    ApplicationBundle bundle;
    bundle.path_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    bundle.values_ = std::move(*values);
    return bundle;
}

std::optional<ApplicationBundle> ApplicationBundle::mainBundle()
{
    {
        std::lock_guard lock(testPathMutex);
        if (testMainBundlePath) {
            if (testMainBundlePath->isEmpty())
                return std::nullopt;
            return open(*testMainBundlePath);
        }
    }
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executable.isEmpty())
        return std::nullopt;
    QDir folder = QFileInfo(executable).dir();
    if (!folder.cdUp() || !folder.cdUp())
        return std::nullopt;
    if (!QFileInfo(folder.filePath(QStringLiteral("Contents/Info.plist"))).isFile())
        return std::nullopt;
    return open(folder.path());
}

void ApplicationBundle::setMainBundlePathForTesting(const std::optional<QString> &path)
{
    std::lock_guard lock(testPathMutex);
    testMainBundlePath = path;
}

std::optional<QString> ApplicationBundle::string(const QString &key) const
{
    const auto found = values_.constFind(key);
    return found == values_.cend() ? std::nullopt : *found;
}

}  // namespace orvalis
