// Paging of the gallery: the first page with its counts, further pages, the timeline jump and
// the filter entry points.

#include "app/AppState.hpp"

#include "app/PagingRules.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvalis {

namespace {

// Fills the gallery from the database page by page: the reads run on a worker, and their results
// reach the window through the state's setters afterwards. A reload raises imagesQueryGeneration_
// and copies the filter; a read that comes back to another generation drops its rows. Further
// pages continue from the number of records shown, and isLoadingMore_ turns away a second request
// while one is being read. The jump to a month drives that same page loading in a loop. The filter
// entry points set filter and section first, because the reload copies the filter as it starts.
void printLine(const QString &line) { std::printf("%s\n", line.toUtf8().constData()); }

// Moves the records out of the vector, which the caller gives up, so their texts are not copied.
QList<ImageRecord> toList(std::vector<ImageRecord> &&records)
{
    QList<ImageRecord> list;
    list.reserve(static_cast<qsizetype>(records.size()));
    for (auto &record : records)
        list.append(std::move(record));
    return list;
}

}  // namespace

QCoro::Task<> AppState::reloadFirstPage()
{
    if (!isDatabaseOpen_)
        co_return;
    // The state can go while a read runs (at shutdown): nothing of it is touched then.
    const QPointer<AppState> self(this);
    // Raised before the first suspension: reads already under way then see a foreign generation
    // and drop their results when they return.
    const int64_t generation = ++imagesQueryGeneration_;
    const SearchFilter filter = searchFilter_;
    // A further page still in flight belongs to the old query, so its flag must not block paging
    // of the new one.
    setIsLoadingMore(false);
    setHasMoreImages(true);

    const auto db = database_;
    int matchCount = 0;
    QList<ImageRecord> page;
    try {
        // One trip to a worker for both: the window's thread may be busy between them.
        auto reading = runOnWorker([db, filter] {
            const int count = db->countImages(filter);
            return std::pair(count, db->fetchImages(filter, kPageSize, 0));
        });
        auto [counted, rows] = co_await std::move(reading);
        matchCount = counted;
        page = toList(std::move(rows));
    } catch (const std::exception &error) {
        // The list shown before stays, with hasMoreImages_ left true, so paging can still be
        // tried.
        printLine(QStringLiteral("Fehler beim Laden der Bilder: ") + debugDescription(error));
        co_return;
    }
    if (!self || imagesQueryGeneration_ != generation)
        co_return;

    // The page is shown while the timeline's months are counted.
    auto monthReading = runOnWorker([db, filter] { return db->fetchMonthCounts(filter); });
    setFilteredTotalCount(matchCount);
    setImages(page);
    // The selection holds its own copy of the record. It is renewed only when the row is on this
    // first page and differs; a selection further down stays as it is.
    if (selectedImage_) {
        const auto fresh =
            std::find_if(page.cbegin(), page.cend(), [&](const ImageRecord &r) { return r.id == selectedImage_->id; });
        if (fresh != page.cend() && *fresh != *selectedImage_)
            setSelectedImage(*fresh);
    }
    // With 100 rows read of 250 matches there is more to load; with 40 of 40 there is not.
    setHasMoreImages(page.size() < matchCount);
    if (isFilterActive())
        setStatusMessage(QStringLiteral("%1 von %2 Bildern gefunden (gefiltert)").arg(page.size()).arg(matchCount));
    else
        setStatusMessage(QStringLiteral("%1 Bilder im Archiv (%2 angezeigt)").arg(totalImageCount_).arg(page.size()));
    // The count suspends a second time, so both the state's existence and the generation are
    // checked again before the months are set.
    const auto months = co_await std::move(monthReading);
    if (self && imagesQueryGeneration_ == generation)
        setTimelineMonthCounts(monthCountMap(months));
}

