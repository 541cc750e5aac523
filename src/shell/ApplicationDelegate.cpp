/*
 * Forwards launch, quit and update-check events to optional hooks; a quit request reaches the
 * event loop only after the termination hook agrees.
 */
#include "shell/ApplicationDelegate.hpp"

#include <QCoreApplication>

namespace orvalis {

ApplicationDelegate::ApplicationDelegate(QObject *parent) : QObject(parent) {}

void ApplicationDelegate::applicationDidFinishLaunching()
{
    if (launchHandler_)
        launchHandler_();
}

TerminateReply ApplicationDelegate::applicationShouldTerminate()
{
    return terminateHandler_ ? terminateHandler_() : TerminateReply::terminateNow;
}

void ApplicationDelegate::requestQuit()
{
    if (applicationShouldTerminate() != TerminateReply::terminateNow)
        return;
    // Has to precede quit(): the shell's slot marks the quit as requested, which aboutToQuit
    // handling checks later.
    emit willTerminate();
    QCoreApplication::quit();
}

void ApplicationDelegate::checkForUpdates()
{
    if (checkForUpdatesHandler_)
        checkForUpdatesHandler_();
}

}  // namespace orvalis
