#pragma once

// The persons screen's state: named persons, unnamed faces and the face count read from the
// library, the suggested groups of the last regrouping, the face scan and the regrouping runs,
// the narrowing of the unnamed faces to a person's look-alikes, and the naming, bulk naming and
// renaming with their dialogs. Only the grouping strictness ("faceClusterThreshold" in
// QSettings) outlives the screen. The work on the library is AppState's PersonsOperations;
// without them the screen stays empty.
//
// The scan is the program's one (PersonsOperations): a screen opened while it runs shows its
// progress and reloads when it ends. Every task of the screen may outlive it: each
// continuation checks that the view model still exists before it touches it.
//
// The implementation is split by concern: PersonsViewModel.cpp (fields, loading, runs,
// naming), PersonsNarrowing.cpp and PersonsSections.cpp (the sections' and dialogs' actions).
//
// A selection only ever names faces that are shown as unnamed: the selection is pruned to the
// displayed unnamed faces after every reload, and the bulk naming and its count use only the
// selected faces that are displayed.

#include "app/persons/PersonsOperations.hpp"
#include "models/FaceRecord.hpp"
#include "models/ImageRecord.hpp"
#include "platform/FileManager.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Persons/PersonsRowModel.hpp"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class PersonsViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int namedPersonCount READ namedPersonCount NOTIFY namedPersonsChanged)
    Q_PROPERTY(int unnamedFaceCount READ unnamedFaceCount NOTIFY unnamedFacesChanged)
    Q_PROPERTY(int totalFacesCount READ totalFacesCount NOTIFY totalFacesCountChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY scanningChanged)
    Q_PROPERTY(bool isNarrowing READ isNarrowing NOTIFY scanningChanged)
    Q_PROPERTY(double scanProgress READ scanProgress NOTIFY scanProgressChanged)
    Q_PROPERTY(QString scanStatusText READ scanStatusText NOTIFY scanProgressChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool showBulkNameDialog READ showBulkNameDialog WRITE setShowBulkNameDialog NOTIFY dialogsChanged)
    Q_PROPERTY(QString bulkNameInput READ bulkNameInput WRITE setBulkNameInput NOTIFY dialogsChanged)
    Q_PROPERTY(QString nameInput READ nameInput WRITE setNameInput NOTIFY dialogsChanged)
    Q_PROPERTY(bool showNameDialog READ showNameDialog WRITE setShowNameDialog NOTIFY dialogsChanged)
    Q_PROPERTY(QString personToRename READ personToRenameText NOTIFY dialogsChanged)
    Q_PROPERTY(QString renameInput READ renameInput WRITE setRenameInput NOTIFY dialogsChanged)
    Q_PROPERTY(bool showRenameDialog READ showRenameDialog WRITE setShowRenameDialog NOTIFY dialogsChanged)
    Q_PROPERTY(QString filteredPersonName READ filteredPersonNameText NOTIFY narrowingChanged)
    Q_PROPERTY(bool isFiltered READ isFiltered NOTIFY narrowingChanged)
    Q_PROPERTY(double filterThreshold READ filterThreshold WRITE setFilterThreshold NOTIFY narrowingChanged)
    Q_PROPERTY(PersonsRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(QStringList knownNames READ knownNames NOTIFY namedPersonsChanged)
    Q_PROPERTY(bool isClustering READ isClustering NOTIFY clusteringChanged)
    Q_PROPERTY(QString clusterStatusText READ clusterStatusText NOTIFY clusteringChanged)
    Q_PROPERTY(double clusterThreshold READ clusterThreshold WRITE setClusterThreshold NOTIFY clusterThresholdChanged)
    Q_PROPERTY(QString emptyStateDescription READ emptyStateDescription CONSTANT)

public:
    using Cluster = PersonsOperations::Cluster;

    // The user default of the grouping strictness.
    static constexpr const char *kClusterThresholdKey = "faceClusterThreshold";
    static constexpr double kDefaultClusterThreshold = 0.85;
    static constexpr int kUnnamedFaceLimit = 1000;

    // The narrowing to a person's look-alikes.
    static constexpr float kInitialFilterThreshold = 0.8f;
    static constexpr float kProbeThreshold = 0.65f;
    static constexpr int kSearchLimit = 150;
    static constexpr float kStrictnessWithoutProbeHits = 0.75f;
    static constexpr float kStrictnessMargin = 0.05f;
    static constexpr float kStrictnessCeiling = 0.84f;
    static constexpr float kStrictnessFloor = 0.74f;
    static constexpr int kMaxNarrowedFaces = 60;

    explicit PersonsViewModel(QObject *parent = nullptr);
    ~PersonsViewModel() override;

    // Fields

    const std::vector<PersonSummary> &namedPersons() const { return namedPersons_; }
    int namedPersonCount() const { return int(namedPersons_.size()); }
    const std::vector<FaceOnImage> &unnamedFaces() const { return unnamedFaces_; }
    int unnamedFaceCount() const { return int(unnamedFaces_.size()); }
    int totalFacesCount() const { return totalFacesCount_; }

    // A scan of the library runs, whichever screen started it.
    bool isScanning() const;
    // The narrowing gathers the person's image vectors; kept apart from the scan's flag.
    bool isNarrowing() const { return isNarrowing_; }
    float scanProgress() const { return scanProgress_; }
    const QString &scanStatusText() const { return scanStatusText_; }

    const QSet<int64_t> &selectedFaceIds() const { return selectedFaceIds_; }
    void setSelectedFaceIds(const QSet<int64_t> &ids);
    Q_INVOKABLE void toggleFaceSelection(qint64 faceId);
    // The selected faces that are displayed as unnamed: what a bulk naming names.
    QList<int64_t> displayedSelection() const;
    int selectedCount() const { return int(displayedSelection().size()); }

    bool showBulkNameDialog() const { return showBulkNameDialog_; }
    void setShowBulkNameDialog(bool value);
    const QString &bulkNameInput() const { return bulkNameInput_; }
    void setBulkNameInput(const QString &text);
    const std::optional<FaceRecord> &faceToName() const { return faceToName_; }
    const QString &nameInput() const { return nameInput_; }
    void setNameInput(const QString &text);
    bool showNameDialog() const { return showNameDialog_; }
    void setShowNameDialog(bool value);
    const std::optional<QString> &personToRename() const { return personToRename_; }
    QString personToRenameText() const { return personToRename_.value_or(QString()); }
    const QString &renameInput() const { return renameInput_; }
    void setRenameInput(const QString &text);
    bool showRenameDialog() const { return showRenameDialog_; }
    void setShowRenameDialog(bool value);

    const std::optional<QString> &filteredPersonName() const { return filteredPersonName_; }
    QString filteredPersonNameText() const { return filteredPersonName_.value_or(QString()); }
    const std::optional<QSet<int64_t>> &filteredFaceIds() const { return filteredFaceIds_; }
    bool isFiltered() const { return filteredFaceIds_.has_value(); }
    float filterThreshold() const { return filterThreshold_; }
    void setFilterThreshold(double value);
    const std::optional<std::vector<float>> &activeCentroidVector() const { return activeCentroidVector_; }
    const QHash<int64_t, float> &faceSimilarityScores() const { return faceSimilarityScores_; }

    const std::vector<Cluster> &faceClusters() const { return faceClusters_; }
    const QHash<int64_t, ImageRecord> &clusterImages() const { return clusterImages_; }
    const QSet<QString> &dismissedClusterIds() const { return dismissedClusterIds_; }
    void setDismissedClusterIds(const QSet<QString> &ids);
    const QHash<QString, QSet<int64_t>> &excludedClusterFaces() const { return excludedClusterFaces_; }
    void setExcludedClusterFaces(const QHash<QString, QSet<int64_t>> &faces);
    bool isClustering() const { return isClustering_; }
    const QString &clusterStatusText() const { return clusterStatusText_; }
    double clusterThreshold() const { return clusterThreshold_; }
    // Stored as the user default at once.
    void setClusterThreshold(double value);

    // The empty state's description.
    static QString emptyStateDescription();

    // The rows of the scrolling content.
    PersonsRowModel *rows() { return rows_; }
    // The names of the named persons, in their order.
    QStringList knownNames() const;

    // Texts: a count with German digit grouping; the scan's whole percentage (cut towards zero,
    // in 32-bit floating point); a strictness with two decimals after a full stop.
    Q_INVOKABLE static QString formatCount(int count);
    Q_INVOKABLE static int scanPercent(double progress);
    Q_INVOKABLE static QString formatStrictness(double threshold);

    // Derived lists

    // With a narrowing: its faces by score (stable); otherwise the unnamed faces that are in no
    // visible group.
    std::vector<FaceOnImage> displayedUnnamedFaces() const;
    std::vector<Cluster> visibleClusters() const;

    // The narrowing's strictness from the best probe score (none without a hit).
    static float narrowingStrictness(std::optional<float> bestProbeScore);
    // The strictness as the status texts write it ("%.2f").
    static QString strictnessText(float threshold);

    // Actions (each starts its task and returns at once)

    // The screen's start: reloads, then regroups with missing face vectors computed.
    Q_INVOKABLE void load() { start(); }
    Q_INVOKABLE void startFaceScan();
    Q_INVOKABLE void requestRefreshClusters(bool computeMissing) { refreshClusters(computeMissing); }
    void filterUnnamedFaces(const QString &name, const ImageRecord &sampleImage);
    // The narrowing for a listed person, with the person's sample image.
    Q_INVOKABLE void filterUnnamedFacesForPerson(const QString &name);
    Q_INVOKABLE void recalculateFilteredFaces() { recalculate(); }
    Q_INVOKABLE void clearFaceFilter();
    Q_INVOKABLE void savePersonName(qint64 faceId, const QString &name) { nameFace(faceId, name); }
    void saveBulkPersonName(const QList<int64_t> &faceIds, const QString &name) { nameFaces(faceIds, name); }
    Q_INVOKABLE void performRenamePerson(const QString &oldName, const QString &newName)
    {
        renamePerson(oldName, newName);
    }
    Q_INVOKABLE void openPersonPhotos(const QString &name);

    // The unnamed faces section
    Q_INVOKABLE void clearSelection() { setSelectedFaceIds({}); }
    // "Keine auswählen" when as many faces are selected as are displayed, else "Alle auswählen".
    bool selectsNone() const;
    Q_INVOKABLE void selectAllOrNone();
    Q_INVOKABLE void findSimilarForFace(qint64 faceId);
    // Shows the face's file in the file manager; false when the desktop took no request.
    Q_INVOKABLE bool revealFace(qint64 faceId) const;
    void setRevealBackendForTesting(FileManager::Backend backend) { revealBackend_ = std::move(backend); }

    // The suggested groups section and its cards
    Q_INVOKABLE void dismissCluster(const QString &clusterId);
    Q_INVOKABLE void showDismissedClusters() { setDismissedClusterIds({}); }
    Q_INVOKABLE void toggleClusterFaceExclusion(const QString &clusterId, qint64 faceId);
    QString clusterNameInput(const QString &clusterId) const { return clusterNameInputs_.value(clusterId); }
    Q_INVOKABLE void setClusterNameInput(const QString &clusterId, const QString &text);
    bool isClusterExpanded(const QString &clusterId) const { return expandedClusterIds_.contains(clusterId); }
    Q_INVOKABLE void toggleClusterExpanded(const QString &clusterId);
    // The group's faces that are not excluded, in the group's order.
    QList<int64_t> includedClusterFaceIds(const QString &clusterId) const;
    // The suggestion box's "Ja, zuweisen": the suggested name as stored.
    Q_INVOKABLE void assignClusterSuggestion(const QString &clusterId);
    // "Zuweisen" and Return in the name field: the trimmed typed name; empties the field.
    Q_INVOKABLE void assignClusterTypedName(const QString &clusterId);
    // Hides the group at once and names the faces.
    void assignCluster(const QString &clusterId, const QString &name, const QList<int64_t> &faceIds);
    // A slider release: one regrouping without computing missing vectors.
    Q_INVOKABLE void regroup() { refreshClusters(false); }

    // The dialogs
    Q_INVOKABLE void openBulkNameDialog();
    // "Zuweisen": names the displayed selection with the trimmed input and closes the dialog.
    Q_INVOKABLE void assignBulkName();
    // The narrowing banner's confirmation: names the displayed selection after the narrowed
    // person, then ends the narrowing.
    Q_INVOKABLE void confirmNarrowing();
    Q_INVOKABLE void openNameDialog(qint64 faceId);
    Q_INVOKABLE void cancelNameDialog();
    // "Speichern"
    Q_INVOKABLE void saveNameDialog();
    Q_INVOKABLE void openRenameDialog(const QString &name);
    Q_INVOKABLE void cancelRenameDialog();
    // "Umbenennen"
    Q_INVOKABLE void confirmRenameDialog();

    // The tasks behind the actions, for tests and callers that await them.
    QCoro::Task<> start();
    QCoro::Task<> reloadData();
    QCoro::Task<> scan();
    QCoro::Task<> refreshClusters(bool computeMissing);
    QCoro::Task<> narrow(QString name, ImageRecord sampleImage);
    QCoro::Task<> recalculate();
    QCoro::Task<> nameFace(int64_t faceId, QString name);
    QCoro::Task<> nameFaces(QList<int64_t> faceIds, QString name);
    QCoro::Task<> renamePerson(QString oldName, QString newName);

signals:
    void namedPersonsChanged();
    void unnamedFacesChanged();
    void totalFacesCountChanged();
    void scanningChanged();
    void scanProgressChanged();
    void selectionChanged();
    void dialogsChanged();
    void narrowingChanged();
    void clustersChanged();
    void clusteringChanged();
    void clusterThresholdChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    template <typename T, typename Signal> void assign(T &field, const T &value, Signal signal)
    {
        if (field == value)
            return;
        field = value;
        emit(this->*signal)();
    }
    QString dataRoot() const;
    PersonsOperations *persons() const;
    // Reloads and regroups with missing vectors computed, after a scan.
    QCoro::Task<> afterScan();
    void setNarrowing(bool value);
    void setScanStatus(std::optional<float> progress, const QString &text);
    void setClusterStatusText(const QString &text);
    // Keeps only the selected faces that are displayed as unnamed.
    void pruneSelection();
    std::optional<FaceOnImage> unnamedFace(int64_t faceId) const;
    // Before this screen's first grouping: the program's last groups of the same strictness
    // whose faces are all listed as unnamed, with their items, so that the screen does not lay
    // out every face as ungrouped until its regrouping gives them again.
    void takeLastGroups(const PersonsOperations &operations);

    // False once the view model is gone; read by the services' threads.
    std::shared_ptr<std::atomic_bool> alive_ = std::make_shared<std::atomic_bool>(true);
    // This screen started the running scan and reloads after it itself.
    bool ownsScan_ = false;

    std::vector<PersonSummary> namedPersons_;
    std::vector<FaceOnImage> unnamedFaces_;
    int totalFacesCount_ = 0;
    bool isNarrowing_ = false;
    float scanProgress_ = 0;
    QString scanStatusText_;
    QSet<int64_t> selectedFaceIds_;
    bool showBulkNameDialog_ = false;
    QString bulkNameInput_;
    std::optional<QString> filteredPersonName_;
    std::optional<QSet<int64_t>> filteredFaceIds_;
    float filterThreshold_ = kInitialFilterThreshold;
    std::optional<std::vector<float>> activeCentroidVector_;
    QHash<int64_t, float> faceSimilarityScores_;
    std::optional<FaceRecord> faceToName_;
    QString nameInput_;
    bool showNameDialog_ = false;
    std::vector<Cluster> faceClusters_;
    QHash<int64_t, ImageRecord> clusterImages_;
    QSet<QString> dismissedClusterIds_;
    QHash<QString, QSet<int64_t>> excludedClusterFaces_;
    bool isClustering_ = false;
    // A regrouping of this screen has given its groups.
    bool hasGrouped_ = false;
    QString clusterStatusText_;
    double clusterThreshold_ = kDefaultClusterThreshold;
    std::optional<QString> personToRename_;
    QString renameInput_;
    bool showRenameDialog_ = false;
    // The group cards' typed names and expanded strips, by group id, while the group is listed.
    QHash<QString, QString> clusterNameInputs_;
    QSet<QString> expandedClusterIds_;
    FileManager::Backend revealBackend_ = FileManager::systemBackend();
    PersonsRowModel *rows_;
};

}  // namespace orvalis
