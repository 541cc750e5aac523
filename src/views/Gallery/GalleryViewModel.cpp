/*
 * Connects the gallery screen with the application's state: signals of AppState and its image list
 * are passed on as this object's own change signals, and the getters read the state afresh instead
 * of keeping copies. The setters for view mode, tile size and measured widths end in
 * applyLayout(), which works out the columns and passes them to the row model. A jump to a month
 * that is not loaded runs as a coroutine, which pages records in and then asks the list to scroll.
 * The getters here that read AppState fall back to neutral values while there is none.
 */
#include "views/Gallery/GalleryViewModel.hpp"

#include "views/Common/ThumbnailCellData.hpp"

#include "app/AppState.hpp"
#include "app/PagingRules.hpp"
#include "support/DataPath.hpp"
#include "views/Gallery/TimelineMonth.hpp"

#include <QCoro/QCoroTimer>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace orvalis {

namespace {

// These texts are offered as the view modes and also written to the settings, so changing the
// grid's text would make a grid choice stored earlier read as the timeline.
const QString kGrid = QStringLiteral("Raster");
const QString kTimeline = QStringLiteral("Zeitstrahl");
// Smaller tiles are too small to tell apart: the list scrolls instead.
constexpr double kSmallestCell = 100;

}  // namespace

// The three helpers have this object as their QObject parent and are deleted with it.
GalleryViewModel::GalleryViewModel(QObject *parent)
    : AppStateViewModel(parent),
      commands_(new GalleryCommands(this)),
      rows_(new GalleryRowModel(this)),
      tracker_(new TimelineScrollTracker(this))
{
    timeline_ = QSettings().value(QLatin1String(kViewModeKey)).toString() != kGrid;
    // Gives the row model its mode and columns before any source is set, so the first records are
    // laid out in the right mode.
    applyLayout();
    connect(commands_, &GalleryCommands::deleteConfirmationRequested, this,
            [this](qint64 id) { setImageToDelete(commands_->recordOnPage(id)); });
    connect(commands_, &GalleryCommands::tagEditRequested, this, &GalleryViewModel::openTagDialog);
}

AppStateViewModel::Connections GalleryViewModel::connectAppState(AppState &state)
{
    Connections connections;
    ImageListModel *images = state.imagesModel();
    connections << connect(images, &ImageListModel::countChanged, this, [this] {
        emit imageCountChanged();
        emit showsTimelinePanelChanged();
        emit pagingChanged();
    });
    connections << connect(images, &ImageListModel::recordsChanged, this, [this] {
        // timelineCounts() counts the loaded records only during a similar search or while the
        // state has no month counts; otherwise new records do not alter its result. In the grid
        // the signal is sent for every change.
        if (!timeline_ || appState()->similarSearchBannerTitle() || appState()->timelineMonthCounts().isEmpty())
            emit timelineCountsChanged();
    });
    // These two decide which source timelineCounts() draws on, so either change can alter the
    // whole map.
    for (auto signal : {&AppState::timelineMonthCountsChanged, &AppState::similarSearchBannerTitleChanged})
        connections << connect(&state, signal, this, &GalleryViewModel::timelineCountsChanged);
    for (auto signal :
         {&AppState::hasMoreImagesChanged, &AppState::filteredTotalCountChanged, &AppState::totalImageCountChanged})
        connections << connect(&state, signal, this, &GalleryViewModel::pagingChanged);
    for (auto signal :
         {&AppState::imagesChanged, &AppState::totalImageCountChanged, &AppState::filteredTotalCountChanged,
          &AppState::trashedCountChanged, &AppState::searchFilterChanged})
        connections << connect(&state, signal, this, &GalleryViewModel::countsChanged);
    connections << connect(&state, &AppState::searchFilterChanged, this, &GalleryViewModel::onFilterChanged);
    connections << connect(&state, &AppState::similarSearchBannerTitleChanged, this,
                           &GalleryViewModel::similarSearchChanged);
    // A request made while a page was arriving is carried out once it has arrived.
    connections << connect(&state, &AppState::isLoadingMoreChanged, this, [this] {
        // The flag is tested only once loading has ended, and is cleared before the call, so a
        // kept request runs once even if the new page changes the loading state at once.
        if (!appState()->isLoadingMore() && std::exchange(loadMorePending_, false))
            appState()->loadMoreImages();
    });
    connections << connect(&state, &AppState::albumsChanged, this, &GalleryViewModel::albumsChanged);
    for (auto signal : {&AppState::albumsChanged, &AppState::searchFilterChanged})
        connections << connect(&state, signal, this, &GalleryViewModel::damagedAlbumChanged);
    connections << connect(&state, &AppState::trashedCountChanged, this,
                           [this] { appState()->refreshTimelineMonthCounts(); });
    connections << connect(&state, &AppState::showExportSheetChanged, this, &GalleryViewModel::showExportSheetChanged);
    connections << connect(&state, &AppState::selectedImageIdsChanged, this, [this] {
        // isMultiSelected() is a method and has no change signal of its own. A binding that also
        // reads this number is evaluated again after each change.
        ++selectionRevision_;
        emit selectionChanged();
    });
    connections << connect(&state, &AppState::selectedImageChanged, this, [this] {
        ++selectionRevision_;
        emit selectionChanged();
        // An open preview follows the focused record; no focus leaves it where it is.
        if (!quickLookUrl_.isEmpty() && appState()->selectedImage())
            setQuickLookUrl(mediaUrlOf(*appState()->selectedImage()));
    });
    return connections;
}

