#pragma once

// Revealing files in the desktop's file manager: the file selected in a window of the file
// manager over D-Bus (org.freedesktop.FileManager1.ShowItems), else its folder opened by the
// desktop. Never starts a shell. Main thread only (D-Bus call and desktop services).

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QDBusConnection;

namespace orvalis {

class FileManager {
public:
    // The two ways of showing a file; each true when the desktop took the request.
    struct Backend {
        std::function<bool(const QStringList &fileUris)> showItems;
        std::function<bool(const QUrl &folder)> openFolder;
    };

    // ShowItems on the session bus and the desktop's URL handler.
    static Backend systemBackend();
    // org.freedesktop.FileManager1.ShowItems on the bus; true when it answered without error.
    static bool showItems(const QDBusConnection &bus, const QStringList &fileUris);

    // True when either way took the request. A path that is empty does nothing.
    static bool reveal(const QString &path, const Backend &backend = systemBackend());
};

}  // namespace orvalis
