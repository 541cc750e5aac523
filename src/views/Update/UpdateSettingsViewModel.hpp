#pragma once

// What the settings form's "Softwareupdate" section shows and edits: the installed version,
// the launch check, the feed URL (only https is stored) and a manual check. The two fields are
// read from the stored settings once, when the view model is made. Main thread only.

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>

namespace orvalis {

class UpdateController;
class UpdateSettings;

class UpdateSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString installedVersion READ installedVersion CONSTANT)
    Q_PROPERTY(bool checksAtLaunch READ checksAtLaunch WRITE setChecksAtLaunch NOTIFY checksAtLaunchChanged)
    Q_PROPERTY(QString feedURL READ feedURL WRITE setFeedURL NOTIFY feedURLChanged)
    // False while the field equals the stored URL character for character.
    Q_PROPERTY(bool canApplyFeedURL READ canApplyFeedURL NOTIFY feedURLChanged)
    Q_PROPERTY(QString updateCheckMessage READ updateCheckMessage NOTIFY updateCheckMessageChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(QString checkButtonTitle READ checkButtonTitle NOTIFY isCheckingForUpdatesChanged)

public:
    // Over UpdateController::shared() unless attached to another.
    explicit UpdateSettingsViewModel(QObject *parent = nullptr);
    ~UpdateSettingsViewModel() override;
    void attach(UpdateController &controller);

    QString installedVersion() const;
    bool checksAtLaunch() const { return checksAtLaunch_; }
    void setChecksAtLaunch(bool value);
    QString feedURL() const { return feedURL_; }
    void setFeedURL(const QString &value);
    bool canApplyFeedURL() const;
    QString updateCheckMessage() const;
    bool isCheckingForUpdates() const;
    QString checkButtonTitle() const;

    Q_INVOKABLE void checkNow();
    // Stores the trimmed field when it is an https URL and returns true; otherwise beeps, puts
    // the stored URL back into the field and returns false.
    Q_INVOKABLE bool applyFeedURL();
    Q_INVOKABLE bool resetFeedURL();

    void setBeepForTesting(std::function<void()> beep) { beep_ = std::move(beep); }

signals:
    void checksAtLaunchChanged();
    void feedURLChanged();
    void updateCheckMessageChanged();
    void isCheckingForUpdatesChanged();

private:
    void use(std::unique_ptr<UpdateSettings> settings);

    std::unique_ptr<UpdateSettings> settings_;
    bool checksAtLaunch_ = true;
    QString feedURL_;
    std::function<void()> beep_;
};

}  // namespace orvalis
