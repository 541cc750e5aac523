/*
 * Loads the main QML view from the program's resources and checks that it yields one visible
 * window with the expected title.
 */
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(OrvalisPlugin)

TEST(MainWindow, OpensWithItsTitle)
{
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Orvalis/views/Main/Main.qml")));
    // Must hold before first() is called, which needs a non-empty list.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Orvalis AI");
    EXPECT_TRUE(window->isVisible());
}