void GalleryViewModel::appStateReplaced()
{
    commands_->setAppState(appState());
    // A kept request belonged to the previous state and must not start a page in the new one.
    loadMorePending_ = false;
    lastSortIndex_ = sortIndex();
    // Set before the signals below, because listeners read the rows as well, for example through
    // timelineCounts().
    rows_->setSource(appState() ? appState()->imagesModel() : nullptr);
    // The new state need not send a signal for values it already holds, so the properties drawn
    // from it are all announced here.
    emit imageCountChanged();
    emit showsTimelinePanelChanged();
    emit pagingChanged();
    emit timelineCountsChanged();
    emit countsChanged();
    emit filterChanged();
    emit similarSearchChanged();
    emit selectionChanged();
    emit albumsChanged();
    emit damagedAlbumChanged();
    emit showExportSheetChanged();
}

QString GalleryViewModel::viewMode() const { return timeline_ ? kTimeline : kGrid; }

QStringList GalleryViewModel::viewModes() const { return {kGrid, kTimeline}; }

void GalleryViewModel::setViewMode(const QString &mode)
{
    if (mode != kGrid && mode != kTimeline)
        return;
    // Stored even when the mode is already shown, so that a timeline shown merely by default
    // becomes an explicit choice.
    QSettings().setValue(QLatin1String(kViewModeKey), mode);
    const bool timeline = mode == kTimeline;
    if (timeline == timeline_)
        return;
    timeline_ = timeline;
    // Laid out before the signals, so that whoever reacts to the new mode finds rows of that mode.
    applyLayout();
    emit viewModeChanged();
    emit showsTimelinePanelChanged();
    emit timelineCountsChanged();
}

void GalleryViewModel::setGridItemSize(double size)
{
    // For example 187 becomes 190, 115 becomes 120 and 400 is held at 320. The results are whole
    // numbers, which is why the plain comparison below is exact.
    const double snapped = std::clamp(std::round(size / 10.0) * 10.0, 120.0, 320.0);
    if (snapped == gridItemSize_)
        return;
    gridItemSize_ = snapped;
    emit gridItemSizeChanged();
    applyLayout();
}

void GalleryViewModel::setAvailableWidth(double width)
{
    // qFuzzyCompare compares relative to the size of its values and does not work against 0, the
    // initial width; adding 1 to both sides avoids that. The setters below do the same.
    if (qFuzzyCompare(width + 1, availableWidth_ + 1))
        return;
    availableWidth_ = width;
    applyLayout();
}

void GalleryViewModel::setMaxCellWidth(double width)
{
    if (qFuzzyCompare(width + 1, maxCellWidth_ + 1))
        return;
    maxCellWidth_ = width;
    applyLayout();
}

void GalleryViewModel::setCaptionRowWidth(double width)
{
    if (qFuzzyCompare(width + 1, captionRowWidth_ + 1))
        return;
    captionRowWidth_ = width;
    applyLayout();
}

void GalleryViewModel::setCaptionLineHeight(double height)
{
    if (qFuzzyCompare(height + 1, captionLineHeight_ + 1))
        return;
    captionLineHeight_ = height;
    applyLayout();
}

void GalleryViewModel::applyLayout()
{
    // The row model ignores a call with the same mode and columns, but the cell width may still
    // have changed, so layoutChanged is sent either way. The rows come first, so listeners find
    // them matching the new column count.
    rows_->setLayout(timeline_, columns());
    emit layoutChanged();
}

