/*
 * Puts a small QObject in front of the update controller and its service for the settings form.
 * Reads and writes go straight through, so no copy of a setting is kept here that could grow
 * stale. Only the feed URL is checked before it is passed on.
 */
#include "app/update/UpdateSettings.hpp"

#include "services/update/UpdateController.hpp"

#include <QUrl>

namespace orvalis {

UpdateSettings::UpdateSettings(QObject *parent) : UpdateSettings(UpdateController::shared(), parent) {}

UpdateSettings::UpdateSettings(UpdateController &controller, QObject *parent) : QObject(parent), controller_(controller)
{
    // Signal is connected to signal, so a change in the controller is re-emitted here. controller_
    // is a plain reference: the controller must outlive this object.
    connect(&controller, &UpdateController::updateCheckMessageChanged, this,
            &UpdateSettings::updateCheckMessageChanged);
    connect(&controller, &UpdateController::isCheckingForUpdatesChanged, this,
            &UpdateSettings::isCheckingForUpdatesChanged);
}

QString UpdateSettings::installedVersion() const
{
    return controller_.currentVersion() + QStringLiteral(" (Build ") + controller_.currentBuild() + QLatin1Char(')');
}

bool UpdateSettings::checksAtLaunch() const { return controller_.service().checksAtLaunch(); }

void UpdateSettings::setChecksAtLaunch(bool value) { controller_.service().setChecksAtLaunch(value); }

QString UpdateSettings::feedURL() const { return controller_.service().feedURLString(); }

QString UpdateSettings::defaultFeedURL() { return UpdateService::defaultFeedURL(); }

bool UpdateSettings::storeFeedURL(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // The scheme as typed: QUrl would lower-case it.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !trimmed.startsWith(QLatin1String("https:")))
        return false;
    // Stored before the notification, so a listener that reads the URL back on the signal gets the
    // new text.
    controller_.service().setFeedURLString(trimmed);
    controller_.notifyFeedURLChanged();
    return true;
}

QString UpdateSettings::updateCheckMessage() const { return controller_.updateCheckMessageText(); }

bool UpdateSettings::isCheckingForUpdates() const { return controller_.isCheckingForUpdates(); }

void UpdateSettings::checkNow() { controller_.checkForUpdates(false); }

}  // namespace orvalis
