#pragma once

// Whether a control lies where a user can reach it: inside a container (the window, a column,
// a toolbar), in scene coordinates; and whether a text shows whole.

#include <QQuickItem>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

namespace orvalis::test {

inline QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Shown, not empty, and within the container; with horizontalOnly the item may lie above or
// below it (a column that scrolls vertically).
inline ::testing::AssertionResult liesInside(const QQuickItem *item, const QQuickItem *container,
                                             bool horizontalOnly = false)
{
    if (!item)
        return ::testing::AssertionFailure() << "no such item";
    const QString name = item->objectName();
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return ::testing::AssertionFailure() << name.toStdString() << " is not shown";
    const QRectF rect = sceneRect(item);
    const QRectF outer = sceneRect(container);
    // Half a pixel for rounding of fractional layouts.
    const qreal slack = 0.5;
    const bool inX = rect.left() >= outer.left() - slack && rect.right() <= outer.right() + slack;
    const bool inY = rect.top() >= outer.top() - slack && rect.bottom() <= outer.bottom() + slack;
    if (inX && (horizontalOnly || inY))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString() << " at x " << rect.left() << ".." << rect.right()
                                         << ", y " << rect.top() << ".." << rect.bottom() << " outside "
                                         << container->objectName().toStdString() << " at x " << outer.left() << ".."
                                         << outer.right() << ", y " << outer.top() << ".." << outer.bottom();
}

// A text item (Text, Label, a field's placeholder) that is neither elided nor cut at a line limit.
inline ::testing::AssertionResult showsWhole(const QQuickItem *text)
{
    if (!text)
        return ::testing::AssertionFailure() << "no such text";
    if (text->property("truncated").toBool())
        return ::testing::AssertionFailure() << text->objectName().toStdString() << " is cut: \""
                                             << text->property("text").toString().toStdString() << "\"";
    return ::testing::AssertionSuccess();
}

// The placeholder text of a text field, which the controls style names.
inline const QQuickItem *placeholderOf(const QQuickItem *field)
{
    return field ? field->findChild<QQuickItem *>(QStringLiteral("placeholder")) : nullptr;
}

}  // namespace orvalis::test
