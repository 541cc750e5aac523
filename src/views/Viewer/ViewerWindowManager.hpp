#pragma once

// Owns the standalone viewer window: opens a record in it, reuses the window while it is shown,
// sizes a new one from the window the user works in, and forgets it when it closes.

#include "models/ImageRecord.hpp"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QQmlEngine;
class QWindow;

namespace orvalis {

class AppState;
class DetailViewerSheet;

// The viewer's target rectangle: 60 % of the base frame, at least 750 x 520, at most 85 % of the
// screen area (the upper bound wins), centred on the screen area. Without a base frame the screen
// area is the base; without a screen area, 1440 x 900 at the origin.
QRect viewerWindowRect(const std::optional<QRect> &baseFrame, const std::optional<QRect> &screenArea);

class ViewerWindowManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;
    // A reused window smaller than this is enlarged to the target rectangle.
    static constexpr int kReuseMinimumWidth = 550;
    static constexpr int kReuseMinimumHeight = 400;

    explicit ViewerWindowManager(QObject *parent = nullptr);
    ~ViewerWindowManager() override;

    // The engine the windows are built in; required before show().
    void setEngine(QQmlEngine *engine);
    // Shows the viewer for every record the state asks for.
    void attach(AppState &state);

    // Opens the record in the viewer window, reusing it while it is shown (not minimised).
    void show(const ImageRecord &image, AppState &state, const std::optional<QList<ImageRecord>> &playlist);

    // The window the manager currently cares for; none after it closed.
    QQuickWindow *window() const { return window_; }
    const std::optional<QList<ImageRecord>> &playlist() const { return playlist_; }
    // Closes and destroys every viewer window it made (also minimised ones).
    void closeAll();
    // The sheet shown in the window in care, or none.
    DetailViewerSheet *sheet() const;

    // Decoder of the sheets made from now on (tests: a slow fake).
    void setDecoderForTesting(std::function<QCoro::Task<std::optional<QImage>>(QString, int)> decoder)
    {
        decoder_ = std::move(decoder);
    }

private:
    QWindow *referenceWindow() const;
    QQuickWindow *createWindow(const QRect &target);
    void setContent(QQuickWindow *window, const ImageRecord &image, AppState &state,
                    const std::optional<QList<ImageRecord>> &playlist);
    void windowClosed(QQuickWindow *window);

    QQmlEngine *engine_ = nullptr;
    QPointer<QQuickWindow> window_;
    QList<QPointer<QQuickWindow>> made_;
    std::optional<QList<ImageRecord>> playlist_;
    std::function<QCoro::Task<std::optional<QImage>>(QString, int)> decoder_;
};

}  // namespace orvalis
