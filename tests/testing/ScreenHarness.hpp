/*
 * Loads one QML screen into its own QQuickView and lets a test find items by name, wait for
 * conditions and save what the window shows. The constructor stores the test's state in a static
 * pointer before it loads the QML, because the singleton callback reads that pointer when the
 * engine first needs AppState. The pointer holds one state at a time, so two harnesses must not
 * overlap, and the state must outlive its harness.
 */
#pragma once

// A section screen in a window of its own, rendered in software, with the QML singleton
// AppState pointing at the test's state, and screenshots kept under artifacts/<area>.

#include "app/AppState.hpp"

#include "testing/Patience.hpp"
#include "testing/SharedBaseMap.hpp"
#include "testing/QuickItems.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvalis::test {

class ScreenHarness {
public:
    ScreenHarness(AppState &state, const QString &qrcPath, QSize size = {1100, 760})
    {
        useSharedBaseMap();
        currentState() = &state;
        registerSingleton();
        // Qt wants the graphics API chosen before the first QQuickWindow exists, so this precedes
        // the view.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/") + qrcPath));
        EXPECT_EQ(view->status(), QQuickView::Ready);
        for (const QQmlError &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(size);
        view->show();
        // Null when the QML failed to load; the failures reported above do not stop the test.
        root = view->rootObject();
    }
    ~ScreenHarness() { currentState() = nullptr; }

    QQuickItem *item(const QString &name) const { return findItem(root, name); }
    // An item of a popup or sheet, which lives on the window's overlay.
    QQuickItem *overlayItem(const QString &name) const { return findItem(view->contentItem(), name); }

    void screenshot(const QString &area, const QString &name)
    {
        QTest::qWait(250);
        const QString folder = QDir::currentPath() + QStringLiteral("/artifacts/") + area;
        QDir().mkpath(folder);
        const QImage image = view->grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name));
    }

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = kEventLimitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            // qWait runs the event loop, so timers and queued signals can make the condition true.
            QTest::qWait(10);
        }
        return true;
    }

    std::unique_ptr<QQuickView> view;
    QQuickItem *root = nullptr;

private:
    static AppState *&currentState()
    {
        static AppState *state = nullptr;
        return state;
    }
    static void registerSingleton()
    {
        // A function static is initialised once per process. The callback captures nothing and
        // looks the state up when called, so one registration serves later harnesses too.
        static const bool registered = [] {
            qmlRegisterSingletonType<AppState>("Orvalis", 1, 0, "AppState", [](QQmlEngine *, QJSEngine *) -> QObject * {
                // Without this the engine would own the singleton object and delete it, though the
                // test owns it.
                QQmlEngine::setObjectOwnership(currentState(), QQmlEngine::CppOwnership);
                return currentState();
            });
            return true;
        }();
        (void)registered;
    }
};

}  // namespace orvalis::test
