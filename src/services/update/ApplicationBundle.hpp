#pragma once

// A relocatable application bundle: "<Name>.app/Contents/Info.plist" (an XML property list),
// "Contents/MacOS/<executable>", "Contents/Helpers/OrvalisUpdater", "Contents/lib" and the code
// signature in "Contents/_CodeSignature". Reading only; blocks on file I/O.

#include <QMap>
#include <QString>

#include <optional>

namespace orvalis {

class ApplicationBundle {
public:
    // Opens the bundle at path when it holds a readable Info.plist whose top level is a
    // dictionary; nullopt otherwise.
    static std::optional<ApplicationBundle> open(const QString &path);

    // The bundle around the running program: two levels above the folder of the resolved
    // executable, when that holds Contents/Info.plist. None for a build tree or a system-wide
    // install.
    static std::optional<ApplicationBundle> mainBundle();
    // Uses path in place of the running program's bundle (an empty text: no main bundle).
    static void setMainBundlePathForTesting(const std::optional<QString> &path);

    const QString &path() const { return path_; }
    // The Info.plist value of key when it is a string.
    std::optional<QString> string(const QString &key) const;
    std::optional<QString> identifier() const { return string(QStringLiteral("CFBundleIdentifier")); }

private:
    QString path_;
    // String values by key (bundle/PropertyList.hpp reads them); keys of other types map to nullopt.
    QMap<QString, std::optional<QString>> values_;
};

}  // namespace orvalis
