#pragma once

// The gallery screen's view state over the one AppState, and its one owner: the rows of the grid
// or timeline, the view mode (kept in the settings under "galleryViewMode"), the tile size and
// the grid's columns, the month index and jump, paging, the toolbar's and banners' texts, the
// selection as the tiles show it, and which dialog is open (the Quick Look file, the comparison,
// export, delete, tag and description dialogs). Every action goes through its GalleryCommands,
// which the tiles call directly. Created by GalleryView.qml, which hands it the AppState.

#include "views/Common/AppStateViewModel.hpp"
#include "views/Gallery/GalleryCommands.hpp"
#include "views/Gallery/GalleryKeyRules.hpp"
#include "views/Gallery/GalleryRowModel.hpp"
#include "views/Gallery/TimelineScrollTracker.hpp"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace orvalis {

class GalleryViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvalis::GalleryCommands *commands READ commands CONSTANT)
    Q_PROPERTY(orvalis::GalleryRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(orvalis::TimelineScrollTracker *tracker READ tracker CONSTANT)

    // Layout
    Q_PROPERTY(QString viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(QStringList viewModes READ viewModes CONSTANT)
    Q_PROPERTY(bool isTimeline READ isTimeline NOTIFY viewModeChanged)
    Q_PROPERTY(double gridItemSize READ gridItemSize WRITE setGridItemSize NOTIFY gridItemSizeChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    // The widest cell the pane's height allows (no bound while 0 or less).
    Q_PROPERTY(double maxCellWidth READ maxCellWidth WRITE setMaxCellWidth NOTIFY layoutChanged)
    // The least cell width that holds a tile's date and tag badge on one line, and the height a
    // second caption line adds to a narrower tile: the rows make room for that line.
    Q_PROPERTY(double captionRowWidth READ captionRowWidth WRITE setCaptionRowWidth NOTIFY layoutChanged)
    Q_PROPERTY(double captionLineHeight READ captionLineHeight WRITE setCaptionLineHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool captionStacked READ captionStacked NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(double cellWidth READ cellWidth NOTIFY layoutChanged)
    Q_PROPERTY(double gridRowWidth READ gridRowWidth NOTIFY layoutChanged)

    // Records, paging and the month index
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imageCountChanged)
    Q_PROPERTY(bool hasMoreImages READ hasMoreImages NOTIFY pagingChanged)
    Q_PROPERTY(QString loadingRowText READ loadingRowText NOTIFY pagingChanged)
    Q_PROPERTY(bool showsTimelinePanel READ showsTimelinePanel NOTIFY showsTimelinePanelChanged)
    Q_PROPERTY(QVariantMap timelineCounts READ timelineCounts NOTIFY timelineCountsChanged)
    Q_PROPERTY(bool descending READ descending NOTIFY filterChanged)
    Q_PROPERTY(QString loadingTimelineKey READ loadingTimelineKey NOTIFY loadingTimelineKeyChanged)

    // Toolbar and trash banner
    Q_PROPERTY(QString countText READ countText NOTIFY countsChanged)
    Q_PROPERTY(bool isFilterActive READ isFilterActive NOTIFY countsChanged)
    Q_PROPERTY(QString filterIndicatorText READ filterIndicatorText NOTIFY countsChanged)
    Q_PROPERTY(QString trashBannerText READ trashBannerText NOTIFY countsChanged)
    Q_PROPERTY(bool hasTrashedImages READ hasTrashedImages NOTIFY countsChanged)
    Q_PROPERTY(bool isTrashView READ isTrashView NOTIFY filterChanged)
    // Says that the album shown is a smart album whose stored filter cannot be read; else empty.
    Q_PROPERTY(QString damagedAlbumText READ damagedAlbumText NOTIFY damagedAlbumChanged)
    Q_PROPERTY(bool showPersonIndicator READ showPersonIndicator NOTIFY filterChanged)
    Q_PROPERTY(QString personName READ personName NOTIFY filterChanged)
    Q_PROPERTY(QString activePersonFilter READ activePersonFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showSimilarIndicator READ showSimilarIndicator NOTIFY similarSearchChanged)
    Q_PROPERTY(QString similarSearchTitle READ similarSearchTitle NOTIFY similarSearchChanged)
    Q_PROPERTY(QStringList sortLabels READ sortLabels CONSTANT)
    Q_PROPERTY(int sortIndex READ sortIndex WRITE setSortIndex NOTIFY filterChanged)

    // Selection and albums
    Q_PROPERTY(qint64 focusedId READ focusedId NOTIFY selectionChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionCountText READ selectionCountText NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList manualAlbums READ manualAlbums NOTIFY albumsChanged)

    // Dialogs, sheets and the Quick Look preview
    Q_PROPERTY(QUrl quickLookUrl READ quickLookUrl WRITE setQuickLookUrl NOTIFY quickLookUrlChanged)
    Q_PROPERTY(bool showComparisonSheet READ showComparisonSheet WRITE setShowComparisonSheet NOTIFY
                   showComparisonSheetChanged)
    Q_PROPERTY(bool showExportSheet READ showExportSheet WRITE setShowExportSheet NOTIFY showExportSheetChanged)
    Q_PROPERTY(bool showEmptyTrashConfirm READ showEmptyTrashConfirm WRITE setShowEmptyTrashConfirm NOTIFY
                   showEmptyTrashConfirmChanged)
    Q_PROPERTY(bool showBatchDeleteConfirm READ showBatchDeleteConfirm WRITE setShowBatchDeleteConfirm NOTIFY
                   showBatchDeleteConfirmChanged)
    Q_PROPERTY(bool showBatchTagAlert READ showBatchTagAlert WRITE setShowBatchTagAlert NOTIFY showBatchTagAlertChanged)
    Q_PROPERTY(
        bool showBatchDescAlert READ showBatchDescAlert WRITE setShowBatchDescAlert NOTIFY showBatchDescAlertChanged)
    Q_PROPERTY(bool hasImageToDelete READ hasImageToDelete NOTIFY imageToDeleteChanged)
    Q_PROPERTY(qint64 imageToDeleteId READ imageToDeleteId NOTIFY imageToDeleteChanged)
    Q_PROPERTY(QString imageToDeleteTitle READ imageToDeleteTitle NOTIFY imageToDeleteChanged)
    Q_PROPERTY(bool showTagDialog READ showTagDialog WRITE setShowTagDialog NOTIFY showTagDialogChanged)
    Q_PROPERTY(int tagDialogCount READ tagDialogCount NOTIFY showTagDialogChanged)

public:
    static constexpr double kColumnSpacing = 14;
    static constexpr double kContentPadding = 16;
    static inline const char *const kViewModeKey = "galleryViewMode";

    explicit GalleryViewModel(QObject *parent = nullptr);

    GalleryCommands *commands() const { return commands_; }
    GalleryRowModel *rows() const { return rows_; }
    TimelineScrollTracker *tracker() const { return tracker_; }

    // "Raster" or "Zeitstrahl"; a stored value other than "Raster" reads as the timeline, and
    // any other mode given is ignored.
    QString viewMode() const;
    void setViewMode(const QString &mode);
    QStringList viewModes() const;
    bool isTimeline() const { return timeline_; }
    double gridItemSize() const { return gridItemSize_; }
    // Snaps to the slider's stops 120, 130, …, 320.
    void setGridItemSize(double size);
    double availableWidth() const { return availableWidth_; }
    void setAvailableWidth(double width);
    double maxCellWidth() const { return maxCellWidth_; }
    void setMaxCellWidth(double width);
    double captionRowWidth() const { return captionRowWidth_; }
    void setCaptionRowWidth(double width);
    double captionLineHeight() const { return captionLineHeight_; }
    void setCaptionLineHeight(double height);
    bool captionStacked() const;
    int columns() const;
    double cellWidth() const;
    double gridRowWidth() const;

    QString dataRoot() const;
    int imageCount() const;
    bool hasMoreImages() const;
    QString loadingRowText() const;
    bool showsTimelinePanel() const { return timeline_ && imageCount() > 0; }
    QVariantMap timelineCounts() const;
    bool descending() const;
    const QString &loadingTimelineKey() const { return loadingTimelineKey_; }

    QString countText() const;
    bool isFilterActive() const;
    QString filterIndicatorText() const;
    QString trashBannerText() const;
    bool hasTrashedImages() const;
    bool isTrashView() const;
    QString damagedAlbumText() const;
    bool showPersonIndicator() const;
    QString personName() const;
    // The person filter's name trimmed; empty when there is none or nothing remains.
    QString activePersonFilter() const;
    bool showSimilarIndicator() const;
    QString similarSearchTitle() const;
    QStringList sortLabels() const;
    int sortIndex() const;
    void setSortIndex(int index);

    // The focused record's id, -1 when none is focused.
    qint64 focusedId() const;
    int selectionRevision() const { return selectionRevision_; }
    int selectedCount() const;
    QString selectionCountText() const;
    QVariantList manualAlbums() const;

    const QUrl &quickLookUrl() const { return quickLookUrl_; }
    void setQuickLookUrl(const QUrl &url);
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
    // The tag dialog of a tile: open for these records.
    bool showTagDialog() const { return showTagDialog_; }
    void setShowTagDialog(bool value);
    const QList<qint64> &tagDialogTargetIds() const { return tagDialogTargetIds_; }
    int tagDialogCount() const { return static_cast<int>(tagDialogTargetIds_.size()); }

    Q_INVOKABLE bool isMultiSelected(qint64 id) const;
    Q_INVOKABLE void loadMore();
    // Scrolls to the first section of the month, paging records in first when needed.
    Q_INVOKABLE void jumpToMonth(const QString &key);
    Q_INVOKABLE void resetViewAndShowAll();
    // Opens the preview of the focused (else first selected) record, or closes it when it
    // shows that file already.
    Q_INVOKABLE void toggleQuickLook();
    // The rows in view, each {row, top, bottom} in viewport coordinates, for the month tracker.
    Q_INVOKABLE void updateVisibleRows(const QVariantList &rows);
    Q_INVOKABLE void deletePendingImage();
    Q_INVOKABLE void cancelPendingDelete();
    // "Tags speichern": tags the dialog's records with the typed tags and closes the dialog.
    Q_INVOKABLE void saveTagDialog(const QString &input);

    // Keys: true when the press is consumed.
    Q_INVOKABLE bool handleKey(int key, const QString &text, int modifiers);
    bool handleKeyPress(const GalleryKeyPress &press, bool textEntryActive);
    // A text field or editor of the focus window has the keyboard focus.
    static bool isTextEntryFocused();

signals:
    void viewModeChanged();
    void gridItemSizeChanged();
    void layoutChanged();
    void imageCountChanged();
    void pagingChanged();
    void showsTimelinePanelChanged();
    void timelineCountsChanged();
    void filterChanged();
    void loadingTimelineKeyChanged();
    void countsChanged();
    void similarSearchChanged();
    void selectionChanged();
    void albumsChanged();
    void damagedAlbumChanged();
    void quickLookUrlChanged();
    void showComparisonSheetChanged();
    void showExportSheetChanged();
    void showEmptyTrashConfirmChanged();
    void showBatchDeleteConfirmChanged();
    void showBatchTagAlertChanged();
    void showBatchDescAlertChanged();
    void imageToDeleteChanged();
    void showTagDialogChanged();
    // The list is to scroll to this row (a section header) with the top anchor.
    void scrollToRowRequested(int row);
    // The row of the tile the arrow keys moved the focus to, to be brought into view.
    void revealRowRequested(int row);

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    void applyLayout();
    GridMetrics metrics() const;
    void setLoadingTimelineKey(const QString &key);
    QCoro::Task<> loadUntilMonth(QString key);
    QUrl mediaUrlOf(const ImageRecord &record) const;
    void onFilterChanged();
    void setImageToDelete(const std::optional<ImageRecord> &record);
    void openTagDialog(qint64 id);

    GalleryCommands *commands_ = nullptr;
    GalleryRowModel *rows_ = nullptr;
    TimelineScrollTracker *tracker_ = nullptr;
    bool timeline_ = true;
    double gridItemSize_ = 180;
    double availableWidth_ = 0;
    double maxCellWidth_ = 0;
    double captionRowWidth_ = 0;
    double captionLineHeight_ = 0;
    QString loadingTimelineKey_;
    int selectionRevision_ = 0;
    int lastSortIndex_ = 0;
    bool loadMorePending_ = false;
    QUrl quickLookUrl_;
    bool showComparisonSheet_ = false;
    bool showEmptyTrashConfirm_ = false;
    bool showBatchDeleteConfirm_ = false;
    bool showBatchTagAlert_ = false;
    bool showBatchDescAlert_ = false;
    std::optional<ImageRecord> imageToDelete_;
    bool showTagDialog_ = false;
    QList<qint64> tagDialogTargetIds_;
};

}  // namespace orvalis
