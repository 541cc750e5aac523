/*
 * Drives an update from the feed check to the quit that lets the installer run, and publishes the
 * progress as observable state. A check fills availableUpdate_; an installation prepares that
 * update, schedules it with the service and asks the host to quit. The application's terminate
 * hook then calls launchScheduledInstallerIfNeeded, which starts the installer or keeps the
 * program open. The long steps are coroutines that test a QPointer after waiting, since the
 * controller may be destroyed meanwhile. State changes go through setters that signal only real
 * changes.
 */
#include "services/update/UpdateController.hpp"

#include "services/update/NativeUpdateError.hpp"
#include "support/Async.hpp"

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace orvalis {

namespace {

// Rounds of waiting for open dialogs; at the default interval of 50 ms this gives up after about
// two seconds.
constexpr int sheetWaitAttempts = 40;

}  // namespace

UpdateController::UpdateController(UpdateService &service, QObject *parent) : QObject(parent), service_(service) {}

UpdateController::~UpdateController() = default;

UpdateController &UpdateController::shared()
{
    // Allocated and not deleted, so no destructor runs during static destruction at exit. The
    // first call should come from the main thread, because the object belongs to the thread that
    // creates it.
    static auto *instance = new UpdateController(UpdateService::shared());
    return *instance;
}

QString UpdateController::availableReleaseNotes() const
{
    return availableUpdate_ && availableUpdate_->releaseNotes ? *availableUpdate_->releaseNotes : QString();
}

bool UpdateController::availableSupportsAutomaticInstallation() const
{
    return availableUpdate_ && availableUpdate_->supportsAutomaticInstallation();
}

bool UpdateController::canInstallAutomatically() const { return UpdateService::hasMainBundle(); }

void UpdateController::handleLaunch()
{
    // File clean-up stays off the main thread. The lambda captures nothing, so it does not depend
    // on the controller's lifetime, and the result is dropped on purpose.
    static_cast<void>(startOnWorker([] {
        for (const QString &path : UpdateService::removeInstallerLeftovers())
            std::printf("[Update] Rest einer abgebrochenen Installation entfernt: %s\n",
                        QFile::encodeName(path).constData());
    }));
    // A successful installation only leaves its message for the next time the window is shown; a
    // failed one opens the window at once.
    if (const auto status = service_.consumeInstallStatus()) {
        setUpdateInstallMessage(status->message);
        setUpdateInstallFailed(!status->succeeded);
        if (!status->succeeded)
            showWindow();
    }
    if (service_.checksAtLaunch()) {
        // The timer goes with the controller, so a gone controller checks nothing.
        QTimer::singleShot(launchCheckDelayMs_, this, [this] { checkForUpdates(true); });
    }
}

void UpdateController::checkForUpdates(bool silent)
{
    // One check at a time. A second silent request is dropped, while a request by the user brings
    // up the window on the check already running.
    if (isCheckingForUpdates_) {
        if (!silent)
            showWindow();
        return;
    }
    setIsCheckingForUpdates(true);
    // A silent check leaves the messages and the window alone until its result arrives.
    if (!silent) {
        setUpdateInstallMessage(std::nullopt);
        setUpdateInstallFailed(false);
        setUpdateCheckMessage(QStringLiteral("Suche nach Updates…"));
        showWindow();
    }
    // A QCoro task starts at once and runs on without its handle, so dropping the returned Task
    // does not stop the check.
    runCheck();
}

QCoro::Task<> UpdateController::runCheck()
{
    QPointer<UpdateController> self(this);
    auto checking = service_.check();
    const UpdateService::UpdateCheckResult result = co_await std::move(checking);
    if (!self)
        co_return;
    // Cleared before the result is published, so a handler reacting to the result may start
    // another check.
    setIsCheckingForUpdates(false);
    // Failed checks count too: this is the time of the last finished attempt, not of the last
    // success.
    lastCheck_ = QDateTime::currentDateTime();
    emit lastCheckChanged();
    switch (result.kind) {
    case UpdateService::UpdateCheckResult::Kind::upToDate:
        setAvailableUpdate(std::nullopt);
        setUpdateCheckFailed(false);
        setUpdateCheckMessage(QStringLiteral("Orvalis AI ist aktuell (Version ") + result.current +
                              QStringLiteral(")."));
        break;
    case UpdateService::UpdateCheckResult::Kind::updateAvailable:
        setAvailableUpdate(result.info);
        setUpdateCheckFailed(false);
        setUpdateCheckMessage(std::nullopt);
        // Only a found update opens the window from here. After a silent check, "up to date" and
        // "failed" just change the stored state.
        showWindow();
        break;
    case UpdateService::UpdateCheckResult::Kind::failed:
        setAvailableUpdate(std::nullopt);
        setUpdateCheckFailed(true);
        setUpdateCheckMessage(QStringLiteral("Update-Prüfung fehlgeschlagen: ") + result.message);
        break;
    }
}

void UpdateController::downloadInstallAndRelaunchUpdate()
{
    // The flag is set below before the coroutine starts, so a second click during preparation does
    // nothing.
    if (!availableUpdate_ || isPreparingUpdate_)
        return;
    setIsPreparingUpdate(true);
    setUpdateInstallFailed(false);
    setUpdateInstallMessage(QStringLiteral("Lade und prüfe Orvalis AI ") + availableUpdate_->version +
                            QStringLiteral("…"));
    runInstallation(*availableUpdate_);
}

// Takes the update by value: the coroutine keeps its own copy while suspended, even if a later
// check replaces availableUpdate_.
QCoro::Task<> UpdateController::runInstallation(UpdateInfo update)
{
    QPointer<UpdateController> self(this);
    std::optional<QString> failure;
    try {
        auto preparing = service_.prepareForInstallation(update);
        const PreparedUpdate prepared = co_await std::move(preparing);
        // Needed before service_ is touched, because that reference is a member of the controller.
        // A controller that went away during preparation schedules nothing.
        if (!self)
            co_return;
        service_.scheduleInstallation(prepared);
    } catch (const std::exception &error) {
        failure = updateErrorDescription(error);
    }
    // Preparation can also fail after the controller is gone. The handler therefore only stores
    // the text, and members are used after this test.
    if (!self)
        co_return;
    setIsPreparingUpdate(false);
    if (failure) {
        setUpdateInstallFailed(true);
        setUpdateInstallMessage(*failure);
        co_return;
    }
    setUpdateInstallMessage(
        QStringLiteral("Update geprüft. Orvalis AI wird jetzt beendet, installiert und neu gestartet."));
    auto terminating = terminateForInstallation();
    co_await std::move(terminating);
}

// Closes the update window, then asks the host to quit as soon as no dialog is open. If dialogs
// stay open through all rounds, the schedule is cancelled and the user is told to close them and
// try again.
QCoro::Task<> UpdateController::terminateForInstallation()
{
    QPointer<UpdateController> self(this);
    closeWindow();
    for (int attempt = 0; attempt < sheetWaitAttempts; ++attempt) {
        // A zero wait returns to the event loop once, so pending window events, such as those of
        // the closing just requested, can run before the host is asked about dialogs.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        if (!host_ || !host_->hasAttachedSheet()) {
            if (host_)
                host_->requestTerminate();
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(sheetWaitIntervalMs_));
        if (!self)
            co_return;
    }
    // Without this, a later ordinary quit would still start the installer after the user was told
    // that the attempt failed.
    service_.cancelScheduledInstallation();
    setUpdateInstallFailed(true);
    setUpdateInstallMessage(QStringLiteral(
        "Ein offener Dialog verhindert das Beenden. Bitte andere Dialoge schließen und erneut versuchen."));
    showWindow();
}

