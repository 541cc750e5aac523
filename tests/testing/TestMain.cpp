// Shared main of the test binaries: a headless application object with its own temporary
// home and temporary folder, so tests never touch the user's folders or trash and tests
// running side by side never see each other's temporary files. A QML TypeError, ReferenceError
// or binding loop fails the test it happens in.

#include "support/WorkerShutdown.hpp"
#include "testing/QmlWarnings.hpp"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        if (QDir(home.path()).mkpath("tmp"))
            qputenv("TMPDIR", (home.path() + "/tmp").toUtf8());
    }
    // The program's controls style, where a test program links it.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "OrvalisStyle");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    orvalis::test::installQmlWarningRule();
    const int result = RUN_ALL_TESTS();
    // As the program does: no worker runs on while the application object and the statics go.
    orvalis::WorkerShutdown::shared().stopAll();
    return result;
}
