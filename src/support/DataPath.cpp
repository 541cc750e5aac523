#include "support/DataPath.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvalis {

namespace {

// Canonical form of path: the longest existing prefix resolved through symbolic links, the
// missing rest appended as it is (it holds no ".." by the time this is called).
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
            existing = QStringLiteral("/");
            break;
        }
        rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    if (rest.isEmpty())
        return canonical;
    return canonical.endsWith(QLatin1Char('/')) ? canonical + rest : canonical + QLatin1Char('/') + rest;
}

}  // namespace

bool isInsideDirectory(const QString &directory, const QString &path)
{
    const QString root = resolvedPath(directory);
    const QString target = resolvedPath(path);
    if (target == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return target.startsWith(prefix);
}

std::optional<QString> resolveInDataDirectory(const QString &dataDirectory, const QString &relativePath)
{
    if (relativePath.isEmpty() || dataDirectory.isEmpty() || relativePath.contains(QChar(0)))
        return std::nullopt;
    if (relativePath.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(relativePath))
        return std::nullopt;
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return std::nullopt;
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString root = QDir::cleanPath(QFileInfo(dataDirectory).absoluteFilePath());
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    if (!isInsideDirectory(root, joined) || resolvedPath(joined) == resolvedPath(root))
        return std::nullopt;
    return joined;
}

QString defaultDialogFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

}  // namespace orvalis
