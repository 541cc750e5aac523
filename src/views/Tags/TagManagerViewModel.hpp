#pragma once

// The tag manager: every tag with its number of uses, narrowed by a filter text, shown in the
// gallery, and renamed, merged, deleted everywhere or saved as a smart album.

#include "views/Common/AppStateViewModel.hpp"
#include "views/Tags/TagCountModel.hpp"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class TagManagerViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvalis::TagCountModel *filteredTags READ filteredTags CONSTANT)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY tagsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY tagsChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY tagsChanged)
    // Rename alert
    Q_PROPERTY(bool showRenameAlert READ showRenameAlert NOTIFY dialogsChanged)
    Q_PROPERTY(QString renameTargetText READ renameTargetText WRITE setRenameTargetText NOTIFY dialogsChanged)
    Q_PROPERTY(QString renameMessage READ renameMessage NOTIFY dialogsChanged)
    // Delete dialog
    Q_PROPERTY(bool showDeleteAlert READ showDeleteAlert NOTIFY dialogsChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY dialogsChanged)
    // Merge sheet
    Q_PROPERTY(bool showMergeSheet READ showMergeSheet NOTIFY dialogsChanged)
    Q_PROPERTY(QString mergeExplanation READ mergeExplanation NOTIFY dialogsChanged)
    Q_PROPERTY(QStringList mergeCandidateLabels READ mergeCandidateLabels NOTIFY dialogsChanged)
    Q_PROPERTY(int mergeTargetIndex READ mergeTargetIndex WRITE setMergeTargetIndex NOTIFY dialogsChanged)
    Q_PROPERTY(bool canMerge READ canMerge NOTIFY dialogsChanged)
    // Smart-album sheet
    Q_PROPERTY(bool showSmartAlbumSheet READ showSmartAlbumSheet NOTIFY dialogsChanged)
    Q_PROPERTY(QString smartAlbumExplanation READ smartAlbumExplanation NOTIFY dialogsChanged)
    Q_PROPERTY(QStringList collectionNames READ collectionNames NOTIFY dialogsChanged)
    Q_PROPERTY(int smartAlbumCollectionIndex READ smartAlbumCollectionIndex WRITE setSmartAlbumCollectionIndex NOTIFY
                   dialogsChanged)
    Q_PROPERTY(bool canCreateSmartAlbum READ canCreateSmartAlbum NOTIFY dialogsChanged)

public:
    explicit TagManagerViewModel(QObject *parent = nullptr);

    TagCountModel *filteredTags() const { return filtered_; }
    const QList<TagCount> &tags() const { return tags_; }
    QString filterText() const { return filterText_; }
    void setFilterText(const QString &text);
    QString countText() const;
    QString emptyDescription() const;

    bool showRenameAlert() const { return showRenameAlert_; }
    const std::optional<QString> &tagToRename() const { return tagToRename_; }
    QString renameTargetText() const { return renameTargetText_; }
    void setRenameTargetText(const QString &text);
    QString renameMessage() const;

    bool showDeleteAlert() const { return showDeleteAlert_; }
    const std::optional<QString> &tagToDelete() const { return tagToDelete_; }
    QString deleteMessage() const;

    bool showMergeSheet() const { return showMergeSheet_; }
    QString mergeExplanation() const;
    // The other tags (by exact text) in list order.
    QList<TagCount> mergeCandidates() const;
    QStringList mergeCandidateLabels() const;
    QString mergeTargetTag() const { return mergeTargetTag_; }
    int mergeTargetIndex() const;
    void setMergeTargetIndex(int index);
    bool canMerge() const { return !mergeTargetTag_.isEmpty(); }

    bool showSmartAlbumSheet() const { return showSmartAlbumSheet_; }
    QString smartAlbumExplanation() const;
    QStringList collectionNames() const;
    int64_t smartAlbumCollectionId() const { return smartAlbumCollectionId_; }
    int smartAlbumCollectionIndex() const;
    void setSmartAlbumCollectionIndex(int index);
    bool canCreateSmartAlbum() const;

    // Loads the list when the screen is shown.
    Q_INVOKABLE void load();
    Q_INVOKABLE void filterByTag(const QString &tag);
    // The menu entries: fill the dialog's fields and show it.
    Q_INVOKABLE void startRename(const QString &tag);
    Q_INVOKABLE void startMerge(const QString &tag);
    Q_INVOKABLE void startDelete(const QString &tag);
    Q_INVOKABLE void startSmartAlbum(const QString &tag);
    // The dialogs' buttons.
    Q_INVOKABLE void confirmRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmMerge();
    Q_INVOKABLE void cancelMerge();
    Q_INVOKABLE void confirmSmartAlbum();
    Q_INVOKABLE void cancelSmartAlbum();

    QCoro::Task<> reloadTags();
    // Renames (or merges) in every item. A new name with a comma is refused; a failure is
    // reported and changes nothing else; a rename that changes no item says so. Otherwise the
    // smart albums follow, the list and the gallery page are read again and success is reported.
    QCoro::Task<> performRename(QString oldTag, QString newTag);
    QCoro::Task<> performDelete(QString tag);
    QCoro::Task<> createSmartAlbum(QString tag);

signals:
    void tagsChanged();
    void dialogsChanged();

protected:
    Connections connectAppState(AppState &state) override;

private:
    void refreshFiltered();

    TagCountModel *filtered_ = nullptr;
    QList<TagCount> tags_;
    QString filterText_;
    std::optional<QString> tagToRename_;
    QString renameTargetText_;
    std::optional<QString> tagToDelete_;
    bool showRenameAlert_ = false;
    bool showDeleteAlert_ = false;
    std::optional<QString> tagToMerge_;
    QString mergeTargetTag_;
    bool showMergeSheet_ = false;
    std::optional<QString> tagForSmartAlbum_;
    bool showSmartAlbumSheet_ = false;
    int64_t smartAlbumCollectionId_ = 0;
};

}  // namespace orvalis
