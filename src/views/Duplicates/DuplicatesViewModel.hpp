#pragma once

// The duplicates screen's state: the threshold, the scan with its progress, the groups on screen
// and their actions (compare, keep the best image, delete one image, ignore), and the bulk
// cleanup sheet with its plan. Nothing of it outlives the screen.
//
// Every deletion re-reads the records of its groups first: a record that was trashed or removed
// since the scan leaves its group, so a cleanup never keeps only a trashed copy. Lists and
// banners change only when the deletion removed something.

#include "app/duplicates/DuplicateOperations.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Duplicates/DuplicateGroupListModel.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class ComparisonViewerModel;

class DuplicatesViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("views/Comparison/ComparisonViewerModel.hpp")
    Q_PROPERTY(double threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY thresholdChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY scanningChanged)
    Q_PROPERTY(double scanProgress READ scanProgress NOTIFY scanProgressChanged)
    Q_PROPERTY(QString scanningText READ scanningText NOTIFY scanProgressChanged)
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY scanningChanged)
    Q_PROPERTY(bool canScan READ canScan NOTIFY canScanChanged)
    // "intro", "empty", "noVectors" (the last scan had no vectors to compare) or "list".
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY thresholdChanged)
    Q_PROPERTY(QString introText READ introText NOTIFY canScanChanged)
    Q_PROPERTY(QString groupCountText READ groupCountText NOTIFY contentChanged)
    Q_PROPERTY(bool showsBulkButton READ showsBulkButton NOTIFY contentChanged)
    Q_PROPERTY(DuplicateGroupListModel *groups READ groups CONSTANT)
    Q_PROPERTY(QString banner READ banner NOTIFY bannerChanged)
    Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY bannerChanged)

    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm WRITE setShowDeleteConfirm NOTIFY deleteConfirmChanged)
    Q_PROPERTY(QString deleteConfirmButton READ deleteConfirmButton NOTIFY deleteConfirmChanged)
    Q_PROPERTY(QString deleteConfirmMessage READ deleteConfirmMessage NOTIFY deleteConfirmChanged)

    Q_PROPERTY(
        bool showBulkCleanupSheet READ showBulkCleanupSheet WRITE setShowBulkCleanupSheet NOTIFY bulkSheetChanged)
    Q_PROPERTY(bool moveToTrash READ moveToTrash WRITE setMoveToTrash NOTIFY planChanged)
    Q_PROPERTY(bool isCleaningUp READ isCleaningUp NOTIFY cleaningUpChanged)
    Q_PROPERTY(QString planSubtitle READ planSubtitle NOTIFY planChanged)
    Q_PROPERTY(int planKeptCount READ planKeptCount NOTIFY planChanged)
    Q_PROPERTY(int planDeleteCount READ planDeleteCount NOTIFY planChanged)
    Q_PROPERTY(QString planFreedText READ planFreedText NOTIFY planChanged)
    Q_PROPERTY(QString planFreedCaption READ planFreedCaption NOTIFY planChanged)
    Q_PROPERTY(QString planNote READ planNote NOTIFY planChanged)
    Q_PROPERTY(QString cleanupButtonText READ cleanupButtonText NOTIFY planChanged)
    Q_PROPERTY(QString cleanupProgressText READ cleanupProgressText NOTIFY planChanged)

