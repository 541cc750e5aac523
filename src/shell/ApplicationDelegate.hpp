#pragma once

#include <QObject>

#include <functional>

namespace orvalis {

enum class TerminateReply { terminateNow, terminateCancel };

// The application delegate: hands launch and quit to the update client. Every way to quit (the
// menu, Ctrl+Q, closing the main window) goes through requestQuit() and so through
// applicationShouldTerminate().
class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using TerminateHandler = std::function<TerminateReply()>;
    using Handler = std::function<void()>;

    explicit ApplicationDelegate(QObject *parent = nullptr);

    // Hooks the update client installs; without them launch and update checks do nothing and
    // quitting is always allowed.
    void setLaunchHandler(Handler handler) { launchHandler_ = std::move(handler); }
    void setTerminateHandler(TerminateHandler handler) { terminateHandler_ = std::move(handler); }
    void setCheckForUpdatesHandler(Handler handler) { checkForUpdatesHandler_ = std::move(handler); }

    void applicationDidFinishLaunching();
    TerminateReply applicationShouldTerminate();

    // Quits the application when the termination hook allows it.
    Q_INVOKABLE void requestQuit();
    Q_INVOKABLE void checkForUpdates();

signals:
    // Emitted when a quit request was granted, just before the event loop is told to end.
    void willTerminate();

private:
    Handler launchHandler_;
    TerminateHandler terminateHandler_;
    Handler checkForUpdatesHandler_;
};

}  // namespace orvalis