GridMetrics GalleryViewModel::metrics() const
{
    // Whether there is a bound depends on the stored maxCellWidth_, not on the argument. A bound
    // that becomes small or negative after the caption line is taken off is therefore raised to
    // 100 instead of being dropped: 110 less a line of 20 gives 90, so 100 applies.
    const auto within = [this](double maxCell) {
        const double bound =
            maxCellWidth_ > 0 ? std::max(maxCell, kSmallestCell) : std::numeric_limits<double>::infinity();
        return gridMetrics(availableWidth_, gridItemSize_, kColumnSpacing, bound);
    };
    const GridMetrics oneLine = within(maxCellWidth_);
    if (oneLine.cellWidth >= captionRowWidth_)
        return oneLine;
    // The caption takes a second line, which the height that bounds the cells has to hold too;
    // the narrower cell this gives needs the second line all the more.
    return within(maxCellWidth_ - captionLineHeight_);
}
// These getters compute the metrics again on each call, so captionStacked, columns and widths
// always come from the same stored inputs.
bool GalleryViewModel::captionStacked() const { return metrics().cellWidth < captionRowWidth_; }
int GalleryViewModel::columns() const { return metrics().columns; }
double GalleryViewModel::cellWidth() const { return metrics().cellWidth; }
double GalleryViewModel::gridRowWidth() const { return metrics().rowWidth; }

QString GalleryViewModel::dataRoot() const { return appState() ? appState()->settings().dataDirectoryPath : QString(); }

int GalleryViewModel::imageCount() const { return appState() ? appState()->imagesModel()->count() : 0; }

bool GalleryViewModel::hasMoreImages() const { return appState() && appState()->hasMoreImages(); }

QString GalleryViewModel::loadingRowText() const
{
    if (!appState())
        return {};
    // Picks the total that matches what paging can reach: the filtered count under a filter, else
    // the count of all images.
    const qint64 total =
        appState()->isFilterActive() ? appState()->filteredTotalCount() : appState()->totalImageCount();
    return QStringLiteral("Lade weitere Bilder (%1 von %2)...").arg(imageCount()).arg(total);
}

