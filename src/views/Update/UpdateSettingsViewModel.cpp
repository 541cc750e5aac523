#include "views/Update/UpdateSettingsViewModel.hpp"

#include "services/update/UpdateController.hpp"

#include <QApplication>
#include <QUrl>

namespace orvalis {

UpdateSettingsViewModel::UpdateSettingsViewModel(QObject *parent) : QObject(parent)
{
    attach(UpdateController::shared());
}

void UpdateSettingsViewModel::attach(UpdateController &controller)
{
    disconnect(messageConnection_);
    disconnect(checkingConnection_);
    controller_ = &controller;
    checksAtLaunch_ = controller.service().checksAtLaunch();
    feedURL_ = controller.service().feedURLString();
    messageConnection_ = connect(&controller, &UpdateController::updateCheckMessageChanged, this,
                                 &UpdateSettingsViewModel::updateCheckMessageChanged);
    checkingConnection_ = connect(&controller, &UpdateController::isCheckingForUpdatesChanged, this,
                                  &UpdateSettingsViewModel::isCheckingForUpdatesChanged);
    emit checksAtLaunchChanged();
    emit feedURLChanged();
    emit updateCheckMessageChanged();
    emit isCheckingForUpdatesChanged();
}

QString UpdateSettingsViewModel::installedVersion() const
{
    return controller_->currentVersion() + QStringLiteral(" (Build ") + controller_->currentBuild()
           + QLatin1Char(')');
}

void UpdateSettingsViewModel::setChecksAtLaunch(bool value)
{
    if (checksAtLaunch_ == value)
        return;
    checksAtLaunch_ = value;
    controller_->service().setChecksAtLaunch(value);
    emit checksAtLaunchChanged();
}

void UpdateSettingsViewModel::setFeedURL(const QString &value)
{
    if (feedURL_ == value)
        return;
    feedURL_ = value;
    emit feedURLChanged();
}

bool UpdateSettingsViewModel::canApplyFeedURL() const { return feedURL_ != controller_->service().feedURLString(); }

QString UpdateSettingsViewModel::updateCheckMessage() const { return controller_->updateCheckMessageText(); }

bool UpdateSettingsViewModel::isCheckingForUpdates() const { return controller_->isCheckingForUpdates(); }

QString UpdateSettingsViewModel::checkButtonTitle() const
{
    return isCheckingForUpdates() ? QStringLiteral("Prüfe…") : QStringLiteral("Jetzt prüfen");
}

void UpdateSettingsViewModel::checkNow() { controller_->checkForUpdates(false); }

bool UpdateSettingsViewModel::applyFeedURL()
{
    const QString trimmed = feedURL_.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // The scheme as typed: QUrl would lower-case it.
    if (url.isValid() && url.scheme() == QLatin1String("https") && trimmed.startsWith(QLatin1String("https:"))) {
        controller_->service().setFeedURLString(trimmed);
        controller_->notifyFeedURLChanged();
        // The field keeps what the user typed; only the button's state changes.
        emit feedURLChanged();
        return true;
    }
    if (beep_)
        beep_();
    else
        QApplication::beep();
    feedURL_ = controller_->service().feedURLString();
    emit feedURLChanged();
    return false;
}

bool UpdateSettingsViewModel::resetFeedURL()
{
    setFeedURL(UpdateService::defaultFeedURL());
    return applyFeedURL();
}

}  // namespace orvalis
