// The program's controls style: a small busy indicator keeps its whole ring instead of the dot
// that Fusion's fixed padding leaves of it, and a text field narrower than its placeholder shows
// it whole on further lines instead of cutting it.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

// Builds single controls from QML text in a bare engine, without a window, and reads their
// geometry back through item properties. The first test compares the ring of a busy indicator with
// the size it was given; the second puts one text field through several widths and checks how its
// placeholder fits and whether the field's height follows.
TEST(ControlsStyle, ASmallBusyIndicatorDrawsItsRingAtItsSize)
{
    QQmlEngine engine;
    struct Case {
        int size;  // 0: its own size
        double ring;
    };
    // Up to 24 the ring fills the whole indicator; from there it stops growing at 28, so 34 and
    // the default width of 40 both give 28.
    for (const Case c : {Case{12, 12}, Case{18, 18}, Case{24, 24}, Case{34, 28}, Case{0, 28}}) {
        QQmlComponent component(&engine);
        // Both places are filled with the same number: 12 gives "width: 12; height: 12". With 0
        // nothing is set and the control takes its own size.
        const QByteArray size =
            c.size > 0 ? QByteArray("width: %1; height: %1").replace("%1", QByteArray::number(c.size)) : QByteArray();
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

TEST(ControlsStyle, ANarrowTextFieldShrinksOrWrapsItsPlaceholder)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The height is bound to implicitHeight, so the field can grow when its placeholder wraps.
    component.setData("import QtQuick\nimport QtQuick.Controls\nTextField { height: implicitHeight; placeholderText: "
                      "\"Ort oder Region suchen (z. B. Paris, Liège, Eupen, Aachen)...\" }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *field = qobject_cast<QQuickItem *>(object.get());
    auto *placeholder = field->findChild<QQuickItem *>(QStringLiteral("placeholder"));
    ASSERT_TRUE(placeholder);
    const double padding = field->property("leftPadding").toDouble() + field->property("rightPadding").toDouble();
    // The width of the unwrapped text. The cases are derived from it, so they hold for whatever
    // font is in use.
    const double line = placeholder->implicitWidth();
    field->setWidth(line + padding + 40);
    const double oneLineHeight = field->height();

    struct Case {
        const char *name;
        double width;
        int lines;  // 0: more than one
    };
    // At 85 percent of the line the text must still fit on one line; at 200 and 90 it has to wrap.
    for (const Case &c : {Case{"wide", line + padding + 40, 1}, Case{"a little narrow", line * 0.85 + padding, 1},
                          Case{"narrow", 200, 0}, Case{"very narrow", 90, 0}}) {
        SCOPED_TRACE(c.name);
        field->setWidth(c.width);
        EXPECT_FALSE(placeholder->property("truncated").toBool());
        // Half a pixel is allowed for rounding.
        EXPECT_LE(placeholder->property("contentWidth").toDouble(), placeholder->width() + 0.5);
        const int lines = placeholder->property("lineCount").toInt();
        if (c.lines == 1) {
            EXPECT_EQ(lines, 1);
            EXPECT_EQ(field->height(), oneLineHeight) << "a field on one line keeps its height";
        } else {
            EXPECT_GT(lines, 1);
            EXPECT_GE(field->height(), placeholder->property("contentHeight").toDouble() +
                                           field->property("topPadding").toDouble() +
                                           field->property("bottomPadding").toDouble() - 0.5);
        }

        // Typed text keeps the field's height.
        const double height = field->height();
        field->setProperty("text", QStringLiteral("Aachen"));
        EXPECT_EQ(field->height(), height);
        // An empty field shows its placeholder again, which the next case measures.
        field->setProperty("text", QString());
    }
}
