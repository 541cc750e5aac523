/*
 * Asks the desktop to show a file: reveal() turns the path into a file URI and tries the backend's
 * showItems first, then falls back to opening the containing folder. Both ways come in as
 * functions, so a caller can replace the desktop.
 */
#include "platform/FileManager.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace orvalis {

bool FileManager::showItems(const QDBusConnection &bus, const QStringList &fileUris)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << fileUris << QString();
    // Blocks the calling thread for at most three seconds; a timeout arrives as an error message,
    // so the result is false and reveal() goes on to the folder.
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

FileManager::Backend FileManager::systemBackend()
{
    Backend backend;
    backend.showItems = [](const QStringList &uris) { return showItems(QDBusConnection::sessionBus(), uris); };
    backend.openFolder = [](const QUrl &folder) { return QDesktopServices::openUrl(folder); };
    return backend;
}

bool FileManager::reveal(const QString &path, const Backend &backend)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (backend.showItems && backend.showItems({QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)}))
        return true;
    return backend.openFolder && backend.openFolder(QUrl::fromLocalFile(info.absolutePath()));
}

}  // namespace orvalis
