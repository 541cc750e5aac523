// The program's controls style: a small busy indicator keeps its whole ring instead of the dot
// that Fusion's fixed padding leaves of it.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

TEST(ControlsStyle, ASmallBusyIndicatorDrawsItsRingAtItsSize)
{
    QQmlEngine engine;
    struct Case {
        int size;  // 0: its own size
        double ring;
    };
    for (const Case c : {Case{12, 12}, Case{18, 18}, Case{24, 24}, Case{34, 28}, Case{0, 28}}) {
        QQmlComponent component(&engine);
        const QByteArray size = c.size > 0 ? QByteArray("width: %1; height: %1").replace("%1", QByteArray::number(c.size))
                                           : QByteArray();
        component.setData("import QtQuick\nimport QtQuick.Controls\nBusyIndicator { " + size + " }", QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto *indicator = qobject_cast<QQuickItem *>(object.get());
        auto *ring = indicator->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->width(), c.ring) << c.size;
        EXPECT_EQ(ring->height(), c.ring) << c.size;
        if (c.size == 0) {
            EXPECT_EQ(indicator->width(), 40) << "Fusion's own size";
        }
    }
}
