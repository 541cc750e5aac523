#pragma once

// The single-image inspector: the record on show (the focused record, else the first selected
// one), its ten pieces of edit state and the operations that save them.
//
// Every save reads the newest stored row and applies to it only what the operation changes: the
// texts the user changed since they were loaded (or last saved), a tag, or the coordinates. An
// item that is gone, or went to the trash meanwhile, is not saved. Pending edits are saved when
// another item is shown and when the controller goes (the inspector disappears). Fields the user
// has not changed follow the newest record handed in; changed ones keep what was typed.

#include "models/ImageRecord.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Inspector/InspectorRules.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class InspectorController : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The record on show
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(qint64 imageId READ imageId NOTIFY imageChanged)
    Q_PROPERTY(QString displayTitle READ displayTitle NOTIFY imageChanged)
    Q_PROPERTY(QString filename READ filename NOTIFY imageChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY imageChanged)
    Q_PROPERTY(int rating READ rating NOTIFY imageChanged)
    Q_PROPERTY(QString dimensionsText READ dimensionsText NOTIFY imageChanged)
    Q_PROPERTY(QString orientationText READ orientationText NOTIFY imageChanged)
    Q_PROPERTY(QString colorText READ colorText NOTIFY imageChanged)
    Q_PROPERTY(QStringList tagList READ tagList NOTIFY imageChanged)
    Q_PROPERTY(QString ocrText READ ocrText NOTIFY imageChanged)
    Q_PROPERTY(bool hasOcrText READ hasOcrText NOTIFY imageChanged)
    Q_PROPERTY(bool hasValidLocation READ hasValidLocation NOTIFY imageChanged)
    Q_PROPERTY(double latitude READ latitude NOTIFY imageChanged)
    Q_PROPERTY(double longitude READ longitude NOTIFY imageChanged)
    // Edit state
    Q_PROPERTY(QString editableTitle READ editableTitle WRITE setEditableTitle NOTIFY editsChanged)
    Q_PROPERTY(QString editablePhotographer READ editablePhotographer WRITE setEditablePhotographer NOTIFY editsChanged)
    Q_PROPERTY(QString editableDate READ editableDate WRITE setEditableDate NOTIFY editsChanged)
    Q_PROPERTY(QString editableCaption READ editableCaption WRITE setEditableCaption NOTIFY editsChanged)
    Q_PROPERTY(QString editableDescription READ editableDescription WRITE setEditableDescription NOTIFY editsChanged)
    Q_PROPERTY(QString editableLocationName READ editableLocationName WRITE setEditableLocationName NOTIFY editsChanged)
    Q_PROPERTY(QString editableLatitude READ editableLatitude WRITE setEditableLatitude NOTIFY editsChanged)
    Q_PROPERTY(QString editableLongitude READ editableLongitude WRITE setEditableLongitude NOTIFY editsChanged)
    Q_PROPERTY(QString newTag READ newTag WRITE setNewTag NOTIFY editsChanged)
    Q_PROPERTY(bool isEditingGPS READ isEditingGPS WRITE setIsEditingGPS NOTIFY editsChanged)
    Q_PROPERTY(bool canAddTag READ canAddTag NOTIFY editsChanged)
    Q_PROPERTY(bool canSearchPlace READ canSearchPlace NOTIFY editsChanged)

