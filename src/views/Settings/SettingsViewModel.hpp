#pragma once

// The settings form: storage, backups, hot folder, metadata, thumbnails, the model and the
// library maintenance jobs. One instance per form on screen; the settings and the library are
// shared through AppState, the job flags, progress figures and messages are the instance's own.
//
// Every watched setting is written to "settings.json" after each change of its value, whatever
// made it. Jobs started here run to their end when the form goes; their results then reach
// only the status line. While a job runs over the library (here or in another form, an import
// or an index job of the state), the data directory cannot be changed.

#include "models/AppSettings.hpp"
#include "platform/FileManager.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Settings/BackupListModel.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class ModelDownloadService;

class SettingsViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT

    // Storage
    Q_PROPERTY(QString dataDirectoryPath READ dataDirectoryPath NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString databaseFileName READ databaseFileName NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString modelsDirectoryPath READ modelsDirectoryPath NOTIFY settingsFieldsChanged)
    Q_PROPERTY(bool canChangeDataDirectory READ canChangeDataDirectory NOTIFY rulesChanged)
    Q_PROPERTY(QUrl dataDirectoryUrl READ dataDirectoryUrl NOTIFY settingsFieldsChanged)

    // Backups
    Q_PROPERTY(bool isBackingUp READ isBackingUp NOTIFY isBackingUpChanged)
    Q_PROPERTY(QString backupStatusMessage READ backupStatusMessageText NOTIFY backupStatusMessageChanged)
    Q_PROPERTY(bool hasBackupStatusMessage READ hasBackupStatusMessage NOTIFY backupStatusMessageChanged)
    Q_PROPERTY(QStringList existingBackups READ existingBackups NOTIFY existingBackupsChanged)
    Q_PROPERTY(orvalis::BackupListModel *shownBackups READ shownBackups CONSTANT)
    Q_PROPERTY(bool canBackup READ canBackup NOTIFY rulesChanged)

    // Hot folder and metadata
    Q_PROPERTY(bool autoWatchHotFolder READ autoWatchHotFolder WRITE setAutoWatchHotFolder NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString hotFolderPath READ hotFolderPath NOTIFY settingsFieldsChanged)
    Q_PROPERTY(bool hasHotFolder READ hasHotFolder NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString hotFolderText READ hotFolderText NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString heldHotFolder READ heldHotFolderText NOTIFY heldHotFolderChanged)
    Q_PROPERTY(bool hasHeldHotFolder READ hasHeldHotFolder NOTIFY heldHotFolderChanged)
    Q_PROPERTY(bool writeExifInPlace READ writeExifInPlace WRITE setWriteExifInPlace NOTIFY settingsFieldsChanged)

    // Thumbnails
    Q_PROPERTY(QVariantList thumbnailDimensionValues READ thumbnailDimensionValues CONSTANT)
    Q_PROPERTY(QStringList thumbnailDimensionLabels READ thumbnailDimensionLabels CONSTANT)
    Q_PROPERTY(int maxThumbnailDimensionIndex READ maxThumbnailDimensionIndex WRITE setMaxThumbnailDimensionIndex NOTIFY
                   settingsFieldsChanged)
    Q_PROPERTY(bool isRegenerating READ isRegenerating NOTIFY regenerationChanged)
    Q_PROPERTY(qint64 progressCount READ progressCount NOTIFY regenerationChanged)
    Q_PROPERTY(qint64 totalToRegenerate READ totalToRegenerate NOTIFY regenerationChanged)
    Q_PROPERTY(QString regenerateButtonText READ regenerateButtonText NOTIFY regenerationChanged)
    Q_PROPERTY(bool canRegenerate READ canRegenerate NOTIFY rulesChanged)

    // Model
    // The download service as QML binds to it (its own progress and error texts).
    Q_PROPERTY(QObject *downloadService READ downloadServiceObject NOTIFY downloadServiceChanged)
    Q_PROPERTY(bool isModelInstalled READ isModelInstalled NOTIFY modelStatusChanged)
    Q_PROPERTY(QString installedModelSize READ installedModelSizeText NOTIFY modelStatusChanged)
    Q_PROPERTY(QString modelFolderPath READ modelFolderPath NOTIFY settingsFieldsChanged)
    Q_PROPERTY(QString downloadStatusText READ downloadStatusText NOTIFY downloadDisplayChanged)
    Q_PROPERTY(QString downloadPercentText READ downloadPercentText NOTIFY downloadDisplayChanged)
    Q_PROPERTY(QString modelSizeNote READ modelSizeNote CONSTANT)
    Q_PROPERTY(bool autoRunOCR READ autoRunOCR WRITE setAutoRunOCR NOTIFY settingsFieldsChanged)
    Q_PROPERTY(bool autoRunAutoTagging READ autoRunAutoTagging WRITE setAutoRunAutoTagging NOTIFY settingsFieldsChanged)

    // Maintenance
    Q_PROPERTY(bool isIndexingMissing READ isIndexingMissing NOTIFY missingJobChanged)
    Q_PROPERTY(qint64 missingIndexedCount READ missingIndexedCount NOTIFY missingJobChanged)
    Q_PROPERTY(qint64 missingTotalCount READ missingTotalCount NOTIFY missingJobChanged)
    Q_PROPERTY(QString missingEmbeddingStatusText READ missingEmbeddingStatusTextValue NOTIFY missingJobChanged)
    Q_PROPERTY(QString missingButtonText READ missingButtonText NOTIFY missingJobChanged)
    Q_PROPERTY(QString missingBadgeText READ missingBadgeText NOTIFY rulesChanged)
    Q_PROPERTY(bool hasMissingEmbeddings READ hasMissingEmbeddings NOTIFY rulesChanged)
    Q_PROPERTY(bool isAutoTagging READ isAutoTagging NOTIFY autoTagJobChanged)
    Q_PROPERTY(double autoTagProgress READ autoTagProgress NOTIFY autoTagJobChanged)
    Q_PROPERTY(QString autoTagStatusText READ autoTagStatusText NOTIFY autoTagJobChanged)
    Q_PROPERTY(QString autoTagButtonText READ autoTagButtonText NOTIFY autoTagJobChanged)
    Q_PROPERTY(QString taxonomyNote READ taxonomyNote CONSTANT)
    Q_PROPERTY(bool canIndexMissing READ canIndexMissing NOTIFY rulesChanged)
    Q_PROPERTY(bool canAutoTag READ canAutoTag NOTIFY rulesChanged)
    Q_PROPERTY(bool canRepairOrientation READ canRepairOrientation NOTIFY rulesChanged)

