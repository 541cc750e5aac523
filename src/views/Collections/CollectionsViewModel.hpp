#pragma once

// The collections screen: its list of collections with their albums, the collection and album
// forms with their saving, the deletions, and opening an album in the gallery.

#include "models/AlbumRecord.hpp"
#include "models/CollectionRecord.hpp"
#include "models/SmartAlbumPreset.hpp"
#include "views/Collections/CollectionRowModel.hpp"
#include "views/Common/AppStateViewModel.hpp"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class CollectionsViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvalis::CollectionRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool hasCollections READ hasCollections NOTIFY listsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listsChanged)
    Q_PROPERTY(QStringList collectionNames READ collectionNames NOTIFY listsChanged)
    Q_PROPERTY(QStringList presetColors READ presetColors CONSTANT)
    // Collection form
    Q_PROPERTY(bool showsCollectionForm READ showsCollectionForm NOTIFY formChanged)
    Q_PROPERTY(bool isEditingCollection READ isEditingCollection NOTIFY formChanged)
    Q_PROPERTY(QString collectionName READ collectionName WRITE setCollectionName NOTIFY formChanged)
    Q_PROPERTY(QString collectionDesc READ collectionDesc WRITE setCollectionDesc NOTIFY formChanged)
    Q_PROPERTY(QString collectionColor READ collectionColor WRITE setCollectionColor NOTIFY formChanged)
    Q_PROPERTY(bool canSaveCollection READ canSaveCollection NOTIFY formChanged)
    // Album form
    Q_PROPERTY(bool showsAlbumForm READ showsAlbumForm NOTIFY formChanged)
    Q_PROPERTY(bool isEditingAlbum READ isEditingAlbum NOTIFY formChanged)
    Q_PROPERTY(QString albumName READ albumName WRITE setAlbumName NOTIFY formChanged)
    Q_PROPERTY(QString albumDesc READ albumDesc WRITE setAlbumDesc NOTIFY formChanged)
    Q_PROPERTY(QString albumColor READ albumColor WRITE setAlbumColor NOTIFY formChanged)
    Q_PROPERTY(int albumCollectionIndex READ albumCollectionIndex WRITE setAlbumCollectionIndex NOTIFY formChanged)
    Q_PROPERTY(bool albumIsSmart READ albumIsSmart WRITE setAlbumIsSmart NOTIFY formChanged)
    Q_PROPERTY(QStringList presetLabels READ presetLabels NOTIFY formChanged)
    Q_PROPERTY(int presetIndex READ presetIndex WRITE setPresetIndex NOTIFY formChanged)
    Q_PROPERTY(bool showsCustomFilterNote READ keepsCustomFilter NOTIFY formChanged)
    Q_PROPERTY(bool showsCustomQuery READ showsCustomQuery NOTIFY formChanged)
    Q_PROPERTY(QString smartCustomQuery READ smartCustomQuery WRITE setSmartCustomQuery NOTIFY formChanged)
    Q_PROPERTY(QStringList ratingLabels READ ratingLabels CONSTANT)
    Q_PROPERTY(int smartMinRating READ smartMinRating WRITE setSmartMinRating NOTIFY formChanged)
    Q_PROPERTY(bool canSaveAlbum READ canSaveAlbum NOTIFY formChanged)
    // Confirmation before a collection with albums is deleted
    Q_PROPERTY(bool showsDeleteCollectionConfirm READ showsDeleteCollectionConfirm NOTIFY formChanged)
    Q_PROPERTY(QString deleteCollectionMessage READ deleteCollectionMessage NOTIFY formChanged)

