/*
 * Backs a tile's file actions; only copyImage is asynchronous, handing the decode to a worker and
 * touching the clipboard once it resumes.
 */
#include "views/Common/ThumbnailCellActions.hpp"

#include "platform/FileManager.hpp"
#include "platform/ImageHelpers.hpp"
#include "support/Async.hpp"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace orvalis::ThumbnailCellActions {

QUrl sidecarSuggestion(const QString &mediaPath, const QString &folder)
{
    // completeBaseName() cuts only the last extension, so "a.b.jpg" suggests "a.b.xmp".
    const QFileInfo media(mediaPath);
    return QUrl::fromLocalFile(QDir(folder).filePath(media.completeBaseName() + QStringLiteral(".xmp")));
}

bool revealInFileManager(const QString &mediaPath) { return FileManager::reveal(mediaPath); }

std::optional<QImage> decodeOriented(const QString &mediaPath) { return loadOriented(mediaPath, 0); }

QCoro::Task<bool> copyImage(QString mediaPath, QPointer<QObject> guard, Decoder decode)
{
    // The lambda holds its own path and decoder, so the worker reads nothing from the coroutine's
    // frame.
    auto decoding = runOnWorker([mediaPath, decode = std::move(decode)] { return decode(mediaPath); });
    const std::optional<QImage> image = co_await std::move(decoding);
    // Tested after the await, since the guarded object can be destroyed during the suspension, and
    // before clear(), which would already lose the earlier content.
    if (!guard || !image || image->isNull())
        co_return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setImage(*image);
    co_return true;
}

void copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}  // namespace orvalis::ThumbnailCellActions
