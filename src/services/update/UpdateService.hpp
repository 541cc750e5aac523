#pragma once

// The update client's service: feed settings, the running bundle's version, the feed check,
// the download and verification of an offered update, the install schedule, the installer
// start and the last installation's status.
//
// Network work (check(), the download in prepareForInstallation()) runs through
// QNetworkAccessManager on the thread that owns the service (the main thread for shared());
// hashing and the image checks run on a worker thread and are awaited. Settings accessors and
// the static checks are safe from any thread. Only "https" is ever fetched.

#include "services/update/CodeSignature.hpp"
#include "services/update/DiskImage.hpp"
#include "services/update/UpdateInfo.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/types.h>

class QNetworkAccessManager;

namespace orvalis {

// A feed entry with its verified disk image in the per-version cache folder.
struct PreparedUpdate {
    UpdateInfo info;
    QString dmgPath;
};

// What the installer left for the next launch ("last-install.json").
struct UpdateInstallResult {
    bool succeeded = false;
    QString message;
    QString version;
    bool operator==(const UpdateInstallResult &) const = default;
};

// The eight strings of "install-plan.json", in their order.
struct UpdateInstallPlan {
    QString dmgPath;
    QString targetAppPath;
    QString expectedBundleIdentifier;
    QString expectedTeamIdentifier;
    QString expectedVersion;
    QString expectedBuild;
    QString expectedSHA256;
    QString statusPath;
};

// Compact JSON with the field names as keys in declaration order, "/" written as "\/".
QByteArray encodeInstallPlan(const UpdateInstallPlan &plan);

enum class VersionOrder { ascending = -1, same = 0, descending = 1 };

class UpdateService : public QObject {
    Q_OBJECT
public:
    struct UpdateCheckResult {
        enum class Kind { upToDate, updateAvailable, failed };
        Kind kind = Kind::failed;
        QString current;  // upToDate
        UpdateInfo info;  // updateAvailable
        QString message;  // failed
        static UpdateCheckResult upToDate(const QString &current) { return {Kind::upToDate, current, {}, {}}; }
        static UpdateCheckResult updateAvailable(const UpdateInfo &info)
        {
            return {Kind::updateAvailable, {}, info, {}};
        }
        static UpdateCheckResult failed(const QString &message) { return {Kind::failed, {}, {}, message}; }
        bool operator==(const UpdateCheckResult &) const = default;
    };

    static constexpr const char *feedURLKey = "orvalis_update_feed_url";
    static constexpr const char *checkAtLaunchKey = "orvalis_update_check_at_launch";
    static constexpr const char *cacheFolderName = "com.dorvek.Orvalis";
    static constexpr const char *fallbackBundleIdentifier = "com.dorvek.Orvalis";
    // The feed is read up to this many bytes; a longer one is cut off and the check fails.
    static constexpr qint64 maximumFeedBytes = qint64(1) << 20;
    // A feed that announces a larger image is refused before anything is downloaded.
    static constexpr int64_t maximumImageBytes = int64_t(2) << 30;
    // Free space kept on the cache's volume beyond the image and its extraction.
    static constexpr int64_t freeSpaceReserve = int64_t(64) << 20;

    // How long the feed and the image may go without a byte (idle) and take in all (total).
    struct TransferTimes {
        std::chrono::milliseconds feedIdle{15 * 1000};
        std::chrono::milliseconds feedTotal{60 * 1000};
        std::chrono::milliseconds downloadIdle{300 * 1000};
        std::chrono::milliseconds downloadTotal{60 * 60 * 1000};
    };
    // Bytes available to this user on the volume of a folder; none when it cannot be read.
    using FreeSpaceQuery = std::function<std::optional<int64_t>(const QString &folder)>;

    explicit UpdateService(QObject *parent = nullptr);
    ~UpdateService() override;

    // The process-wide instance; create it on the main thread.
    static UpdateService &shared();
    // Ends the network manager and its HTTP thread, dropping transfers under way; for the end of
    // the program, before Qt is torn down. Later checks and downloads fail as cancelled.
    void closeNetwork();

    static QString defaultFeedURL();
    // The stored feed URL (an empty stored text stays empty), else defaultFeedURL().
    QString feedURLString() const;
    void setFeedURLString(const QString &value);
    // True unless false was stored.
    bool checksAtLaunch() const;
    void setChecksAtLaunch(bool value);
    // The main bundle's "CFBundleShortVersionString" and "CFBundleVersion"; without them the
    // version and build number this program was built as.
    QString currentVersion() const;
    QString currentBuild() const;
    // A bundle the update can replace runs this program.
    static bool hasMainBundle();

