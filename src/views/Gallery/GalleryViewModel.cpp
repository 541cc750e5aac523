#include "views/Gallery/GalleryViewModel.hpp"

#include "app/AppState.hpp"
#include "app/PagingRules.hpp"
#include "support/DataPath.hpp"
#include "views/Gallery/TimelineMonth.hpp"

#include <QCoro/QCoroTimer>
#include <QSettings>

#include <chrono>
#include <utility>

namespace orvalis {

namespace {

const QString kGrid = QStringLiteral("Raster");
const QString kTimeline = QStringLiteral("Zeitstrahl");

}  // namespace

GalleryViewModel::GalleryViewModel(QObject *parent)
    : QObject(parent), rows_(new GalleryRowModel(this)), tracker_(new TimelineScrollTracker(this))
{
    timeline_ = QSettings().value(QLatin1String(kViewModeKey)).toString() != kGrid;
    applyLayout();
}

QObject *GalleryViewModel::appStateObject() const { return state_.data(); }

void GalleryViewModel::setAppStateObject(QObject *object) { setAppState(qobject_cast<AppState *>(object)); }

void GalleryViewModel::setAppState(AppState *state)
{
    if (state_ == state)
        return;
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    loadMorePending_ = false;
    rows_->setSource(state_ ? state_->imagesModel() : nullptr);
    if (state_) {
        ImageListModel *images = state_->imagesModel();
        connect(images, &ImageListModel::countChanged, this, [this] {
            emit imageCountChanged();
            emit showsTimelinePanelChanged();
            emit pagingChanged();
        });
        connect(images, &ImageListModel::recordsChanged, this, [this] {
            if (!timeline_ || state_->similarSearchBannerTitle() || state_->timelineMonthCounts().isEmpty())
                emit timelineCountsChanged();
        });
        connect(state_, &AppState::timelineMonthCountsChanged, this, &GalleryViewModel::timelineCountsChanged);
        connect(state_, &AppState::similarSearchBannerTitleChanged, this, &GalleryViewModel::timelineCountsChanged);
        connect(state_, &AppState::searchFilterChanged, this, &GalleryViewModel::filterChanged);
        connect(state_, &AppState::settingsChanged, this, &GalleryViewModel::dataRootChanged);
        connect(state_, &AppState::hasMoreImagesChanged, this, &GalleryViewModel::pagingChanged);
        // A request made while a page was arriving is carried out once it has arrived.
        connect(state_, &AppState::isLoadingMoreChanged, this, [this] {
            if (!state_->isLoadingMore() && std::exchange(loadMorePending_, false))
                state_->loadMoreImages();
        });
        connect(state_, &AppState::filteredTotalCountChanged, this, &GalleryViewModel::pagingChanged);
        connect(state_, &AppState::totalImageCountChanged, this, &GalleryViewModel::pagingChanged);
        connect(state_, &AppState::albumsChanged, this, &GalleryViewModel::albumsChanged);
        connect(state_, &AppState::trashedCountChanged, this, [this] { state_->refreshTimelineMonthCounts(); });
        connect(state_, &AppState::selectedImageIdsChanged, this, [this] {
            ++selectionRevision_;
            emit selectionChanged();
        });
        connect(state_, &AppState::selectedImageChanged, this, [this] {
            ++selectionRevision_;
            emit selectionChanged();
            // An open preview follows the focused record; no focus leaves it where it is.
            if (!quickLookUrl_.isEmpty() && state_->selectedImage())
                setQuickLookUrl(mediaUrlOf(*state_->selectedImage()));
        });
    }
    emit appStateChanged();
    emit dataRootChanged();
    emit imageCountChanged();
    emit showsTimelinePanelChanged();
    emit pagingChanged();
    emit timelineCountsChanged();
    emit filterChanged();
    emit selectionChanged();
    emit albumsChanged();
}

QString GalleryViewModel::viewMode() const { return timeline_ ? kTimeline : kGrid; }

void GalleryViewModel::setViewMode(const QString &mode)
{
    const bool timeline = mode != kGrid;
    QSettings().setValue(QLatin1String(kViewModeKey), timeline ? kTimeline : kGrid);
    if (timeline == timeline_)
        return;
    timeline_ = timeline;
    applyLayout();
    emit viewModeChanged();
    emit showsTimelinePanelChanged();
    emit timelineCountsChanged();
}

void GalleryViewModel::setGridItemSize(double size)
{
    if (qFuzzyCompare(size, gridItemSize_))
        return;
    gridItemSize_ = size;
    emit gridItemSizeChanged();
    applyLayout();
}

void GalleryViewModel::setAvailableWidth(double width)
{
    if (qFuzzyCompare(width + 1, availableWidth_ + 1))
        return;
    availableWidth_ = width;
    applyLayout();
}

void GalleryViewModel::applyLayout()
{
    rows_->setLayout(timeline_, columns());
    emit layoutChanged();
}

int GalleryViewModel::columns() const { return gridMetrics(availableWidth_, gridItemSize_, kColumnSpacing).columns; }
double GalleryViewModel::cellWidth() const
{
    return gridMetrics(availableWidth_, gridItemSize_, kColumnSpacing).cellWidth;
}
double GalleryViewModel::gridRowWidth() const
{
    return gridMetrics(availableWidth_, gridItemSize_, kColumnSpacing).rowWidth;
}

QString GalleryViewModel::dataRoot() const { return state_ ? state_->settings().dataDirectoryPath : QString(); }

int GalleryViewModel::imageCount() const { return state_ ? state_->imagesModel()->count() : 0; }

bool GalleryViewModel::hasMoreImages() const { return state_ && state_->hasMoreImages(); }

QString GalleryViewModel::loadingRowText() const
{
    if (!state_)
        return {};
    const qint64 total = state_->isFilterActive() ? state_->filteredTotalCount() : state_->totalImageCount();
    return QStringLiteral("Lade weitere Bilder (%1 von %2)...").arg(imageCount()).arg(total);
}

QVariantMap GalleryViewModel::timelineCounts() const
{
    QVariantMap result;
    if (!state_)
        return result;
    if (!state_->similarSearchBannerTitle() && !state_->timelineMonthCounts().isEmpty()) {
        const auto &counts = state_->timelineMonthCounts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            result.insert(it.key(), QVariant::fromValue<qint64>(it.value()));
        return result;
    }
    QHash<QString, qint64> counts;
    if (rows_->rows().isTimeline()) {
        for (const TimelineSection &section : rows_->rows().sections())
            counts[section.monthKey] += section.recordCount;
    } else {
        for (const ImageRecord &record : state_->images())
            ++counts[TimelineMonth::key(record)];
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

bool GalleryViewModel::descending() const
{
    return !state_ || state_->searchFilter().sortOption != SearchFilter::SortOption::dateAsc;
}

QString GalleryViewModel::activePersonFilter() const
{
    if (!state_ || !state_->searchFilter().personName)
        return {};
    return state_->searchFilter().personName->trimmed();
}

void GalleryViewModel::setLoadingTimelineKey(const QString &key)
{
    if (loadingTimelineKey_ == key)
        return;
    loadingTimelineKey_ = key;
    emit loadingTimelineKeyChanged();
}

qint64 GalleryViewModel::selectedImageId() const
{
    return state_ && state_->selectedImage() ? state_->selectedImage()->id : 0;
}

bool GalleryViewModel::isMultiSelected(qint64 id) const { return state_ && state_->selectedImageIds().contains(id); }

QVariantList GalleryViewModel::manualAlbums() const
{
    QVariantList albums;
    if (!state_)
        return albums;
    for (const AlbumRecord &album : state_->manualAlbums())
        albums.append(QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(album.id)},
                                  {QStringLiteral("name"), album.name}});
    return albums;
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
    const auto path = mediaFilePath(dataRoot(), record.filename);
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

void GalleryViewModel::loadMore()
{
    if (!state_)
        return;
    // The state ignores calls while a page is in flight; the end of the gallery was in view,
    // so the request is kept rather than lost.
    if (state_->isLoadingMore()) {
        loadMorePending_ = true;
        return;
    }
    state_->loadMoreImages();
}

void GalleryViewModel::jumpToMonth(const QString &requested)
{
    if (!state_)
        return;
    // A key that is no month (the library's count query yields such) stands for "unknown".
    const QString key = normalizedMonthKey(requested);
    const int section = rows_->rows().firstSectionOfMonth(key);
    if (section >= 0) {
        emit scrollToRowRequested(rows_->rows().sections()[static_cast<size_t>(section)].headerRow);
        return;
    }
    if (!loadingTimelineKey_.isEmpty())
        return;
    setLoadingTimelineKey(key);
    loadUntilMonth(key);
}

QCoro::Task<> GalleryViewModel::loadUntilMonth(QString key)
{
    QPointer<GalleryViewModel> self(this);
    auto loading = state_->loadPagesUntilMonth(key, 500);
    const bool found = co_await std::move(loading);
    if (!self || !state_)
        co_return;
    setLoadingTimelineKey({});
    const int section = rows_->rows().firstSectionOfMonth(key);
    if (!found || section < 0) {
        state_->setStatusMessage(TimelineMonth::title(key) + QStringLiteral(" konnte nicht geladen werden"));
        co_return;
    }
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
    if (state_)
        state_->resetViewAndShowAll();
}

void GalleryViewModel::clearSelection()
{
    if (state_)
        state_->clearSelection();
}

void GalleryViewModel::toggleQuickLook()
{
    if (!state_)
        return;
    std::optional<ImageRecord> record = state_->selectedImage();
    if (!record) {
        const QList<ImageRecord> selected = state_->selectedImages();
        if (!selected.isEmpty())
            record = selected.first();
    }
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
        if (row < 0 || row >= static_cast<int>(rows.rows().size()))
            continue;
        const TimelineRow &r = rows.rows()[static_cast<size_t>(row)];
        if (r.kind != TimelineRow::Kind::tiles)
            continue;
        const double top = map.value(QStringLiteral("top")).toDouble();
        const double bottom = map.value(QStringLiteral("bottom")).toDouble();
        auto same = std::find_if(sections.begin(), sections.end(), [&](const auto &s) { return s.first == r.section; });
        if (same == sections.end()) {
            sections.append({r.section, {rows.sections()[static_cast<size_t>(r.section)].monthKey, top, bottom}});
        } else {
            same->second.minY = std::min(same->second.minY, top);
            same->second.maxY = std::max(same->second.maxY, bottom);
        }
    }
    std::sort(sections.begin(), sections.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<SectionFrame> frames;
    for (const auto &section : sections)
        frames = mergeSectionFrames(frames, {section.second});
    tracker_->update(frames);
}

}  // namespace orvalis
