#pragma once

#include <memory>

class QQmlApplicationEngine;

namespace orvalis {

class AppState;
class ApplicationDelegate;
class QuitSignals;
class SectionChangeHandler;
class UpdateWindowPresenter;
class ViewerWindowManager;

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
    // Hands launch, quit and the update command to the update client, with its window.
    void connectUpdateClient();

private:
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::unique_ptr<ViewerWindowManager> viewers_;
    std::unique_ptr<SectionChangeHandler> sections_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<UpdateWindowPresenter> updateWindow_;
    std::unique_ptr<QuitSignals> quitSignals_;
};

// Creates the application object and the shell, shows the main window and runs the event loop.
// Returns the exit code.
int runApplication(int argc, char *argv[]);

}  // namespace orvalis
