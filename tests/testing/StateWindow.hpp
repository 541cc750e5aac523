#pragma once

// A window made from QML text whose root has the required property appState.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSize>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace orvalis::test {

// The window of the QML text (an ApplicationWindow with `required property QtObject appState`)
// at the given size, with the program's QML module importable; null, with the error reported,
// when it cannot be made.
inline std::unique_ptr<QObject> createStateWindow(QQmlEngine &engine, const QByteArray &qml, QObject *state, QSize size)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"appState", QVariant::fromValue(state)}, {"width", size.width()}, {"height", size.height()}}));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    return root;
}

}  // namespace orvalis::test