QVariantMap GalleryViewModel::timelineCounts() const
{
    QVariantMap result;
    if (!appState())
        return result;
    // The state's month counts also cover months whose records are not loaded yet. They do not
    // describe the hits of a similar search, so there the loaded records are counted instead.
    if (!appState()->similarSearchBannerTitle() && !appState()->timelineMonthCounts().isEmpty()) {
        const auto &counts = appState()->timelineMonthCounts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            result.insert(it.key(), QVariant::fromValue<qint64>(it.value()));
        return result;
    }
    QHash<QString, qint64> counts;
    // In the timeline the sections already hold their counts. They are added up because a month
    // can occur in several sections: runs of 3 and 5 records give 8. In the grid the month of each
    // record is worked out here.
    if (rows_->rows().isTimeline()) {
        for (const TimelineSection &section : rows_->rows().sections())
            counts[section.monthKey] += section.recordCount;
    } else {
        for (const ImageRecord &record : appState()->images())
            ++counts[TimelineMonth::key(record)];
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

bool GalleryViewModel::descending() const
{
    // Every sort option but dateAsc counts as descending, and so does having no state.
    return !appState() || appState()->searchFilter().sortOption != SearchFilter::SortOption::dateAsc;
}

void GalleryViewModel::setLoadingTimelineKey(const QString &key)
{
    if (loadingTimelineKey_ == key)
        return;
    loadingTimelineKey_ = key;
    emit loadingTimelineKeyChanged();
}

qint64 GalleryViewModel::focusedId() const
{
    return appState() && appState()->selectedImage() ? appState()->selectedImage()->id : -1;
}

bool GalleryViewModel::isMultiSelected(qint64 id) const
{
    return appState() && appState()->selectedImageIds().contains(id);
}

QVariantList GalleryViewModel::manualAlbums() const
{
    return appState() ? albumChoices(appState()->manualAlbums()) : QVariantList();
}

void GalleryViewModel::setQuickLookUrl(const QUrl &url)
{
    if (quickLookUrl_ == url)
        return;
    quickLookUrl_ = url;
    emit quickLookUrlChanged();
}

QUrl GalleryViewModel::mediaUrlOf(const ImageRecord &record) const
{
    // A record without a usable path gives an empty URL, the same value that stands for a closed
    // preview.
    const auto path = mediaFilePath(dataRoot(), record.filename);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

void GalleryViewModel::loadMore()
{
    if (!appState())
        return;
    // The state ignores calls while a page is in flight; the end of the gallery was in view,
    // so the request is kept rather than lost.
    if (appState()->isLoadingMore()) {
        loadMorePending_ = true;
        return;
    }
    appState()->loadMoreImages();
}

void GalleryViewModel::jumpToMonth(const QString &requested)
{
    if (!appState())
        return;
    // A key that is no month (the library's count query yields such) stands for "unknown".
    const QString key = normalizedMonthKey(requested);
    // A month that is already loaded needs no paging and can be reached even while another jump is
    // still loading.
    const int section = rows_->rows().firstSectionOfMonth(key);
    if (section >= 0) {
        emit scrollToRowRequested(rows_->rows().sections()[static_cast<size_t>(section)].headerRow);
        return;
    }
    // The key also serves as the busy mark: while one month is being loaded, a jump to another
    // unloaded month is dropped.
    if (!loadingTimelineKey_.isEmpty())
        return;
    setLoadingTimelineKey(key);
    loadUntilMonth(key);
}

// The key is taken by value so that the coroutine owns it; a reference could dangle once the
// caller has gone on after the first suspension.
QCoro::Task<> GalleryViewModel::loadUntilMonth(QString key)
{
    // This object may be destroyed while the coroutine waits, and the guarded pointer then turns
    // null.
    QPointer<GalleryViewModel> self(this);
    auto loading = appState()->loadPagesUntilMonth(key, 500);
    const bool found = co_await std::move(loading);
    // self is tested first, because appState() would otherwise read from a destroyed object. The
    // state can also have been taken away during the wait.
    if (!self || !appState())
        co_return;
    setLoadingTimelineKey({});
    // Looked up again, since the pages loaded meanwhile have changed the sections. A month
    // reported as found but without a section is treated as a failure too.
    const int section = rows_->rows().firstSectionOfMonth(key);
    if (!found || section < 0) {
        appState()->setStatusMessage(TimelineMonth::title(key) + QStringLiteral(" konnte nicht geladen werden"));
        co_return;
    }
    // The id is kept across the pause instead of the row number, because rows can be rebuilt in
    // the meantime and the header may then stand elsewhere. If the section is gone, the lookup
    // gives -1 and nothing scrolls.
    const QString sectionId = rows_->rows().sections()[static_cast<size_t>(section)].id;
    // Lets the list lay out the new rows first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!self)
        co_return;
    const int row = rows_->headerRowOfSection(sectionId);
    if (row >= 0)
        emit scrollToRowRequested(row);
}

void GalleryViewModel::resetViewAndShowAll()
{
    if (appState())
        appState()->resetViewAndShowAll();
}

void GalleryViewModel::toggleQuickLook()
{
    if (!appState())
        return;
    const std::optional<ImageRecord> record = commands_->focusedOrFirstSelected();
    // With no record to show, an open preview is closed as well.
    if (!record) {
        setQuickLookUrl({});
        return;
    }
    const QUrl url = mediaUrlOf(*record);
    setQuickLookUrl(url == quickLookUrl_ ? QUrl() : url);
}

void GalleryViewModel::updateVisibleRows(const QVariantList &visible)
{
    if (!timeline_)
        return;
    const TimelineRows &rows = rows_->rows();
    // Frames of the tile rows of each section, then one entry per month (a later run wins).
    QList<std::pair<int, SectionFrame>> sections;
    for (const QVariant &entry : visible) {
        const QVariantMap map = entry.toMap();
        const int row = map.value(QStringLiteral("row")).toInt();
        // The view's report can lag behind the model, for instance after the rows have shrunk, so
        // row numbers out of range are skipped.
        if (row < 0 || row >= static_cast<int>(rows.rows().size()))
            continue;
        const TimelineRow &r = rows.rows()[static_cast<size_t>(row)];
        // Headers are left out, so a section with only its header in view adds no frame.
        if (r.kind != TimelineRow::Kind::tiles)
            continue;
        const double top = map.value(QStringLiteral("top")).toDouble();
        const double bottom = map.value(QStringLiteral("bottom")).toDouble();
        auto same = std::find_if(sections.begin(), sections.end(), [&](const auto &s) { return s.first == r.section; });
        if (same == sections.end()) {
            sections.append({r.section, {rows.sections()[static_cast<size_t>(r.section)].monthKey, top, bottom}});
        } else {
            // Widens the frame to span all visible tile rows of the section: rows at 0 to 100 and
            // 114 to 214 give 0 to 214.
            same->second.minY = std::min(same->second.minY, top);
            same->second.maxY = std::max(same->second.maxY, bottom);
        }
    }
    // The view may list its rows in any order, while the merge below depends on it: sections must
    // arrive from first to last for the later run of a month to win.
    std::sort(sections.begin(), sections.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<SectionFrame> frames;
    for (const auto &section : sections)
        frames = mergeSectionFrames(frames, {section.second});
    // Also called with no frames, so the tracker learns when no tiles are in view.
    tracker_->update(frames);
}

}  // namespace orvalis
