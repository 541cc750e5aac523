#pragma once

// Quits that cannot be refused: SIGTERM, SIGINT and SIGHUP (also the end of the session) end
// the event loop from the main thread. Whatever ends the loop without the delegate's quit
// request gets onForcedQuit with a reason first.

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace orvalis {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit QuitSignals(std::function<void(const QString &reason)> onForcedQuit, QObject *parent = nullptr);
    ~QuitSignals() override;

    // The delegate granted a quit: the forced-quit hook is not needed any more.
    void markRequestedQuit() { requested_ = true; }

private:
    void handleSignal();
    void handleAboutToQuit();

    std::function<void(const QString &)> onForcedQuit_;
    QSocketNotifier *notifier_ = nullptr;
    QString reason_ = QStringLiteral("Ende der Sitzung");
    bool requested_ = false;
};

}  // namespace orvalis
