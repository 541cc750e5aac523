#pragma once

// The whole shell with its main window, offscreen, and helpers to find and drive its items.

#include "app/AppState.hpp"
#include "shell/ApplicationDelegate.hpp"
#include "shell/ApplicationShell.hpp"
#include "views/Viewer/ViewerWindowManager.hpp"

#include "testing/SharedBaseMap.hpp"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace orvalis::test {

// Searches the object tree and the visual tree (popups live in the overlay).
inline QObject *findNamed(QObject *root, const QString &name)
{
    QList<QObject *> pending{root};
    QSet<QObject *> seen;
    while (!pending.isEmpty()) {
        QObject *object = pending.takeFirst();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        if (object->objectName() == name)
            return object;
        pending.append(object->children());
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                pending.append(child);
        }
        if (auto *window = qobject_cast<QQuickWindow *>(object))
            pending.append(window->contentItem());
    }
    return nullptr;
}

template <typename T = QQuickItem> T *findIn(QObject *root, const QString &name)
{
    return qobject_cast<T *>(findNamed(root, name));
}

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSharedBaseMap();
        ASSERT_TRUE(shell.loadMainWindow());
        window = qobject_cast<QQuickWindow *>(shell.engine().rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    template <typename T = QQuickItem> T *find(const QString &name) const { return findIn<T>(window, name); }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, center.toPoint());
    }

    // Waits until the popup is open and a frame has shown it: its items are laid out for that
    // frame, and until then may still lie where they were before its entries changed.
    void waitUntilShown(QObject *popup)
    {
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(frames.wait(5000));
    }

    AppState &state() { return shell.state(); }

    ApplicationShell shell;
    QQuickWindow *window = nullptr;
};

}  // namespace orvalis::test
