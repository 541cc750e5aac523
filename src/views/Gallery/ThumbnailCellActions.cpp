/*
 * Carries out a tile's file and clipboard actions without keeping any state between calls. Those
 * that work on a media file first resolve the data directory and file name through
 * mediaFilePath(), and a name without a path ends the action with an empty URL or false.
 */
#include "views/Gallery/ThumbnailCellActions.hpp"

#include "models/ImageRecord.hpp"
#include "platform/FileManager.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace orvalis {

QUrl ThumbnailCellActions::mediaUrl(const QString &dataRoot, const QString &filename) const
{
    const auto path = mediaFilePath(dataRoot, filename);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

// Only the last extension is replaced: "IMG.edit.jpg" suggests "IMG.edit.xmp" in the same folder.
QUrl ThumbnailCellActions::sidecarSuggestion(const QString &dataRoot, const QString &filename) const
{
    const auto path = mediaFilePath(dataRoot, filename);
    if (!path)
        return {};
    const QFileInfo media(*path);
    return QUrl::fromLocalFile(media.absolutePath() + QLatin1Char('/') + media.completeBaseName() +
                               QStringLiteral(".xmp"));
}

bool ThumbnailCellActions::exportSidecar(const QVariant &record, const QUrl &target) const
{
    // The record arrives from QML as a plain variant, so its type is checked before the value is
    // taken, and the target must be a local file to have a path to write to.
    if (!record.canConvert<ImageRecord>() || !target.isLocalFile())
        return false;
    const QString packet = XMPService::shared().generateXMP(record.value<ImageRecord>());
    return writeFileAtomically(target.toLocalFile(), packet.toUtf8(), nullptr, FileOwner::user);
}

bool ThumbnailCellActions::revealInFileManager(const QString &dataRoot, const QString &filename) const
{
    const auto path = mediaFilePath(dataRoot, filename);
    return path && FileManager::reveal(*path);
}

bool ThumbnailCellActions::copyImage(const QString &dataRoot, const QString &filename) const
{
    const auto path = mediaFilePath(dataRoot, filename);
    if (!path)
        return false;
    // Decoded before the clipboard is touched, so a failed read keeps what the user copied
    // earlier.
    const auto image = loadOriented(*path, 0);
    if (!image || image->isNull())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setImage(*image);
    return true;
}

void ThumbnailCellActions::copyText(const QString &text) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace orvalis