// Appends the next page to the list. The number of records shown is remembered before the read and
// compared after it, since the page's window is only right for a list of that length. After a
// failed read hasMoreImages_ stays true, so a later call can ask for the same page again.
QCoro::Task<> AppState::loadMoreImages()
{
    if (!isDatabaseOpen_ || isLoadingMore_ || !hasMoreImages_)
        co_return;
    setIsLoadingMore(true);
    const int64_t generation = imagesQueryGeneration_;
    const qsizetype shown = images().size();
    const PageWindow window = furtherPageWindow(static_cast<int>(shown), kPageSize);
    const SearchFilter filter = searchFilter_;
    const auto db = database_;
    const QPointer<AppState> self(this);

    std::vector<ImageRecord> fetched;
    try {
        auto reading =
            runOnWorker([db, filter, window] { return db->fetchImages(filter, window.limit, window.offset); });
        fetched = co_await std::move(reading);
    } catch (const std::exception &error) {
        printLine(QStringLiteral("Fehler beim Nachladen der Bilder: ") + debugDescription(error));
        if (self)
            setIsLoadingMore(false);
        co_return;
    }
    if (!self)
        co_return;
    if (imagesQueryGeneration_ != generation) {
        setIsLoadingMore(false);
        co_return;
    }
    if (images().size() != shown) {
        // The list changed while the page was read (its first page came in meanwhile): the
        // window no longer follows it, so read again from its end.
        setIsLoadingMore(false);
        co_await loadMoreImages();
        co_return;
    }

    QList<ImageRecord> added;
    QSet<int64_t> addedIds;
    for (auto &record : fetched) {
        // Rows can shift between two reads and come back a second time. The list is checked for
        // records already shown, addedIds for repeats inside this page.
        if (!images_->containsId(record.id) && !addedIds.contains(record.id)) {
            addedIds.insert(record.id);
            added.append(std::move(record));
        }
    }
    // A page without a single new record ends the paging; otherwise the same window would be asked
    // for again and again.
    if (added.isEmpty()) {
        setHasMoreImages(false);
    } else {
        images_->append(added);
        const qint64 count = images().size();
        // Moved-from records still count in fetched, so its size is the number of rows read,
        // duplicates included. With a limit of 100, 100 rows of which 3 were known still mean more
        // may follow; 60 rows that bring the list to 460 of 500 do too, while 60 that reach 500 of
        // 500 end it.
        setHasMoreImages(static_cast<int>(fetched.size()) == window.limit || count < filteredTotalCount_);
        if (isFilterActive())
            setStatusMessage(
                QStringLiteral("%1 von %2 Bildern geladen (gefiltert)").arg(count).arg(filteredTotalCount_));
        else
            setStatusMessage(QStringLiteral("%1 von %2 Bildern geladen").arg(count).arg(totalImageCount_));
    }
    setIsLoadingMore(false);
}

// Loads pages until a record of the month is in the list, and tells whether one was found. It
// gives up when nothing more can be loaded, when maxPages is used up or when the state is gone.
// The month is compared with monthKey, so it must have that form.
QCoro::Task<bool> AppState::loadPagesUntilMonth(QString month, int maxPages)
{
    // The loop ends when pages equals limit, which a negative limit would never let happen. With 0
    // only the records already loaded are looked at.
    const int limit = std::max(maxPages, 0);
    int pages = 0;
    // Pages only append, so each check looks at the records that arrived since the last one;
    // a reset of the page starts over.
    qsizetype checked = 0;
    int64_t checkedGeneration = imagesQueryGeneration_;
    auto loadedMonth = [&] {
        const QList<ImageRecord> &records = images();
        // If 200 records were checked and a page makes it 300, the next check starts at 200. A
        // shorter list or a new generation means other records, so it starts at 0.
        if (checked > records.size() || checkedGeneration != imagesQueryGeneration_)
            checked = 0;
        checkedGeneration = imagesQueryGeneration_;
        const bool found = std::any_of(records.cbegin() + checked, records.cend(),
                                       [&](const ImageRecord &r) { return monthKey(r) == month; });
        checked = records.size();
        return found;
    };
    if (loadedMonth())
        co_return true;
    const QPointer<AppState> self(this);
    while (hasMoreImages_ && pages != limit) {
        // A page read already in flight is awaited rather than counted as a page.
        if (isLoadingMore_) {
            // The flag changes when the other read ends; its page is then checked, and the loop
            // goes on without raising pages.
            co_await qCoro(this, &AppState::isLoadingMoreChanged);
            if (!self)
                co_return false;
            if (loadedMonth())
                co_return true;
            continue;
        }
        const qsizetype before = images().size();
        co_await loadMoreImages();
        if (!self)
            co_return false;
        // Nothing was added although more is expected, as after a failed read or a superseded
        // query. The pause keeps the loop from repeating at full speed, and the try still counts
        // as a page: with a limit of 3, three failing reads end it.
        if (images().size() == before && !isLoadingMore_) {
            if (!hasMoreImages_)
                co_return false;
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            if (!self)
                co_return false;
        }
        ++pages;
        if (loadedMonth())
            co_return true;
    }
    co_return false;
}

