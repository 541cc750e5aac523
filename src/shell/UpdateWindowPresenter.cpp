/*
 * Keeps one update window at a time: showWindow builds it from QML, or brings it to the front
 * while window_ still points to it. Closing runs through the window's own visibility signal, which
 * leads to forgetWindow a turn of the event loop later, so the next showWindow builds a fresh one.
 * The other calls look for open modal windows and popups, show an error box, pass on the quit
 * request, and hand a download to the system once its address has passed the check against the
 * feed.
 */
#include "shell/UpdateWindowPresenter.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace orvalis {

namespace {

const QUrl kWindowUrl(QStringLiteral("qrc:/Orvalis/views/Update/UpdateWindow.qml"));

// A modal popup (the windows' sheets) open somewhere below object.
bool hasOpenModalPopup(const QObject *object)
{
    // findChildren descends the whole tree, so a popup deep inside a view is found too.
    const QList<QObject *> children = object->findChildren<QObject *>();
    for (const QObject *child : children)
        if (child->inherits("QQuickPopup") && child->property("modal").toBool() && child->property("opened").toBool())
            return true;
    return false;
}

}  // namespace

UpdateWindowPresenter::UpdateWindowPresenter(UpdateController &controller, QQmlEngine &engine,
                                             std::function<void()> terminate, QObject *parent)
    : QObject(parent),
      controller_(controller),
      engine_(engine),
      terminate_(std::move(terminate))
{
}

UpdateWindowPresenter::~UpdateWindowPresenter()
{
    // A delayed forgetWindow no longer runs once this object is gone, so the window is deleted at
    // once.
    if (window_)
        delete window_.data();
}

void UpdateWindowPresenter::showWindow()
{
    if (window_) {
        window_->show();
        window_->raise();
        window_->requestActivate();
        return;
    }
    QQmlComponent component(&engine_, kWindowUrl);
    // Initial properties are set before the bindings first run, so the QML can use controller and
    // presenter from the start.
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&controller_)},
         {QStringLiteral("presenter"), QVariant::fromValue<QObject *>(this)}});
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        std::printf("[Update] Update-Fenster konnte nicht erstellt werden: %s\n",
                    component.errorString().toUtf8().constData());
        delete object;
        return;
    }
    // Keeps the QML engine's garbage collector off the window; forgetWindow or the destructor
    // deletes it.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    window->resize(kWidth, kHeight);
    // In the middle of the window it was asked from, else of the screen.
    QWindow *parent = QGuiApplication::focusWindow();
    if (parent) {
        window->setTransientParent(parent);
        const QRect frame = parent->geometry();
        // A parent at x 100 and 1000 wide gives 100 + (1000 - 520) / 2 = 340.
        window->setPosition(frame.x() + (frame.width() - kWidth) / 2, frame.y() + (frame.height() - kHeight) / 2);
    } else if (const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
    }
    // Forgotten one turn after it began to close, so a closed window is never shown again.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        // The window is still emitting its signal here, so it must not be deleted yet.
        if (!visible)
            QTimer::singleShot(0, this, [this, window] { forgetWindow(window); });
    });
    window_ = window;
    window->show();
    window->raise();
    window->requestActivate();
}

void UpdateWindowPresenter::closeWindow()
{
    if (window_)
        window_->close();
}

void UpdateWindowPresenter::forgetWindow(QQuickWindow *window)
{
    // A window shown again meanwhile stays. The pointers are compared first: after two hides in
    // one turn, window may already be deleted when the second timer gets here.
    if (window_ != window || window->isVisible())
        return;
    window_ = nullptr;
    window->deleteLater();
}

bool UpdateWindowPresenter::hasAttachedSheet() const
{
    if (QGuiApplication::modalWindow() || QApplication::activeModalWidget())
        return true;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        if (!window->isVisible())
            continue;
        if (hasOpenModalPopup(window))
            return true;
        if (const auto *quick = qobject_cast<const QQuickWindow *>(window))
            if (quick->contentItem() && hasOpenModalPopup(quick->contentItem()))
                return true;
    }
    return false;
}

void UpdateWindowPresenter::requestTerminate()
{
    if (terminate_)
        terminate_();
}

void UpdateWindowPresenter::showAlert(const QString &message, const QString &informativeText)
{
    if (alertRecorder_) {
        alertRecorder_(message, informativeText);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orvalis AI"), message, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    // Runs a nested event loop until the box is answered; hasAttachedSheet reports true for that
    // time.
    box.exec();
}

bool UpdateWindowPresenter::isOpenableDownload(const QUrl &url, const QString &feedURLString)
{
    return url.isValid() && UpdateService::isTrustedDownloadURL(url, feedURLString);
}

bool UpdateWindowPresenter::openDownload(const QUrl &url)
{
    // QML can call this with any address, so the check is made here and not left to the caller.
    if (!isOpenableDownload(url, controller_.feedURLString())) {
        std::printf("[Update] Download-Adresse abgelehnt: %s\n", url.toString().toUtf8().constData());
        return false;
    }
    if (opener_)
        opener_(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

}  // namespace orvalis
