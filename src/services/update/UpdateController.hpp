#pragma once

// The user-facing half of the update client: runs feed checks and installations through
// UpdateService, keeps what the update window and the settings section show, and owns the
// single update window through a host the shell provides. Main thread only.

#include "services/update/UpdateInfo.hpp"
#include "services/update/UpdateService.hpp"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvalis {

// What the controller needs of the windowing side.
class UpdateWindowHost {
public:
    virtual ~UpdateWindowHost() = default;
    // Brings the update window to the front, creating it (520 x 380, centred) when there is none.
    virtual void showWindow() = 0;
    // Closes the update window when it exists; a closed window is never reused.
    virtual void closeWindow() = 0;
    // Some window of the application shows a modal sheet or dialog.
    virtual bool hasAttachedSheet() const = 0;
    // Asks the application to quit through its should-terminate hook.
    virtual void requestTerminate() = 0;
    // A modal error alert.
    virtual void showAlert(const QString &message, const QString &informativeText) = 0;
};

class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableReleaseNotes READ availableReleaseNotes NOTIFY availableUpdateChanged)
    Q_PROPERTY(QUrl availableDownloadURL READ availableDownloadURL NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool availableSupportsAutomaticInstallation READ availableSupportsAutomaticInstallation NOTIFY
                   availableUpdateChanged)
    // False for a program without a bundle of its own (a build tree, a system-wide install).
    Q_PROPERTY(bool canInstallAutomatically READ canInstallAutomatically CONSTANT)
    Q_PROPERTY(bool hasUpdateCheckMessage READ hasUpdateCheckMessage NOTIFY updateCheckMessageChanged)
    Q_PROPERTY(QString updateCheckMessage READ updateCheckMessageText NOTIFY updateCheckMessageChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(bool isPreparingUpdate READ isPreparingUpdate NOTIFY isPreparingUpdateChanged)
    Q_PROPERTY(bool hasUpdateInstallMessage READ hasUpdateInstallMessage NOTIFY updateInstallMessageChanged)
    Q_PROPERTY(QString updateInstallMessage READ updateInstallMessageText NOTIFY updateInstallMessageChanged)
    Q_PROPERTY(bool updateInstallFailed READ updateInstallFailed NOTIFY updateInstallFailedChanged)
    Q_PROPERTY(bool updateCheckFailed READ updateCheckFailed NOTIFY updateCheckFailedChanged)
    Q_PROPERTY(QDateTime lastCheck READ lastCheckTime NOTIFY lastCheckChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString currentBuild READ currentBuild CONSTANT)
    Q_PROPERTY(QString feedURLString READ feedURLString NOTIFY feedURLStringChanged)

public:
    enum class TerminateReply { terminateNow, terminateCancel };

    explicit UpdateController(UpdateService &service, QObject *parent = nullptr);
    ~UpdateController() override;

    // The process-wide controller over UpdateService::shared().
    static UpdateController &shared();
    void setWindowHost(UpdateWindowHost *host) { host_ = host; }
    UpdateService &service() { return service_; }

    const std::optional<UpdateInfo> &availableUpdate() const { return availableUpdate_; }
    bool hasAvailableUpdate() const { return availableUpdate_.has_value(); }
    QString availableVersion() const { return availableUpdate_ ? availableUpdate_->version : QString(); }
    QString availableReleaseNotes() const;
    QUrl availableDownloadURL() const { return availableUpdate_ ? availableUpdate_->downloadURL : QUrl(); }
    bool availableSupportsAutomaticInstallation() const;
    bool canInstallAutomatically() const;
    const std::optional<QString> &updateCheckMessage() const { return updateCheckMessage_; }
    bool hasUpdateCheckMessage() const { return updateCheckMessage_.has_value(); }
    QString updateCheckMessageText() const { return updateCheckMessage_.value_or(QString()); }
    bool isCheckingForUpdates() const { return isCheckingForUpdates_; }
    bool isPreparingUpdate() const { return isPreparingUpdate_; }
    const std::optional<QString> &updateInstallMessage() const { return updateInstallMessage_; }
    bool hasUpdateInstallMessage() const { return updateInstallMessage_.has_value(); }
    QString updateInstallMessageText() const { return updateInstallMessage_.value_or(QString()); }
    bool updateInstallFailed() const { return updateInstallFailed_; }
    bool updateCheckFailed() const { return updateCheckFailed_; }
    const std::optional<QDateTime> &lastCheck() const { return lastCheck_; }
    QDateTime lastCheckTime() const { return lastCheck_.value_or(QDateTime()); }
    QString currentVersion() const { return service_.currentVersion(); }
    QString currentBuild() const { return service_.currentBuild(); }
    QString feedURLString() const { return service_.feedURLString(); }

    // Once at launch: the last installation's status, then the delayed silent check.
    void handleLaunch();
    // From the should-terminate hook: starts a scheduled installer; a failed start cancels the
    // schedule, reports it and keeps the application running.
    TerminateReply launchScheduledInstallerIfNeeded();
    // For a quit that cannot be refused (a signal, the end of the session): starts a scheduled
    // installer; a failure is only logged.
    void launchScheduledInstallerBeforeForcedQuit(const QString &reason);
    Q_INVOKABLE void checkForUpdates(bool silent);
    Q_INVOKABLE void downloadInstallAndRelaunchUpdate();
    Q_INVOKABLE void postpone();
    Q_INVOKABLE void closeWindow();
    Q_INVOKABLE void showWindow();
    // The settings changed the feed URL.
    void notifyFeedURLChanged() { emit feedURLStringChanged(); }

    // Every observed field at once (tests of the views).
    struct State {
        std::optional<UpdateInfo> availableUpdate = std::nullopt;
        std::optional<QString> updateCheckMessage = std::nullopt;
        bool isCheckingForUpdates = false;
        bool isPreparingUpdate = false;
        std::optional<QString> updateInstallMessage = std::nullopt;
        bool updateInstallFailed = false;
        bool updateCheckFailed = false;
    };
    void setStateForTesting(const State &state);
    void setLaunchCheckDelayForTesting(int milliseconds) { launchCheckDelayMs_ = milliseconds; }
    void setSheetWaitIntervalForTesting(int milliseconds) { sheetWaitIntervalMs_ = milliseconds; }

signals:
    void availableUpdateChanged();
    void updateCheckMessageChanged();
    void isCheckingForUpdatesChanged();
    void isPreparingUpdateChanged();
    void updateInstallMessageChanged();
    void updateInstallFailedChanged();
    void updateCheckFailedChanged();
    void lastCheckChanged();
    void feedURLStringChanged();

private:
    QCoro::Task<> runCheck();
    QCoro::Task<> runInstallation(UpdateInfo update);
    QCoro::Task<> terminateForInstallation();

    void setAvailableUpdate(const std::optional<UpdateInfo> &value);
    void setUpdateCheckMessage(const std::optional<QString> &value);
    void setIsCheckingForUpdates(bool value);
    void setIsPreparingUpdate(bool value);
    void setUpdateInstallMessage(const std::optional<QString> &value);
    void setUpdateInstallFailed(bool value);
    void setUpdateCheckFailed(bool value);

    UpdateService &service_;
    UpdateWindowHost *host_ = nullptr;
    std::optional<UpdateInfo> availableUpdate_;
    std::optional<QString> updateCheckMessage_;
    bool isCheckingForUpdates_ = false;
    bool isPreparingUpdate_ = false;
    std::optional<QString> updateInstallMessage_;
    bool updateInstallFailed_ = false;
    bool updateCheckFailed_ = false;
    std::optional<QDateTime> lastCheck_;
    int launchCheckDelayMs_ = 4000;
    int sheetWaitIntervalMs_ = 50;
};

}  // namespace orvalis