QCoro::Task<> AppState::refreshTimelineMonthCounts()
{
    // Results of a similarity search do not come from the filter, so its month counts would not
    // fit the list while their banner is shown.
    if (!isDatabaseOpen_ || similarSearchBannerTitle_)
        co_return;
    const int64_t generation = imagesQueryGeneration_;
    const SearchFilter filter = searchFilter_;
    const auto db = database_;
    const QPointer<AppState> self(this);
    auto reading = runOnWorker([db, filter] { return db->fetchMonthCounts(filter); });
    const auto months = co_await std::move(reading);
    if (self && imagesQueryGeneration_ == generation)
        setTimelineMonthCounts(monthCountMap(months));
}

QCoro::Task<> AppState::showPersonPhotos(QString name)
{
    SearchFilter filter;
    // The filter starts out empty, so earlier criteria do not narrow the person's photos.
    filter.personName = name;
    setSearchFilter(filter);
    setCurrentSection(AppSection::gallery);
    const QPointer<AppState> self(this);
    co_await reloadFirstPage();
    if (self)
        setStatusMessage(QStringLiteral("%1 Fotos von '%2'").arg(filteredTotalCount_).arg(name));
}

QCoro::Task<> AppState::resetViewAndShowAll()
{
    // The reload does not touch the banner, so it is cleared here before the whole archive is
    // read.
    setSimilarSearchBannerTitle(std::nullopt);
    setSearchFilter(SearchFilter());
    setCurrentSection(AppSection::gallery);
    const QPointer<AppState> self(this);
    co_await reloadFirstPage();
    // Set after the reload, which writes a status of its own that would otherwise cover this one.
    if (self)
        setStatusMessage(QStringLiteral("%1 Bilder geladen (alle Filter zurückgesetzt)").arg(totalImageCount_));
}

QCoro::Task<> AppState::reloadCollectionsAndAlbums()
{
    const auto db = database_;
    const QPointer<AppState> self(this);
    auto collectionReading = runOnWorker([db] { return db->fetchCollections(); });
    const auto collections = co_await std::move(collectionReading);
    if (!self)
        co_return;
    // Shown before the albums are read, so a slow or failing album read does not hold the
    // collections back.
    setCollections(QList<CollectionRecord>(collections.begin(), collections.end()));
    auto albumReading = runOnWorker([db] { return db->fetchAlbums(); });
    const auto albums = co_await std::move(albumReading);
    if (!self)
        co_return;
    setAlbums(QList<AlbumRecord>(albums.begin(), albums.end()));
}

void AppState::openViewerWindow(const ImageRecord &record, const std::optional<QList<ImageRecord>> &playlist)
{
    setSelectedImage(record);
    // The last argument tells a viewer opened without a playlist from one given an empty playlist,
    // as both pass an empty list.
    emit viewerWindowRequested(record, playlist.value_or(QList<ImageRecord>()), playlist.has_value());
}

// Plain entry points for callers that cannot await: a QCoro task starts at once and runs on after
// its Task object is dropped.
void AppState::requestReloadFirstPage() { reloadFirstPage(); }
void AppState::requestLoadMoreImages() { loadMoreImages(); }
void AppState::requestResetViewAndShowAll() { resetViewAndShowAll(); }

}  // namespace orvalis
