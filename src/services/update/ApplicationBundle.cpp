/*
 * Reads an application bundle's property list into a key/value map and locates the bundle that the
 * running program belongs to. mainBundle() climbs from the executable's path and hands the folder
 * to open(), unless a mutex-guarded test override decides the result first.
 */
#include "services/update/ApplicationBundle.hpp"

#include "bundle/PropertyList.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace orvalis {

namespace {

std::mutex testPathMutex;
// Three states: no value means the normal lookup, an empty path means there is no main bundle, and
// any other path is opened instead.
std::optional<QString> testMainBundlePath;

QMap<QString, std::optional<QString>> qtValues(const bundle::PropertyList &list)
{
    QMap<QString, std::optional<QString>> values;
    // Keys without a string value are kept as empty optionals, so string() answers none for them
    // just as for absent keys.
    for (const auto &[key, value] : list)
        values.insert(QString::fromStdString(key),
                      value ? std::optional(QString::fromStdString(*value)) : std::nullopt);
    return values;
}

}  // namespace

std::optional<ApplicationBundle> ApplicationBundle::open(const QString &path)
{
    const std::optional<bundle::PropertyList> list = bundle::readInfoPlist(QFile::encodeName(path).toStdString());
    if (!list)
        return std::nullopt;
    ApplicationBundle bundle;
    bundle.path_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    bundle.values_ = qtValues(*list);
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
    // Resolves symbolic links, so a program started through a link still finds its real bundle.
    // The result is empty when the file does not exist.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executable.isEmpty())
        return std::nullopt;
    QDir folder = QFileInfo(executable).dir();
    // From Example.app/Contents/MacOS/Example the folder is MacOS; the first step reaches Contents
    // and the second Example.app.
    if (!folder.cdUp() || !folder.cdUp())
        return std::nullopt;
    // A program outside a bundle, say /usr/local/bin/tool, ends up at /usr and is turned away
    // here.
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
