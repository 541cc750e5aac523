#pragma once

// View state of the gallery pane over the one AppState: the rows of the grid or timeline, the
// grid's columns, the month index counts, the month jump, paging and the preview window's file.
// Created by GalleryView.qml, which hands it the AppState.

#include "views/Gallery/GalleryRowModel.hpp"
#include "views/Gallery/TimelineScrollTracker.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class AppState;

class GalleryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(orvalis::GalleryRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(orvalis::TimelineScrollTracker *tracker READ tracker CONSTANT)
    Q_PROPERTY(QString viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(bool isTimeline READ isTimeline NOTIFY viewModeChanged)
    Q_PROPERTY(double gridItemSize READ gridItemSize WRITE setGridItemSize NOTIFY gridItemSizeChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(double cellWidth READ cellWidth NOTIFY layoutChanged)
    Q_PROPERTY(double gridRowWidth READ gridRowWidth NOTIFY layoutChanged)
    Q_PROPERTY(QString dataRoot READ dataRoot NOTIFY dataRootChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imageCountChanged)
    Q_PROPERTY(bool hasMoreImages READ hasMoreImages NOTIFY pagingChanged)
    Q_PROPERTY(QString loadingRowText READ loadingRowText NOTIFY pagingChanged)
    Q_PROPERTY(bool showsTimelinePanel READ showsTimelinePanel NOTIFY showsTimelinePanelChanged)
    Q_PROPERTY(QVariantMap timelineCounts READ timelineCounts NOTIFY timelineCountsChanged)
    Q_PROPERTY(bool descending READ descending NOTIFY filterChanged)
    Q_PROPERTY(QString activePersonFilter READ activePersonFilter NOTIFY filterChanged)
    Q_PROPERTY(QString loadingTimelineKey READ loadingTimelineKey NOTIFY loadingTimelineKeyChanged)
    Q_PROPERTY(qint64 selectedImageId READ selectedImageId NOTIFY selectionChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList manualAlbums READ manualAlbums NOTIFY albumsChanged)
    Q_PROPERTY(QUrl quickLookUrl READ quickLookUrl WRITE setQuickLookUrl NOTIFY quickLookUrlChanged)

public:
    static constexpr double kColumnSpacing = 14;
    static constexpr double kContentPadding = 16;
    static inline const char *const kViewModeKey = "galleryViewMode";

    explicit GalleryViewModel(QObject *parent = nullptr);

    QObject *appStateObject() const;
    void setAppStateObject(QObject *object);
    void setAppState(AppState *state);

    GalleryRowModel *rows() const { return rows_; }
    TimelineScrollTracker *tracker() const { return tracker_; }

    // "Raster" or "Zeitstrahl", stored in the settings; anything else reads as the timeline.
    QString viewMode() const;
    void setViewMode(const QString &mode);
    bool isTimeline() const { return timeline_; }
    double gridItemSize() const { return gridItemSize_; }
    void setGridItemSize(double size);
    double availableWidth() const { return availableWidth_; }
    void setAvailableWidth(double width);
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
    QString activePersonFilter() const;
    const QString &loadingTimelineKey() const { return loadingTimelineKey_; }
    qint64 selectedImageId() const;
    int selectionRevision() const { return selectionRevision_; }
    QVariantList manualAlbums() const;
    const QUrl &quickLookUrl() const { return quickLookUrl_; }
    void setQuickLookUrl(const QUrl &url);

    Q_INVOKABLE bool isMultiSelected(qint64 id) const;
    Q_INVOKABLE void loadMore();
    // Scrolls to the first section of the month, paging records in first when needed.
    Q_INVOKABLE void jumpToMonth(const QString &key);
    Q_INVOKABLE void resetViewAndShowAll();
    Q_INVOKABLE void clearSelection();
    // Opens the preview of the focused (else first selected) record, or closes it when it
    // shows that file already.
    Q_INVOKABLE void toggleQuickLook();
    // The rows in view, each {row, top, bottom} in viewport coordinates, for the month tracker.
    Q_INVOKABLE void updateVisibleRows(const QVariantList &rows);

signals:
    void appStateChanged();
    void viewModeChanged();
    void gridItemSizeChanged();
    void layoutChanged();
    void dataRootChanged();
    void imageCountChanged();
    void pagingChanged();
    void showsTimelinePanelChanged();
    void timelineCountsChanged();
    void filterChanged();
    void loadingTimelineKeyChanged();
    void selectionChanged();
    void albumsChanged();
    void quickLookUrlChanged();
    // The list is to scroll to this row (a section header) with the top anchor.
    void scrollToRowRequested(int row);

private:
    void applyLayout();
    void setLoadingTimelineKey(const QString &key);
    QCoro::Task<> loadUntilMonth(QString key);
    QUrl mediaUrlOf(const ImageRecord &record) const;

    QPointer<AppState> state_;
    GalleryRowModel *rows_ = nullptr;
    TimelineScrollTracker *tracker_ = nullptr;
    bool timeline_ = true;
    double gridItemSize_ = 180;
    double availableWidth_ = 0;
    QString loadingTimelineKey_;
    int selectionRevision_ = 0;
    bool loadMorePending_ = false;
    QUrl quickLookUrl_;
};

}  // namespace orvalis
