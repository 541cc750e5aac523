/*
 * Opens records in a viewer window built from QML and tracks the windows until they close. A
 * request goes from the state's signal to show(), which works out a target rectangle and then
 * either refills the shown window or creates another. Each filling puts a new sheet into the
 * window's "sheet" property and retires the previous one. window_ is the window in care, while
 * made_ also holds older minimised ones, so that closeAll() can reach them.
 */
#include "views/Viewer/ViewerWindowManager.hpp"

#include "app/AppState.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

#include <cmath>

namespace orvalis {

namespace {

// Rounds halves away from zero.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

// A null window counts as not shown, so show() needs no separate check after a close.
bool isShown(const QWindow *window)
{
    return window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

// Ordinary top-level windows; popups, tool tips, tool and splash windows never serve.
bool canBecomeMain(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return type == Qt::Window || type == Qt::Dialog;
}

const QUrl kWindowUrl(QStringLiteral("qrc:/Orvalis/views/Viewer/ViewerWindow.qml"));
}  // namespace

QRect viewerWindowRect(const std::optional<QRect> &baseFrame, const std::optional<QRect> &screenArea)
{
    const QRect area = screenArea.value_or(QRect(0, 0, 1440, 900));
    const QRect base = baseFrame.value_or(area);
    // A base of 1000 x 800 on a 1920 x 1040 area gives 600 x 480, raised to 750 x 520. On an 800 x
    // 600 area the upper bound cuts that to 680 x 510.
    const double width = std::min<double>(std::max(rounded(base.width() * 0.6), 750), area.width() * 0.85);
    const double height = std::min<double>(std::max(rounded(base.height() * 0.6), 520), area.height() * 0.85);
    const int w = rounded(width);
    const int h = rounded(height);
    const double midX = area.x() + area.width() / 2.0;
    const double midY = area.y() + area.height() / 2.0;
    return QRect(rounded(midX - w / 2.0), rounded(midY - h / 2.0), w, h);
}

ViewerWindowManager::ViewerWindowManager(QObject *parent) : QObject(parent) {}

void ViewerWindowManager::setEngine(QQmlEngine *engine) { engine_ = engine; }

ViewerWindowManager::~ViewerWindowManager() { closeAll(); }

void ViewerWindowManager::attach(AppState &state)
{
    connect(&state, &AppState::viewerWindowRequested, this,
            [this, &state](const ImageRecord &record, const QList<ImageRecord> &playlist, bool hasPlaylist) {
                // The flag keeps "no playlist" apart from an empty one, which the list alone could
                // not express.
                show(record, state, hasPlaylist ? std::optional(playlist) : std::nullopt);
            });
    // A viewer of a library that can no longer be used would only offer edits that are refused.
    // Closed from the event loop: the change may come from within one of its own commands.
    connect(
        &state, &AppState::libraryUnavailabilityChanged, this,
        [this, &state] {
            if (state.isLibraryUnavailable())
                closeAll();
        },
        Qt::QueuedConnection);
}

// Prefers the first visible ordinary window that is not the viewer in care. The fallbacks take
// whatever has the focus, then the first top-level window; the result is null only when there is
// none of these.
QWindow *ViewerWindowManager::referenceWindow() const
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *candidate : windows) {
        if (candidate != window_ && candidate->isVisible() && canBecomeMain(candidate))
            return candidate;
    }
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    return windows.isEmpty() ? nullptr : windows.first();
}

void ViewerWindowManager::show(const ImageRecord &image, AppState &state,
                               const std::optional<QList<ImageRecord>> &playlist)
{
    if (!engine_) {
        qWarning("ViewerWindowManager: no engine to build the viewer window in");
        return;
    }
    QWindow *reference = referenceWindow();
    QScreen *screen = reference && reference->screen() ? reference->screen() : QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    const std::optional<QRect> area = screen ? std::optional(screen->availableGeometry()) : std::nullopt;
    const std::optional<QRect> base = reference ? std::optional(reference->frameGeometry()) : std::nullopt;
    const QRect target = viewerWindowRect(base, area);

    playlist_ = playlist;
    QQuickWindow *window = window_;
    // A minimised window is left as it is: a new one takes its place in window_, and the old one
    // stays in made_ until it closes.
    if (isShown(window)) {
        setContent(window, image, state, playlist);
        if (window->width() < kReuseMinimumWidth || window->height() < kReuseMinimumHeight)
            window->setGeometry(target);
    } else {
        window = createWindow(target);
        if (!window)
            return;
        // The content is set before the window is shown, so it does not appear without its sheet.
        // When creation fails, window_ keeps its earlier value.
        setContent(window, image, state, playlist);
        window_ = window;
        window->show();
    }
    window->raise();
    window->requestActivate();
}

QQuickWindow *ViewerWindowManager::createWindow(const QRect &target)
{
    QQmlComponent component(engine_, kWindowUrl);
    QObject *object = component.create();
    auto *window = qobject_cast<QQuickWindow *>(object);
    // The cast fails both when creation failed and when the root object is not a window; the
    // object is deleted in either case, and deleting null does nothing.
    if (!window) {
        qWarning("ViewerWindowManager: %s", qPrintable(component.errorString()));
        delete object;
        return nullptr;
    }
    // Keeps the QML engine's garbage collector away from the window, whose life ends in
    // windowClosed() or closeAll().
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    window->setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    window->setGeometry(target);
    made_.append(window);
    // A closed window is hidden; minimising keeps it visible.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible)
            windowClosed(window);
    });
    return window;
}

void ViewerWindowManager::setContent(QQuickWindow *window, const ImageRecord &image, AppState &state,
                                     const std::optional<QList<ImageRecord>> &playlist)
{
    window->setTitle(image.displayTitle());
    window->setProperty("imageId", QVariant::fromValue<qint64>(image.id));
    // The close callback holds a guarded pointer, so calling it after the window is gone does
    // nothing.
    QPointer<QQuickWindow> target = window;
    // The sheet lives with its window; saves it started outlive both.
    auto *sheet = new DetailViewerSheet(
        image, state, playlist, true,
        [target] {
            if (target)
                target->close();
        },
        window);
    sheet->setWindow(window);
    if (decoder_)
        sheet->setDecoderForTesting(decoder_);
    // The old sheet is read before the property is overwritten and retired only after the new one
    // is in place. Its deferred deletion lets a call still running inside it finish first.
    auto *old = window->property("sheet").value<DetailViewerSheet *>();
    window->setProperty("sheet", QVariant::fromValue(sheet));
    if (old) {
        old->disappeared();
        old->deleteLater();
    }
    // Starts last, once the window, a replaced decoder and the property are all set.
    sheet->start();
}

void ViewerWindowManager::windowClosed(QQuickWindow *window)
{
    // Only the window in care is forgotten; an older minimised one closing leaves it alone.
    if (window == window_) {
        window_ = nullptr;
        playlist_.reset();
    }
    made_.removeAll(window);
    // Deferred because this runs inside the window's own visibleChanged signal.
    window->deleteLater();
}

DetailViewerSheet *ViewerWindowManager::sheet() const
{
    return window_ ? window_->property("sheet").value<DetailViewerSheet *>() : nullptr;
}

void ViewerWindowManager::closeAll()
{
    // The loop runs over a copy, so a change to made_ during a deletion cannot disturb it. An
    // entry whose window is already gone is null and is skipped by delete.
    const auto windows = made_;
    made_.clear();
    window_ = nullptr;
    for (const QPointer<QQuickWindow> &window : windows)
        delete window.data();
}

}  // namespace orvalis