public:
    static constexpr float autoTagThreshold = 0.23f;

    explicit SettingsViewModel(QObject *parent = nullptr);
    ~SettingsViewModel() override;

    // The appearance task: the backup list, the model status, then the missing count.
    Q_INVOKABLE void load();
    QCoro::Task<> appear();

    // Storage
    QString dataDirectoryPath() const;
    QUrl dataDirectoryUrl() const { return QUrl::fromLocalFile(dataDirectoryPath()); }
    QString databaseFileName() const;
    QString modelsDirectoryPath() const;
    bool canChangeDataDirectory() const;
    // Moves the library to the chosen folder (an empty URL changes nothing); completes once the
    // new library is open and the backup list read.
    Q_INVOKABLE void chooseDataDirectory(const QUrl &folder);
    QCoro::Task<> switchDataDirectory(QString path);
    Q_INVOKABLE bool revealDataDirectory() const;
    Q_INVOKABLE bool revealDatabaseFile() const;

    // Backups
    bool isBackingUp() const { return isBackingUp_; }
    const std::optional<QString> &backupStatusMessage() const { return backupStatusMessage_; }
    QString backupStatusMessageText() const { return backupStatusMessage_.value_or(QString()); }
    bool hasBackupStatusMessage() const { return backupStatusMessage_.has_value(); }
    const QStringList &existingBackups() const { return existingBackups_; }
    BackupListModel *shownBackups() const { return shownBackups_; }
    bool canBackup() const;
    // Copies the open database into the backups folder; completes once the copy has ended.
    Q_INVOKABLE void performBackup();
    QCoro::Task<> backUp();
    Q_INVOKABLE void loadExistingBackups();
    // Creates the backups folder, then reveals it.
    Q_INVOKABLE bool revealBackupsFolder() const;
    Q_INVOKABLE bool revealFile(const QString &path) const;

    // Hot folder and metadata
    bool autoWatchHotFolder() const;
    void setAutoWatchHotFolder(bool value);
    QString hotFolderPath() const;
    bool hasHotFolder() const;
    QString hotFolderText() const;
    // The hot folder of adopted settings whose watch waits for the user's word.
    QString heldHotFolderText() const { return heldHotFolder_.value_or(QString()); }
    bool hasHeldHotFolder() const { return heldHotFolder_.has_value(); }
    // Takes the chosen folder as hot folder and watches it; false (with a status text) for a
    // folder that is, contains or lies inside the data directory.
    Q_INVOKABLE bool chooseHotFolder(const QUrl &folder);
    Q_INVOKABLE bool revealHotFolder() const;
    bool writeExifInPlace() const;
    void setWriteExifInPlace(bool value);

    // Thumbnails
    static const QList<int> &thumbnailDimensions();
    QVariantList thumbnailDimensionValues() const;
    QStringList thumbnailDimensionLabels() const;
    int maxThumbnailDimensionIndex() const;
    void setMaxThumbnailDimensionIndex(int index);
    bool isRegenerating() const { return isRegenerating_; }
    qint64 progressCount() const { return progressCount_; }
    qint64 totalToRegenerate() const { return totalToRegenerate_; }
    QString regenerateButtonText() const;
    bool canRegenerate() const;
    Q_INVOKABLE void startThumbnailRegeneration();
    QCoro::Task<> regenerateThumbnails();
    Q_INVOKABLE void clearThumbnailCache();

    // Model
    ModelDownloadService *downloadService() const { return liveDownloadService(); }
    QObject *downloadServiceObject() const { return downloadObject_; }
    void setDownloadServiceForTesting(ModelDownloadService *service);
    bool isModelInstalled() const { return isModelInstalled_; }
    const std::optional<QString> &installedModelSize() const { return installedModelSize_; }
    QString installedModelSizeText() const { return installedModelSize_.value_or(QString()); }
    QString modelFolderPath() const;
    QString downloadStatusText() const;
    QString downloadPercentText() const;
    QString modelSizeNote() const;
    Q_INVOKABLE void checkModelStatus();
    Q_INVOKABLE void startModelDownload();
    QCoro::Task<> downloadModel();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE bool revealModelFolder() const;
    bool autoRunOCR() const;
    void setAutoRunOCR(bool value);
    bool autoRunAutoTagging() const;
    void setAutoRunAutoTagging(bool value);

    // Maintenance
    bool isIndexingMissing() const { return isIndexingMissing_; }
    qint64 missingIndexedCount() const { return missingIndexedCount_; }
    qint64 missingTotalCount() const { return missingTotalCount_; }
    const std::optional<QString> &missingEmbeddingStatusText() const { return missingEmbeddingStatusText_; }
    QString missingEmbeddingStatusTextValue() const { return missingEmbeddingStatusText_.value_or(QString()); }
    QString missingButtonText() const;
    QString missingBadgeText() const;
    bool hasMissingEmbeddings() const;
    bool isAutoTagging() const { return isAutoTagging_; }
    double autoTagProgress() const { return autoTagProgress_; }
    const QString &autoTagStatusText() const { return autoTagStatusText_; }
    QString autoTagButtonText() const;
    QString taxonomyNote() const;
    bool canIndexMissing() const;
    bool canAutoTag() const;
    bool canRepairOrientation() const;
    Q_INVOKABLE void startIndexingMissingEmbeddings();
    QCoro::Task<> indexMissingEmbeddings();
    Q_INVOKABLE void startAutoTagging();
    QCoro::Task<> autoTag();
    Q_INVOKABLE void startOrientationRepair();

    void setRevealBackendForTesting(FileManager::Backend backend) { revealBackend_ = std::move(backend); }

