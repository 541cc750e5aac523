/*
 * Tests showing a file in the desktop's file manager, first with callbacks in place of the desktop
 * and then over a real bus. reveal hands file URIs to the backend's first callback and opens the
 * containing folder through the second if the first returns false. The D-Bus test starts its own
 * dbus-daemon, which keeps it apart from the user's session.
 */
#include "platform/FileManager.hpp"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace orvalis {

namespace {

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    // The name and both arguments must match the call that arrives over the bus, or it finds no
    // slot.
    void ShowItems(const QStringList &uris, const QString &) { shown = uris; }
};

}  // namespace

TEST(FileManager, FallsBackToTheFolder)
{
    QStringList shown;
    QUrl opened;
    FileManager::Backend refusing{[&](const QStringList &uris) {
                                      shown = uris;
                                      return false;
                                  },
                                  [&](const QUrl &folder) {
                                      opened = folder;
                                      return true;
                                  }};
    EXPECT_TRUE(FileManager::reveal("/library/data/a b#1.jpg", refusing));
    // The space and the # must be escaped; a bare # would start a fragment and cut the file name
    // short.
    EXPECT_EQ(shown, QStringList{"file:///library/data/a%20b%231.jpg"});
    EXPECT_EQ(opened, QUrl::fromLocalFile("/library/data"));

    opened.clear();
    // The copied openFolder still writes to the same local variable, so a needless fallback would
    // show up in it.
    FileManager::Backend taking{[](const QStringList &) { return true; }, refusing.openFolder};
    EXPECT_TRUE(FileManager::reveal("/library/x.jpg", taking));
    EXPECT_TRUE(opened.isEmpty());

    shown.clear();
    EXPECT_FALSE(FileManager::reveal("", refusing));
    EXPECT_TRUE(shown.isEmpty());
}

TEST(FileManager, CallsShowItemsOverDBus)
{
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    // Without forking the daemon stays this process's child and can be killed at the end; its
    // address arrives on standard output.
    bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QDBusConnection client = QDBusConnection::connectToBus(address, "filemanager-client");
    ASSERT_TRUE(client.isConnected());
    // Nobody owns the name yet: the call fails and reveal would fall back.
    EXPECT_FALSE(FileManager::showItems(client, {"file:///x.jpg"}));

    QThread serviceThread;
    FakeFileManager fake;
    // showItems waits for the reply on this thread, so the slot needs another thread's event loop
    // to run in.
    fake.moveToThread(&serviceThread);
    serviceThread.start();
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, "filemanager-service");
        ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
        EXPECT_TRUE(FileManager::showItems(client, {"file:///library/a%20b.jpg"}));
        service.unregisterObject("/org/freedesktop/FileManager1");
    }
    serviceThread.quit();
    // Once the thread has ended, shown can be read here without a lock.
    serviceThread.wait();
    EXPECT_EQ(fake.shown, QStringList{"file:///library/a%20b.jpg"});

    // Named connections stay open until they are disconnected by name, even after the
    // QDBusConnection objects are gone.
    QDBusConnection::disconnectFromBus("filemanager-service");
    QDBusConnection::disconnectFromBus("filemanager-client");
    bus.kill();
    bus.waitForFinished();
}

}  // namespace orvalis

#include "FileManagerTest.moc"