// The reply decides whether the quit goes on. It is terminateNow unless starting the installer
// throws.
UpdateController::TerminateReply UpdateController::launchScheduledInstallerIfNeeded()
{
    try {
        service_.launchScheduledInstaller(pid_t(QCoreApplication::applicationPid()));
        return TerminateReply::terminateNow;
    } catch (const std::exception &error) {
        const QString description = updateErrorDescription(error);
        // The schedule goes before the quit is refused, so the next quit is not held up by the
        // same failing installer.
        service_.cancelScheduledInstallation();
        setUpdateInstallMessage(QStringLiteral("Der Update-Installer konnte nicht gestartet werden: ") + description);
        setUpdateInstallFailed(true);
        showWindow();
        // Comes last because the alert is modal: message, failure flag and window are already in
        // place while it is open.
        if (host_)
            host_->showAlert(QStringLiteral("Orvalis Updater konnte nicht gestartet werden"), description);
        return TerminateReply::terminateCancel;
    }
}

void UpdateController::launchScheduledInstallerBeforeForcedQuit(const QString &reason)
{
    try {
        service_.launchScheduledInstaller(pid_t(QCoreApplication::applicationPid()));
    } catch (const std::exception &error) {
        service_.cancelScheduledInstallation();
        std::printf("[Update] Der Update-Installer konnte nicht gestartet werden (%s); das Beenden lässt sich "
                    "nicht abbrechen: %s\n",
                    reason.toUtf8().constData(), updateErrorDescription(error).toUtf8().constData());
        // The process is about to end, possibly without flushing its buffers, and the message
        // would be lost with them.
        std::fflush(stdout);
    }
}