public:
    static constexpr float kDefaultThreshold = 0.92f;
    static constexpr float kMinThreshold = 0.85f;
    static constexpr float kMaxThreshold = 0.99f;

    explicit DuplicatesViewModel(QObject *parent = nullptr);

    float threshold() const { return threshold_; }
    // Kept within 0.85 … 0.99 on the slider's steps of 0.01.
    void setThreshold(double value);
    QString thresholdText() const;
    bool isScanning() const { return isScanning_; }
    double scanProgress() const { return scanProgress_; }
    QString scanningText() const;
    bool hasScanned() const { return hasScanned_; }
    bool canScan() const;
    QString content() const;
    QString emptyText() const;
    // Names the number of vectors in the index.
    QString introText() const;
    QString groupCountText() const;
    bool showsBulkButton() const { return hasScanned_ && groups_->count() > 0; }
    DuplicateGroupListModel *groups() const { return groups_; }
    const QString &banner() const { return banner_; }
    bool bannerIsError() const { return bannerIsError_; }

    bool showDeleteConfirm() const { return showDeleteConfirm_; }
    void setShowDeleteConfirm(bool value);
    QString deleteConfirmButton() const;
    QString deleteConfirmMessage() const;

    bool showBulkCleanupSheet() const { return showBulkCleanupSheet_; }
    // Opening draws a fresh plan; closing is refused while a cleanup runs.
    void setShowBulkCleanupSheet(bool value);
    bool moveToTrash() const { return moveToTrash_; }
    void setMoveToTrash(bool value);
    bool isCleaningUp() const { return isCleaningUp_; }
    const DuplicateCleanupPlan &plan() const { return plan_; }
    QString planSubtitle() const;
    int planKeptCount() const { return int(plan_.keptImages.size()); }
    int planDeleteCount() const { return int(plan_.imagesToDelete.size()); }
    QString planFreedText() const;
    QString planFreedCaption() const;
    QString planNote() const;
    QString cleanupButtonText() const;
    QString cleanupProgressText() const;

    Q_INVOKABLE void startDuplicateScan();
    // Asks for the keep-best confirmation of the group.
    Q_INVOKABLE void requestKeepBest(const QString &groupId);
    // The confirmed keep-best of the group asked for last.
    Q_INVOKABLE void confirmKeepBest();
    Q_INVOKABLE void deleteSingleImage(qint64 imageId, const QString &groupId);
    Q_INVOKABLE void ignoreGroup(const QString &groupId);
    // Asks the view for the comparison sheet of the group (comparisonRequested).
    Q_INVOKABLE void requestComparison(const QString &groupId) { emit comparisonRequested(groupId); }
    // Puts the group's first two images into the comparison model; false with fewer than two.
    Q_INVOKABLE bool compare(const QString &groupId, orvalis::ComparisonViewerModel *comparison) const;
    Q_INVOKABLE void selectImage(const QString &groupId, qint64 imageId);
    // Opens the image in the viewer window with the group's images as the playlist.
    Q_INVOKABLE void openImage(const QString &groupId, qint64 imageId);
    Q_INVOKABLE void executeBulkCleanup();
    Q_INVOKABLE void dismissBanner();

    // The tasks behind the actions, for tests that await them.
    QCoro::Task<> scan();
    QCoro::Task<> keepBestAndRemoveRest(QUuid groupId);
    QCoro::Task<> deleteSingle(qint64 imageId, QUuid groupId);
    QCoro::Task<> bulkCleanup();

    // Banner texts.
    static QString keepBestBanner(int removed, int keptAsDissimilar);
    static QString bulkBanner(int removed, int kept, int keptAsDissimilar);

signals:
    void comparisonRequested(const QString &groupId);
    void thresholdChanged();
    void scanningChanged();
    void scanProgressChanged();
    void canScanChanged();
    void contentChanged();
    void bannerChanged();
    void deleteConfirmChanged();
    void bulkSheetChanged();
    void planChanged();
    void cleaningUpChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    std::optional<QString> dataRoot() const;
    void setBanner(const QString &text, bool isError);
    void setScanning(bool value);
    void setCleaningUp(bool value);
    void refreshPlan();
    // Re-reads the records of the groups and drops those no longer live. False (with the error in
    // the status line) when the library cannot be read.
    QCoro::Task<bool> refreshGroups(QList<QUuid> ids);

    DuplicateGroupListModel *groups_;
    float threshold_ = kDefaultThreshold;
    bool isScanning_ = false;
    double scanProgress_ = 0;
    bool hasScanned_ = false;
    // No image had a vector when the last scan began.
    bool scannedWithoutVectors_ = false;
    QString banner_;
    bool bannerIsError_ = false;
    std::optional<QUuid> groupToDelete_;
    bool showDeleteConfirm_ = false;
    bool showBulkCleanupSheet_ = false;
    bool moveToTrash_ = true;
    bool isCleaningUp_ = false;
    DuplicateCleanupPlan plan_;
};

}  // namespace orvalis