public:
    static const QStringList &palette();

    explicit CollectionsViewModel(QObject *parent = nullptr);

    CollectionRowModel *rows() const { return rows_; }
    bool hasCollections() const;
    QString countText() const;
    QStringList collectionNames() const;
    QStringList presetColors() const { return palette(); }

    bool showsCollectionForm() const { return showingAddCollection_ || editingCollection_.has_value(); }
    bool isEditingCollection() const { return editingCollection_.has_value(); }
    QString collectionName() const { return collectionName_; }
    void setCollectionName(const QString &text);
    QString collectionDesc() const { return collectionDesc_; }
    void setCollectionDesc(const QString &text);
    QString collectionColor() const { return collectionColor_; }
    void setCollectionColor(const QString &color);
    bool canSaveCollection() const { return !collectionName_.trimmed().isEmpty(); }

    bool showsAlbumForm() const { return showingAddAlbum_ || editingAlbum_.has_value(); }
    bool isEditingAlbum() const { return editingAlbum_.has_value(); }
    QString albumName() const { return albumName_; }
    void setAlbumName(const QString &text);
    QString albumDesc() const { return albumDesc_; }
    void setAlbumDesc(const QString &text);
    QString albumColor() const { return albumColor_; }
    void setAlbumColor(const QString &color);
    int64_t albumTargetCollectionId() const { return albumTargetCollectionId_; }
    // Position of the chosen collection in the collection picker; -1 for none.
    int albumCollectionIndex() const;
    void setAlbumCollectionIndex(int index);
    bool albumIsSmart() const { return albumIsSmart_; }
    void setAlbumIsSmart(bool value);
    // The six rules, after the album's own filter when the edited album has one.
    QStringList presetLabels() const;
    int presetIndex() const;
    void setPresetIndex(int index);
    bool keepsCustomFilter() const { return keepsCustomFilter_; }
    bool showsCustomQuery() const { return !keepsCustomFilter_ && rule_.preset == SmartAlbumPreset::customQuery; }
    QString smartCustomQuery() const { return rule_.customQuery; }
    void setSmartCustomQuery(const QString &text);
    QStringList ratingLabels() const;
    int smartMinRating() const { return rule_.minRating; }
    void setSmartMinRating(int rating);
    const SmartAlbumRule &smartRule() const { return rule_; }
    bool canSaveAlbum() const { return !albumName_.trimmed().isEmpty(); }

    bool showsDeleteCollectionConfirm() const { return collectionToDelete_.has_value(); }
    QString deleteCollectionMessage() const;

    Q_INVOKABLE void newCollection();
    Q_INVOKABLE void newAlbum();
    Q_INVOKABLE void newAlbumIn(qint64 collectionId);
    Q_INVOKABLE void editCollection(qint64 collectionId);
    Q_INVOKABLE void editAlbum(qint64 albumId);
    Q_INVOKABLE void cancelCollectionForm();
    Q_INVOKABLE void cancelAlbumForm();
    // Start the save and return; the form closes when the save has ended, whatever its outcome.
    Q_INVOKABLE void saveCollection();
    Q_INVOKABLE void saveAlbum();
    // Deletes an empty collection at once; one that holds albums is asked about first.
    Q_INVOKABLE void requestDeleteCollection(qint64 collectionId);
    Q_INVOKABLE void confirmDeleteCollection();
    Q_INVOKABLE void cancelDeleteCollection();
    Q_INVOKABLE void deleteAlbum(qint64 albumId);
    // Applies the album's stored filter (a smart album) or its album filter, and shows the gallery.
    Q_INVOKABLE void openAlbumInGallery(qint64 albumId);

    // The tasks behind the actions, for tests that wait for them.
    QCoro::Task<> saveCollectionTask();
    QCoro::Task<> saveAlbumTask();
    QCoro::Task<> deleteCollectionTask(int64_t collectionId);
    QCoro::Task<> deleteAlbumTask(int64_t albumId);

signals:
    void listsChanged();
    void formChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    std::optional<CollectionRecord> collectionOf(int64_t id) const;
    std::optional<AlbumRecord> albumOf(int64_t id) const;
    int albumCountOf(int64_t collectionId) const;
    void refreshRows();
    void resetAlbumForm();
    template <typename T> void setField(T &field, const T &value);

    CollectionRowModel *rows_ = nullptr;

    bool showingAddCollection_ = false;
    bool showingAddAlbum_ = false;
    std::optional<CollectionRecord> selectedCollectionForAlbum_;
    std::optional<CollectionRecord> editingCollection_;
    std::optional<AlbumRecord> editingAlbum_;
    QString collectionName_;
    QString collectionDesc_;
    QString collectionColor_ = QStringLiteral("#3B82F6");
    QString albumName_;
    QString albumDesc_;
    QString albumColor_ = QStringLiteral("#10B981");
    int64_t albumTargetCollectionId_ = 0;
    bool albumIsSmart_ = false;
    SmartAlbumRule rule_;
    // The edited album opened on a filter of its own: the picker lists it first.
    bool hasCustomFilterEntry_ = false;
    bool keepsCustomFilter_ = false;
    // The rule shown when editing began (none for the album's own filter).
    std::optional<SmartAlbumRule> initialRule_;
    std::optional<CollectionRecord> collectionToDelete_;
};

}  // namespace orvalis
