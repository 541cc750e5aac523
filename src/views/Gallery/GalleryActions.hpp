#pragma once

// The gallery's interaction layer: toolbar, trash banner, selection bar, dialogs, tile actions
// and keys, over AppState. Holds only view state (which dialog is open, the Quick Look file);
// the selection and every record stay in AppState. Each library operation starts as one
// main-thread task that is not awaited.

#include "app/AppState.hpp"
#include "app/SelectionRules.hpp"
#include "models/ImageRecord.hpp"
#include "views/Gallery/GalleryKeyRules.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class GalleryActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *state READ stateObject WRITE setStateObject NOTIFY stateChanged)

    // Toolbar and trash banner
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)
    Q_PROPERTY(bool isFilterActive READ isFilterActive NOTIFY countsChanged)
    Q_PROPERTY(QString filterIndicatorText READ filterIndicatorText NOTIFY countsChanged)
    Q_PROPERTY(QString trashBannerText READ trashBannerText NOTIFY countsChanged)
    Q_PROPERTY(bool hasTrashedImages READ hasTrashedImages NOTIFY countsChanged)
    Q_PROPERTY(bool isTrashView READ isTrashView NOTIFY filterChanged)
    Q_PROPERTY(bool showPersonIndicator READ showPersonIndicator NOTIFY filterChanged)
    Q_PROPERTY(QString personName READ personName NOTIFY filterChanged)
    Q_PROPERTY(QString activePersonFilter READ activePersonFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showSimilarIndicator READ showSimilarIndicator NOTIFY similarSearchChanged)
    Q_PROPERTY(QString similarSearchTitle READ similarSearchTitle NOTIFY similarSearchChanged)
    Q_PROPERTY(QStringList sortLabels READ sortLabels CONSTANT)
    Q_PROPERTY(int sortIndex READ sortIndex WRITE setSortIndex NOTIFY filterChanged)
    // "Raster" or "Zeitstrahl", kept in the settings under "galleryViewMode".
    Q_PROPERTY(QString viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(QStringList viewModes READ viewModes CONSTANT)
    Q_PROPERTY(double gridItemSize READ gridItemSize WRITE setGridItemSize NOTIFY gridItemSizeChanged)

    // Selection
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionCountText READ selectionCountText NOTIFY selectionChanged)
    Q_PROPERTY(qint64 focusedId READ focusedId NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList manualAlbums READ manualAlbums NOTIFY albumsChanged)

    // View state of the dialogs and the Quick Look preview
    Q_PROPERTY(bool showComparisonSheet READ showComparisonSheet WRITE setShowComparisonSheet NOTIFY
                   showComparisonSheetChanged)
    Q_PROPERTY(bool showExportSheet READ showExportSheet WRITE setShowExportSheet NOTIFY showExportSheetChanged)
    Q_PROPERTY(bool showEmptyTrashConfirm READ showEmptyTrashConfirm WRITE setShowEmptyTrashConfirm NOTIFY
                   showEmptyTrashConfirmChanged)
    Q_PROPERTY(bool showBatchDeleteConfirm READ showBatchDeleteConfirm WRITE setShowBatchDeleteConfirm NOTIFY
                   showBatchDeleteConfirmChanged)
    Q_PROPERTY(bool showBatchTagAlert READ showBatchTagAlert WRITE setShowBatchTagAlert NOTIFY
                   showBatchTagAlertChanged)
    Q_PROPERTY(bool showBatchDescAlert READ showBatchDescAlert WRITE setShowBatchDescAlert NOTIFY
                   showBatchDescAlertChanged)
    Q_PROPERTY(bool hasImageToDelete READ hasImageToDelete NOTIFY imageToDeleteChanged)
    Q_PROPERTY(qint64 imageToDeleteId READ imageToDeleteId NOTIFY imageToDeleteChanged)
    Q_PROPERTY(QString imageToDeleteTitle READ imageToDeleteTitle NOTIFY imageToDeleteChanged)