    // Fetches and evaluates the feed; every failure is a failed result with an English text.
    QCoro::Task<UpdateCheckResult> check();
    static VersionOrder compareVersions(const QString &a, const QString &b);

    // Downloads and verifies the update into its per-version cache folder. Throws
    // NativeUpdateError, or UpdatePlatformError for file-system and network failures; after a
    // failure neither the working file nor any folder it made stays, unless something else
    // was put into that folder.
    QCoro::Task<PreparedUpdate> prepareForInstallation(UpdateInfo info);
    static bool isTrustedDownloadURL(const QUrl &url, const QString &feedURLString);
    // The file's SHA-256 as 64 lower-case hex digits, read a megabyte at a time.
    static QString sha256(const QString &path);
    // Cache folder + "com.dorvek.Orvalis/Updates/" + version + "-" + build, created. `made` gets
    // the folders that were missing and that the call makes, innermost first (also when it
    // throws).
    static QString updateDirectory(const UpdateInfo &info, QStringList &made);
    // What an image of this size needs on the cache's volume: itself, its extraction (taken as
    // three times the image, at most what the extraction allows) and freeSpaceReserve.
    static int64_t requiredFreeSpace(int64_t imageSize);

    // The checks on a downloaded image: the running bundle's team, then the application in the
    // image (identifier, version, build, signature, identifier and team). Blocking.
    static void preflightDiskImage(const QString &dmgPath, const UpdateInfo &info);
    static QString findApplication(const QString &mountPath, const QString &bundleIdentifier);
    static void validateApplication(const QString &appPath, const QString &bundleIdentifier,
                                    const QString &teamIdentifier, const QString &version,
                                    const std::optional<QString> &build);

    // Copies the installer beside the image, writes the plan and remembers both.
    void scheduleInstallation(const PreparedUpdate &prepared);
    void cancelScheduledInstallation();
    // Starts the scheduled installer once (taking the schedule); nothing when none is scheduled.
    void launchScheduledInstaller(pid_t parentPID);
    // The last status, read once: removed after it decoded; an undecodable file stays.
    std::optional<UpdateInstallResult> consumeInstallStatus();
    // Data folder + "com.dorvek.Orvalis/Updates/last-install.json" (the folder is created).
    static QString installStatusPath();
    // Finishes what a killed installation left: the staging copies and backups beside the
    // running bundle (once its seal holds) and the extraction folders in the update cache.
    // Nothing without a bundle or while an installer works in the bundle's folder. Returns the
    // paths removed. Blocking.
    static QStringList removeInstallerLeftovers();

    // Certificate authorities trusted in addition to the system's (the tests' own).
    void setCaCertificatesForTesting(const QList<QSslCertificate> &certificates) { testCertificates_ = certificates; }
    // The C library version compared with the feed's minimum.
    static void setOperatingSystemVersionForTesting(const std::optional<QString> &version);
    // The process the last launch started.
    pid_t lastLaunchedPidForTesting() const { return lastLaunchedPid_; }
    bool hasScheduledInstallationForTesting() const;
    void setTransferTimesForTesting(const TransferTimes &times) { times_ = times; }
    void setFreeSpaceQueryForTesting(FreeSpaceQuery query) { freeSpace_ = std::move(query); }

private:
    static QString operatingSystemVersion();
    // Throws UpdatePlatformError when the folder's volume cannot take an image of this size.
    void requireFreeSpace(const QString &folder, int64_t imageSize) const;
    // Fetches the image into workingPath (created new), stopping as soon as it passes
    // expectedSize; returns the final URL. Throws as prepareForInstallation().
    QCoro::Task<QUrl> download(UpdateInfo info, QString workingPath, QString feed, int64_t expectedSize);

    QNetworkAccessManager *network_ = nullptr;
    QList<QSslCertificate> testCertificates_;
    TransferTimes times_;
    FreeSpaceQuery freeSpace_;
    mutable std::mutex lock_;
    std::optional<QString> scheduledPlanPath_;
    std::optional<QString> scheduledHelperPath_;
    pid_t lastLaunchedPid_ = 0;
};

}  // namespace orvalis
