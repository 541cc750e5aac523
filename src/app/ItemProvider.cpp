/*
 * Delivers a file on disk as a picked item, picks the type to ask an item for and finds unused
 * file names. Types are matched through Qt's MIME database.
 */
#include "app/ItemProvider.hpp"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace orvalis {

namespace {

bool conformsTo(const QMimeType &type, const QString &topLevel)
{
    const QString prefix = topLevel + QLatin1Char('/');
    if (type.name().startsWith(prefix))
        return true;
    // A type whose own name lies outside the group still conforms when it inherits from one inside
    // it.
    const QStringList parents = type.allAncestors();
    return std::any_of(parents.cbegin(), parents.cend(), [&](const QString &p) { return p.startsWith(prefix); });
}

}  // namespace

FileItemProvider::FileItemProvider(QString path) : path_(std::move(path)) {}

QStringList FileItemProvider::registeredTypeIdentifiers() const
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path_);
    // The default type is what Qt returns when nothing matches, so it counts as no type.
    if (!type.isValid() || type.isDefault())
        return {};
    return {type.name()};
}

// The completion runs on the calling thread before this returns, once on either path.
void FileItemProvider::loadFileRepresentation(const QString &, FileCompletion completion) const
{
    const QFileInfo info(path_);
    if (!info.isFile() || !info.isReadable()) {
        completion(std::nullopt, QStringLiteral("Datei nicht lesbar: ") + info.fileName());
        return;
    }
    completion(info.absoluteFilePath(), std::nullopt);
}

QString preferredTypeIdentifier(const QStringList &registered)
{
    const QMimeDatabase mimes;
    // The group is the outer loop, so an image beats a video listed before it: "video/mp4",
    // "image/jpeg" gives "image/jpeg".
    for (const QString &topLevel : {QStringLiteral("image"), QStringLiteral("video")}) {
        for (const QString &identifier : registered) {
            const QMimeType type = mimes.mimeTypeForName(identifier);
            if (type.isValid() && conformsTo(type, topLevel))
                return identifier;
        }
    }
    if (!registered.isEmpty())
        return registered.first();
    return ItemProvider::imageTypeIdentifier;
}

QString freeFileName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    const QFileInfo info(name);
    // Only the last extension is split off: "a.b.jpg" becomes "a.b_1.jpg".
    const QString base = info.suffix().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // exists() follows links and is false for a dangling one, so links are tested separately.
    for (int i = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++i)
        candidate = dir.filePath(base + QLatin1Char('_') + QString::number(i) + suffix);
    return candidate;
}

}  // namespace orvalis
