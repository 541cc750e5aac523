#pragma once

// The update client as the settings form's "Softwareupdate" section uses it: the installed
// version, the launch check, the feed URL and a manual check. Main thread only.

#include <QObject>
#include <QString>

namespace orvalis {

class UpdateController;

class UpdateSettings : public QObject {
    Q_OBJECT

public:
    // Over the shared update controller.
    explicit UpdateSettings(QObject *parent = nullptr);
    explicit UpdateSettings(UpdateController &controller, QObject *parent = nullptr);

    // The running version: version + " (Build " + build + ")".
    QString installedVersion() const;
    bool checksAtLaunch() const;
    void setChecksAtLaunch(bool value);
    QString feedURL() const;
    static QString defaultFeedURL();
    // Stores the trimmed text when it is an https URL (the scheme as typed, in lower case) and
    // returns true; returns false and stores nothing otherwise.
    bool storeFeedURL(const QString &typed);
    QString updateCheckMessage() const;
    bool isCheckingForUpdates() const;
    void checkNow();

signals:
    void updateCheckMessageChanged();
    void isCheckingForUpdatesChanged();

private:
    UpdateController &controller_;
};

}  // namespace orvalis
