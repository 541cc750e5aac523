#pragma once

// The window side of the update client: builds the update window from QML, closes and forgets
// it, tells whether a modal sheet blocks quitting, shows the error alert and opens downloads.
// Main thread only.

#include "services/update/UpdateController.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

#include <functional>

class QQmlEngine;

namespace orvalis {

class UpdateWindowPresenter : public QObject, public UpdateWindowHost {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 380;
    static constexpr int kMinimumWidth = 460;
    static constexpr int kMinimumHeight = 240;

    // terminate asks the application to quit through its should-terminate hook.
    UpdateWindowPresenter(UpdateController &controller, QQmlEngine &engine, std::function<void()> terminate,
                          QObject *parent = nullptr);
    ~UpdateWindowPresenter() override;

    void showWindow() override;
    void closeWindow() override;
    bool hasAttachedSheet() const override;
    void requestTerminate() override;
    void showAlert(const QString &message, const QString &informativeText) override;

    // Opens an update's download with the system's handler, but only an https address on the
    // feed's host; false (nothing opened) for anything else.
    Q_INVOKABLE bool openDownload(const QUrl &url);
    static bool isOpenableDownload(const QUrl &url, const QString &feedURLString);

    QQuickWindow *window() const { return window_; }
    // Replaces the system handler (tests).
    void setUrlOpenerForTesting(std::function<void(const QUrl &)> opener) { opener_ = std::move(opener); }
    // Alerts are recorded instead of shown (tests).
    void setAlertRecorderForTesting(std::function<void(const QString &, const QString &)> recorder)
    {
        alertRecorder_ = std::move(recorder);
    }

private:
    void forgetWindow(QQuickWindow *window);

    UpdateController &controller_;
    QQmlEngine &engine_;
    std::function<void()> terminate_;
    std::function<void(const QUrl &)> opener_;
    std::function<void(const QString &, const QString &)> alertRecorder_;
    QPointer<QQuickWindow> window_;
};

}  // namespace orvalis
