#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QQmlApplicationEngine;

namespace orvalis {

class AppState;
class SectionChangeHandler;
class ViewerWindowManager;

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

// The objects of one running shell: the state, the delegate, the viewer windows and the section
// rules, exposed to its QML engine as the singletons AppState, ApplicationDelegate and
// ViewerWindowManager.
class ApplicationShell {
public:
    ApplicationShell();
    ~ApplicationShell();
    ApplicationShell(const ApplicationShell &) = delete;
    ApplicationShell &operator=(const ApplicationShell &) = delete;

    AppState &state() { return *state_; }
    ApplicationDelegate &delegate() { return *delegate_; }
    ViewerWindowManager &viewers() { return *viewers_; }
    QQmlApplicationEngine &engine() { return *engine_; }

    // Loads the main window; false when it could not be created.
    bool loadMainWindow();

private:
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::unique_ptr<ViewerWindowManager> viewers_;
    std::unique_ptr<SectionChangeHandler> sections_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

// Creates the application object and the shell, shows the main window and runs the event loop.
// Returns the exit code.
int runApplication(int argc, char *argv[]);

}  // namespace orvalis