public:
    explicit InspectorController(QObject *parent = nullptr);
    // Saves the pending edits of the record on show.
    ~InspectorController() override;

    const std::optional<ImageRecord> &image() const { return image_; }
    bool hasImage() const { return image_.has_value(); }
    qint64 imageId() const { return image_ ? image_->id : 0; }
    QString displayTitle() const;
    QString filename() const;
    bool isFavorite() const { return image_ && image_->isFavorite; }
    int rating() const { return image_ ? image_->rating : 0; }
    QString dimensionsText() const;
    QString orientationText() const;
    QString colorText() const;
    QStringList tagList() const;
    QString ocrText() const;
    bool hasOcrText() const { return !ocrText().isEmpty(); }
    bool hasValidLocation() const;
    double latitude() const;
    double longitude() const;

    const InspectorEdits &edits() const { return edits_; }
    // The fields changed since they were loaded or last saved.
    InspectorFields changedFields() const { return orvalis::changedFields(edits_, loaded_); }
    QString editableTitle() const { return edits_.title; }
    void setEditableTitle(const QString &text) { setEdit(InspectorField::title, text); }
    QString editablePhotographer() const { return edits_.photographer; }
    void setEditablePhotographer(const QString &text) { setEdit(InspectorField::photographer, text); }
    QString editableDate() const { return edits_.date; }
    void setEditableDate(const QString &text) { setEdit(InspectorField::date, text); }
    QString editableCaption() const { return edits_.caption; }
    void setEditableCaption(const QString &text) { setEdit(InspectorField::caption, text); }
    QString editableDescription() const { return edits_.description; }
    void setEditableDescription(const QString &text) { setEdit(InspectorField::description, text); }
    QString editableLocationName() const { return edits_.locationName; }
    void setEditableLocationName(const QString &text) { setEdit(InspectorField::locationName, text); }
    QString editableLatitude() const { return edits_.latitude; }
    void setEditableLatitude(const QString &text) { setEdit(InspectorField::latitude, text); }
    QString editableLongitude() const { return edits_.longitude; }
    void setEditableLongitude(const QString &text) { setEdit(InspectorField::longitude, text); }
    QString newTag() const { return newTag_; }
    void setNewTag(const QString &text);
    bool isEditingGPS() const { return isEditingGPS_; }
    void setIsEditingGPS(bool editing);
    bool canAddTag() const { return !newTag_.trimmed().isEmpty(); }
    bool canSearchPlace() const { return !edits_.locationName.trimmed().isEmpty(); }

    // Each starts its save and returns at once.
    Q_INVOKABLE void saveChanges() { saveChangesTask(); }
    Q_INVOKABLE void addTag() { addTagTask(); }
    Q_INVOKABLE void removeTag(const QString &tag) { removeTagTask(tag); }
    Q_INVOKABLE void saveGPS() { saveGPSTask(); }
    Q_INVOKABLE void removeGPS() { removeGPSTask(); }
    // Looks the place name up and fills the coordinate texts; saves nothing.
    Q_INVOKABLE void searchPlace() { searchPlaceTask(); }
    Q_INVOKABLE void toggleFavorite();
    // Star n of five: rating n, or 0 when the rating is n already.
    Q_INVOKABLE void tapStar(int n);
    Q_INVOKABLE void openViewer();
    Q_INVOKABLE void findSimilarImages();

    // The tasks behind the actions, for tests that wait for them.
    QCoro::Task<> saveChangesTask();
    QCoro::Task<> addTagTask();
    QCoro::Task<> removeTagTask(QString tag);
    QCoro::Task<> saveGPSTask();
    QCoro::Task<> removeGPSTask();
    QCoro::Task<> searchPlaceTask();

signals:
    void imageChanged();
    void editsChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    // The focused record, else the first selected one.
    std::optional<ImageRecord> shownRecord() const;
    // Takes the record the state shows now: another id saves the pending edits and loads anew,
    // a newer copy of the same id renews the unchanged fields.
    void followState();
    void loadInitialValues();
    void setEdit(InspectorField field, const QString &text);
    // Saves the changed fields of the record on show into its newest row, without a status text.
    void commitPendingEdits();
    // Starts a save of the record on show; `savedFields` are marked unchanged once it is saved
    // (unless typed over meanwhile). Gives the outcome.
    QCoro::Task<bool> save(std::function<std::optional<ImageRecord>(const ImageRecord &)> edit,
                           InspectorFields savedFields, bool reportSaved);

    std::optional<ImageRecord> image_;
    InspectorEdits edits_;
    // The texts as loaded from the newest record (or last saved).
    InspectorEdits loaded_;
    QString newTag_;
    bool isEditingGPS_ = false;
};

}  // namespace orvalis