public:
    explicit GalleryActions(QObject *parent = nullptr);

    QObject *stateObject() const;
    void setStateObject(QObject *state);
    AppState *state() const { return state_; }

    QString countText() const;
    bool isFilterActive() const;
    QString filterIndicatorText() const;
    QString trashBannerText() const;
    bool hasTrashedImages() const;
    bool isTrashView() const;
    bool showPersonIndicator() const;
    QString personName() const;
    // The person filter's name trimmed; empty when there is none or nothing remains.
    QString activePersonFilter() const;
    bool showSimilarIndicator() const;
    QString similarSearchTitle() const;
    QStringList sortLabels() const;
    int sortIndex() const;
    void setSortIndex(int index);

    QString viewMode() const { return viewMode_; }
    void setViewMode(const QString &mode);
    QStringList viewModes() const;
    double gridItemSize() const { return gridItemSize_; }
    void setGridItemSize(double size);

    int selectedCount() const;
    QString selectionCountText() const;
    qint64 focusedId() const;
    QVariantList manualAlbums() const;

    bool showComparisonSheet() const { return showComparisonSheet_; }
    void setShowComparisonSheet(bool value);
    // The export sheet's flag lives in AppState.
    bool showExportSheet() const;
    void setShowExportSheet(bool value);
    bool showEmptyTrashConfirm() const { return showEmptyTrashConfirm_; }
    void setShowEmptyTrashConfirm(bool value);
    bool showBatchDeleteConfirm() const { return showBatchDeleteConfirm_; }
    void setShowBatchDeleteConfirm(bool value);
    bool showBatchTagAlert() const { return showBatchTagAlert_; }
    void setShowBatchTagAlert(bool value);
    bool showBatchDescAlert() const { return showBatchDescAlert_; }
    void setShowBatchDescAlert(bool value);
    bool hasImageToDelete() const { return imageToDelete_.has_value(); }
    qint64 imageToDeleteId() const { return imageToDelete_ ? imageToDelete_->id : -1; }
    QString imageToDeleteTitle() const { return imageToDelete_ ? imageToDelete_->displayTitle() : QString(); }
    const std::optional<ImageRecord> &imageToDelete() const { return imageToDelete_; }
    void setImageToDelete(const std::optional<ImageRecord> &record);

    // Toolbar
    // Clears the selection, takes the text as the query (untrimmed) and reloads.
    Q_INVOKABLE void submitSearch(const QString &input);
    // Empties the query and the selection and reloads; the field empties itself.
    Q_INVOKABLE void clearSearch();
    // "Alle anzeigen": the field empties itself, then every filter is reset.
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void endSimilarSearch();
    Q_INVOKABLE void clearPerson();

    // Selection and tile actions (by record id; ids not on the page do nothing)
    Q_INVOKABLE void select(qint64 id);
    Q_INVOKABLE void toggleMultiSelect(qint64 id);
    Q_INVOKABLE void clearSelection();
    // "Auswahl aufheben": the ids first, then the focus.
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void navigateSelected(int offset);
    Q_INVOKABLE bool isFocused(qint64 id) const;
    Q_INVOKABLE bool isMultiSelected(qint64 id) const;
    Q_INVOKABLE void openViewer(qint64 id);
    Q_INVOKABLE void findSimilar(qint64 id);
    Q_INVOKABLE void addToAlbum(qint64 id, qint64 albumId);
    Q_INVOKABLE void requestDelete(qint64 id);
    Q_INVOKABLE void toggleFavorite(qint64 id);
    Q_INVOKABLE void setRating(qint64 id, int rating);
    Q_INVOKABLE void setPickFlag(qint64 id, int flag);
    // An empty label removes it.
    Q_INVOKABLE void setColorLabel(qint64 id, const QString &label);
    Q_INVOKABLE void excludeFromPerson(qint64 id);
    // Pages in more records when the tile is the last loaded one.
    Q_INVOKABLE void tileAppeared(qint64 id);

    // Keys: true when the press is consumed.
    Q_INVOKABLE bool handleKey(int key, const QString &text, int modifiers);
    bool handleKeyPress(const GalleryKeyPress &press, bool textEntryActive);
    // A text field or editor of the focus window has the keyboard focus.
    static bool isTextEntryFocused();

    // Selection bar and dialogs
    Q_INVOKABLE void excludeSelection(const QString &personName);
    Q_INVOKABLE void addSelectionToAlbum(qint64 albumId);
    Q_INVOKABLE void tagSelection(const QString &input);
    Q_INVOKABLE void describeSelection(const QString &text, bool append);
    Q_INVOKABLE void restoreSelection();
    Q_INVOKABLE void favoriteSelection();
    Q_INVOKABLE void rateSelection(int rating);
    Q_INVOKABLE void deleteSelection();
    Q_INVOKABLE void deletePendingImage();
    Q_INVOKABLE void cancelPendingDelete();
    Q_INVOKABLE void emptyTrash();

    // The running tile operation, for tests that wait for it.
    QCoro::Task<> addToAlbumTask(ImageRecord record, int64_t albumId);

signals:
    void stateChanged();
    void countsChanged();
    void filterChanged();
    void similarSearchChanged();
    void selectionChanged();
    void albumsChanged();
    void viewModeChanged();
    void gridItemSizeChanged();
    void showComparisonSheetChanged();
    void showExportSheetChanged();
    void showEmptyTrashConfirmChanged();
    void showBatchDeleteConfirmChanged();
    void showBatchTagAlertChanged();
    void showBatchDescAlertChanged();
    void imageToDeleteChanged();

private:
    std::optional<ImageRecord> recordOnPage(int64_t id) const;
    GallerySelection selection() const;
    void applySelection(const GallerySelection &selection);
    // The focused record, else the first selected one.
    std::optional<ImageRecord> focusedOrFirstSelected() const;
    void markByKey(const GalleryKeyAction &action);
    void onFilterChanged();

    QPointer<AppState> state_;
    int lastSortIndex_ = 0;
    QString viewMode_;
    double gridItemSize_ = 180;
    bool showComparisonSheet_ = false;
    bool showEmptyTrashConfirm_ = false;
    bool showBatchDeleteConfirm_ = false;
    bool showBatchTagAlert_ = false;
    bool showBatchDescAlert_ = false;
    std::optional<ImageRecord> imageToDelete_;
};

}  // namespace orvalis