signals:
    void settingsFieldsChanged();
    void rulesChanged();
    void isBackingUpChanged();
    void backupStatusMessageChanged();
    void existingBackupsChanged();
    void heldHotFolderChanged();
    void regenerationChanged();
    void downloadServiceChanged();
    void modelStatusChanged();
    void downloadDisplayChanged();
    void missingJobChanged();
    void autoTagJobChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    // The change handler of the watched settings.
    void settingsReplaced();
    void editSettings(const std::function<void(AppSettings &)> &edit);
    void setDownloadService(ModelDownloadService *service);
    // The download service while it exists, else none.
    ModelDownloadService *liveDownloadService() const;
    void downloadRunningChanged();
    bool reveal(const QString &path) const;
    void setHeldHotFolder(const std::optional<QString> &folder);
    void setIsBackingUp(bool value);
    void setBackupStatusMessage(const std::optional<QString> &message);
    void setExistingBackups(const QStringList &paths);
    void setRegeneration(bool running, qint64 done, qint64 total);
    void setModelStatus(bool installed, const std::optional<QString> &size);
    void setMissingJob(bool running, qint64 done, qint64 total, const std::optional<QString> &text);
    void setAutoTagJob(bool running, double progress, const QString &text);

    // The watched settings as last seen.
    std::optional<AppSettings> seenSettings_;
    std::optional<QString> heldHotFolder_;

    bool isBackingUp_ = false;
    std::optional<QString> backupStatusMessage_;
    QStringList existingBackups_;
    BackupListModel *shownBackups_ = nullptr;

    bool isRegenerating_ = false;
    qint64 progressCount_ = 0;
    qint64 totalToRegenerate_ = 0;

    ModelDownloadService *downloadService_ = nullptr;
    QPointer<QObject> downloadObject_;
    QList<QMetaObject::Connection> downloadConnections_;
    bool sawDownloading_ = false;
    bool isModelInstalled_ = false;
    std::optional<QString> installedModelSize_;

    bool isIndexingMissing_ = false;
    qint64 missingIndexedCount_ = 0;
    qint64 missingTotalCount_ = 0;
    std::optional<QString> missingEmbeddingStatusText_;
    bool isAutoTagging_ = false;
    double autoTagProgress_ = 0;
    QString autoTagStatusText_;

    FileManager::Backend revealBackend_ = FileManager::systemBackend();
};

}  // namespace orvalis