void UpdateController::postpone()
{
    // Closing the window alone would leave a scheduled installer to start at the next quit.
    service_.cancelScheduledInstallation();
    closeWindow();
}

void UpdateController::closeWindow()
{
    if (host_)
        host_->closeWindow();
}

void UpdateController::showWindow()
{
    if (host_)
        host_->showWindow();
}

void UpdateController::setStateForTesting(const State &state)
{
    // Goes through the ordinary setters, so views get signals just for the fields that differ from
    // the current state.
    setAvailableUpdate(state.availableUpdate);
    setUpdateCheckMessage(state.updateCheckMessage);
    setIsCheckingForUpdates(state.isCheckingForUpdates);
    setIsPreparingUpdate(state.isPreparingUpdate);
    setUpdateInstallMessage(state.updateInstallMessage);
    setUpdateInstallFailed(state.updateInstallFailed);
    setUpdateCheckFailed(state.updateCheckFailed);
}

void UpdateController::setAvailableUpdate(const std::optional<UpdateInfo> &value)
{
    // The pattern of all the setters below: an equal value emits nothing, and the field is
    // assigned before the signal so that handlers read the new value.
    if (availableUpdate_ == value)
        return;
    availableUpdate_ = value;
    emit availableUpdateChanged();
}

void UpdateController::setUpdateCheckMessage(const std::optional<QString> &value)
{
    if (updateCheckMessage_ == value)
        return;
    updateCheckMessage_ = value;
    emit updateCheckMessageChanged();
}

void UpdateController::setIsCheckingForUpdates(bool value)
{
    if (isCheckingForUpdates_ == value)
        return;
    isCheckingForUpdates_ = value;
    emit isCheckingForUpdatesChanged();
}

void UpdateController::setIsPreparingUpdate(bool value)
{
    if (isPreparingUpdate_ == value)
        return;
    isPreparingUpdate_ = value;
    emit isPreparingUpdateChanged();
}

void UpdateController::setUpdateInstallMessage(const std::optional<QString> &value)
{
    if (updateInstallMessage_ == value)
        return;
    updateInstallMessage_ = value;
    emit updateInstallMessageChanged();
}

void UpdateController::setUpdateInstallFailed(bool value)
{
    if (updateInstallFailed_ == value)
        return;
    updateInstallFailed_ = value;
    emit updateInstallFailedChanged();
}

void UpdateController::setUpdateCheckFailed(bool value)
{
    if (updateCheckFailed_ == value)
        return;
    updateCheckFailed_ = value;
    emit updateCheckFailedChanged();
}

}  // namespace orvalis
