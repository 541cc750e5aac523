/*
 * Backs the update section of the settings form with an UpdateSettings object that it owns. It
 * keeps its own copies of the launch switch and the feed URL, while the message and the checking
 * state are read through and their change signals passed on. The switch is written at once, but an
 * edited URL stays in the field until applyFeedURL stores it.
 */
#include "views/Update/UpdateSettingsViewModel.hpp"

#include "app/update/UpdateSettings.hpp"

#include <QApplication>

namespace orvalis {

UpdateSettingsViewModel::UpdateSettingsViewModel(QObject *parent) : QObject(parent)
{
    use(std::make_unique<UpdateSettings>());
}

// Defined here because the header only forward-declares UpdateSettings, and the unique_ptr needs
// the complete type to delete it.
UpdateSettingsViewModel::~UpdateSettingsViewModel() = default;

void UpdateSettingsViewModel::attach(UpdateController &controller)
{
    use(std::make_unique<UpdateSettings>(controller));
}

void UpdateSettingsViewModel::use(std::unique_ptr<UpdateSettings> settings)
{
    // Deleting the former object also ends its connections. The signals come last, so that whoever
    // reads a property in answer already gets the new object's values.
    settings_ = std::move(settings);
    checksAtLaunch_ = settings_->checksAtLaunch();
    feedURL_ = settings_->feedURL();
    connect(settings_.get(), &UpdateSettings::updateCheckMessageChanged, this,
            &UpdateSettingsViewModel::updateCheckMessageChanged);
    connect(settings_.get(), &UpdateSettings::isCheckingForUpdatesChanged, this,
            &UpdateSettingsViewModel::isCheckingForUpdatesChanged);
    emit checksAtLaunchChanged();
    emit feedURLChanged();
    emit updateCheckMessageChanged();
    emit isCheckingForUpdatesChanged();
}

QString UpdateSettingsViewModel::installedVersion() const { return settings_->installedVersion(); }

void UpdateSettingsViewModel::setChecksAtLaunch(bool value)
{
    if (checksAtLaunch_ == value)
        return;
    checksAtLaunch_ = value;
    settings_->setChecksAtLaunch(value);
    emit checksAtLaunchChanged();
}

void UpdateSettingsViewModel::setFeedURL(const QString &value)
{
    if (feedURL_ == value)
        return;
    feedURL_ = value;
    emit feedURLChanged();
}

bool UpdateSettingsViewModel::canApplyFeedURL() const { return feedURL_ != settings_->feedURL(); }

QString UpdateSettingsViewModel::updateCheckMessage() const { return settings_->updateCheckMessage(); }

bool UpdateSettingsViewModel::isCheckingForUpdates() const { return settings_->isCheckingForUpdates(); }

QString UpdateSettingsViewModel::checkButtonTitle() const
{
    return isCheckingForUpdates() ? QStringLiteral("Prüfe…") : QStringLiteral("Jetzt prüfen");
}

void UpdateSettingsViewModel::checkNow() { settings_->checkNow(); }

bool UpdateSettingsViewModel::applyFeedURL()
{
    if (settings_->storeFeedURL(feedURL_)) {
        // The field keeps what the user typed; only the button's state changes.
        emit feedURLChanged();
        return true;
    }
    if (beep_)
        beep_();
    else
        QApplication::beep();
    feedURL_ = settings_->feedURL();
    emit feedURLChanged();
    return false;
}

bool UpdateSettingsViewModel::resetFeedURL()
{
    // Takes the same path as a typed URL, so a refused store beeps and puts the stored URL back.
    setFeedURL(UpdateSettings::defaultFeedURL());
    return applyFeedURL();
}

}  // namespace orvalis
