/*
 * Finds the words and codes in the picture a viewer sheet shows and offers them as a list model
 * with a selection. Signals from the sheet lead to refresh(), which compares the shown picture and
 * turn with the last ones seen; a change clears the list, cancels the running analysis and raises
 * the generation. The words then come from the last result turned, from a cache shared by the
 * controllers, or from a worker pool. These ways meet in apply(), which fills the list and queues
 * a report to the sheet. The generation and the cancel flag keep late results of an earlier
 * picture out.
 */
#include "views/Viewer/LiveTextController.hpp"

#include "platform/ImageHelpers.hpp"
#include "support/WorkerShutdown.hpp"
#include "views/Common/ThumbnailCellActions.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"
#include "views/Viewer/ViewerRules.hpp"

#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

namespace orvalis {

namespace {

// Analyses of two viewers may run side by side; more would only share the same cores.
constexpr int kAnalysisThreads = 2;
// Results kept for stepping back and forth through a list.
constexpr qsizetype kCachedResults = 32;
// A press this close to a word (in pixels on screen) still starts a selection on it.
constexpr double kHitSlop = 4.0;

// The cancel flags of the analyses handed to the pool. The program's end sets them, so that it
// does not wait for a long analysis to run out.
class RunningAnalyses {
public:
    // The lock is shared with cancelAll(), so a flag arrives either before the end, and is set
    // there, or after it, and is set here. An analysis started during shutdown is thus cancelled
    // as well.
    void add(const std::shared_ptr<std::atomic_bool> &cancel)
    {
        const std::lock_guard lock(mutex_);
        if (ending_)
            cancel->store(true);
        // The flags are held weakly and the dead ones swept on each add, so the list does not grow
        // with every picture viewed.
        std::erase_if(flags_, [](const std::weak_ptr<std::atomic_bool> &flag) { return flag.expired(); });
        flags_.push_back(cancel);
    }

    void cancelAll()
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        for (const auto &flag : flags_) {
            if (const auto cancel = flag.lock())
                cancel->store(true);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<std::atomic_bool>> flags_;
    bool ending_ = false;
};

RunningAnalyses &runningAnalyses()
{
    // Not deleted, so it stays usable for workers and shutdown steps that run while static objects
    // are being destroyed.
    static auto *const running = new RunningAnalyses;
    return *running;
}

WorkerPool &analysisPool()
{
    static WorkerPool *const pool = [] {
        WorkerShutdown &shutdown = WorkerShutdown::shared();
        // Registered before the pool: the analyses are cancelled first, then waited for.
        static auto *const cancelling = new WorkerShutdown::Registration(shutdown.add(
            [] {
                runningAnalyses().cancelAll();
                return false;
            },
            WorkerShutdown::Order::first));
        // After every pool of answers has stopped, no analysis holds an engine.
        static auto *const ending = new WorkerShutdown::Registration(shutdown.add([] {
            LiveTextAnalyzer::shared().endIdleEngines();
            return false;
        }));
        static_cast<void>(cancelling);
        static_cast<void>(ending);
        return new WorkerPool(kAnalysisThreads, shutdown);
    }();
    return *pool;
}

// The kept results by file, modification time, size and turn, the least recently used dropped first.
class ResultCache {
public:
    std::optional<LiveTextAnalysis> find(const QString &key)
    {
        const auto it = entries_.constFind(key);
        if (it == entries_.constEnd())
            return std::nullopt;
        // A hit moves the key to the end of the order, which makes it the last to be dropped. The
        // linear search is cheap with at most 32 keys.
        order_.removeOne(key);
        order_.append(key);
        return *it;
    }

    void insert(const QString &key, const LiveTextAnalysis &analysis)
    {
        // Only a new key pushes an old one out: with 32 results kept, a 33rd key drops the front
        // of the order, while replacing a kept result drops nothing.
        if (!entries_.contains(key) && entries_.size() >= kCachedResults && !order_.isEmpty())
            entries_.remove(order_.takeFirst());
        entries_.insert(key, analysis);
        // Removed before it is appended, so that each key stands in the order once and both
        // containers hold the same keys.
        order_.removeOne(key);
        order_.append(key);
    }

    void clear()
    {
        entries_.clear();
        order_.clear();
    }

private:
    QHash<QString, LiveTextAnalysis> entries_;
    QList<QString> order_;
};

ResultCache &resultCache()
{
    static ResultCache cache;
    return cache;
}

LiveTextResult analyzeWithSharedAnalyzer(const QImage &picture, const std::atomic_bool &cancelled)
{
    return LiveTextAnalyzer::shared().analyze(picture, &cancelled);
}

// Zero inside the box or on its edge, else the straight distance to the nearest edge or corner.
// For a box spanning 10 to 30 across and 0 to 10 down, the point (33, 14) gives dx 3, dy 4 and the
// distance 5.
double distanceToBox(const QRectF &box, double x, double y)
{
    const double dx = std::max({box.left() - x, 0.0, x - box.right()});
    const double dy = std::max({box.top() - y, 0.0, y - box.bottom()});
    return std::hypot(dx, dy);
}

// Side of the square grey likeness two pictures are compared by, and the mean difference of
// its pixels (0...255) below which they count as the same picture.
constexpr int kLikenessSide = 16;
constexpr int kSameLikenessDifference = 8;

// Reads one byte per pixel, so both pictures must be in an 8-bit format; the check here only makes
// sure that the formats are equal. currentLikeness() converts to Grayscale8 for this.
bool looksAlike(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size() || a.format() != b.format())
        return false;
    qint64 difference = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *rowA = a.constScanLine(y);
        const uchar *rowB = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            difference += std::abs(int(rowA[x]) - int(rowB[x]));
    }
    // Compares sums instead of dividing: for 16 × 16 pixels the total may reach 8 × 16 × 16 =
    // 2048, that value included.
    return difference <= qint64(kSameLikenessDifference) * a.width() * a.height();
}

// Works on its own copy, so the analysis kept in lastApplied_ stays as it was. Only the boxes
// turn; the text and the order of the items remain.
LiveTextAnalysis turnedAnalysis(LiveTextAnalysis analysis, int quarters)
{
    for (LiveTextItem &item : analysis.items)
        item.box = viewer::turnedBox(item.box, quarters);
    return analysis;
}

// Boxes are fractions of the picture's sides: x 0.25 in a picture shown 800 wide lies at 200.
QRectF onScreen(const QRectF &box, double width, double height)
{
    return QRectF(box.x() * width, box.y() * height, box.width() * width, box.height() * height);
}

}  // namespace

LiveTextController::LiveTextController(QObject *parent)
    : QAbstractListModel(parent),
      analyzer_(analyzeWithSharedAnalyzer),
      linkOpener_([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

// Does not wait for the worker. The coroutine owns copies of all it needs and ends on resuming,
// since its flag is set.
LiveTextController::~LiveTextController() { cancelRunning(); }

void LiveTextController::clearCacheForTesting() { resultCache().clear(); }

void LiveTextController::setSheet(DetailViewerSheet *sheet)
{
    if (sheet == sheet_)
        return;
    if (sheet_)
        disconnect(sheet_, nullptr, this, nullptr);
    sheet_ = sheet;
    if (sheet_) {
        connect(sheet_, &DetailViewerSheet::fullImageChanged, this, &LiveTextController::refresh);
        connect(sheet_, &DetailViewerSheet::displayQuartersChanged, this, &LiveTextController::refresh);
        connect(sheet_, &DetailViewerSheet::currentImageChanged, this, &LiveTextController::refresh);
        connect(sheet_, &DetailViewerSheet::liveTextChanged, this, &LiveTextController::refresh);
    }
    emit sheetChanged();
    // The sheet may already show a picture, for which no further signal would come.
    refresh();
}

// Can be called at any time and as often as signals arrive: without a new picture, and with the
// current one analysed or in work, it does nothing. Switching Live Text off prevents a new start
// but lets a running analysis finish.
void LiveTextController::refresh()
{
    std::optional<PictureKey> key;
    // The thumbnail shown until the picture arrives is not read for text.
    if (sheet_ && !sheet_->isVideo() && !sheet_->fullImage().isNull())
        key = PictureKey{sheet_->fullImage().cacheKey(), sheet_->displayQuarters()};
    if (key != current_)
        newPicture(key);
    // A set current_ implies a sheet, because the key above is made only with one. The test
    // against analysed_ stops a picture without text from being analysed again on each later
    // signal.
    if (current_ && sheet_->isLiveTextEnabled() && analysed_ != current_ && !cancel_ && !applyTurnedFromLast())
        startAnalysis();
}

void LiveTextController::newPicture(std::optional<PictureKey> key)
{
    current_ = key;
    analysed_.reset();
    cancelRunning();
    // Raised before anything is reported for the new picture, so that queued reports carrying the
    // earlier number are dropped on delivery.
    ++generation_;
    setItems({});
    if (!key)
        return;
    // A mere turn on screen keeps the image's cache key and therefore the old stamp. Reading the
    // file again then could tie the old pixels to a file rewritten since by a saved turn.
    if (key->image != stampedImage_) {
        // The decoded picture has just arrived: it shows the file as it is now.
        stampedImage_ = key->image;
        // Stays empty when there is no path or no file; the result is then neither looked up nor
        // kept.
        fileStamp_.clear();
        if (const auto path = sheet_->currentFilePath()) {
            const QFileInfo file(*path);
            if (file.exists())
                fileStamp_ = *path + QLatin1Char('|') + QString::number(file.lastModified().toMSecsSinceEpoch()) +
                             QLatin1Char('|') + QString::number(file.size());
        }
    }
    // Sent without a generation, so it is delivered even if another picture follows at once.
    // Queued first, it reaches the sheet before the result, also when that comes straight from the
    // cache.
    report(false, std::nullopt, std::nullopt);
}

// Squeezed to a square regardless of shape, so a quarter turn keeps the size and looksAlike() can
// compare the two. Needs a sheet with a decoded picture and a set current_.
QImage LiveTextController::currentLikeness() const
{
    const QImage small = sheet_->fullImage()
                             .scaled(kLikenessSide, kLikenessSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    return rotated(small, current_->quarters);
}

// Turns the last result by the difference in the sheet's rotation: applied at 1 quarter and now at
// 2, its boxes and likeness turn by 1. A sharper copy of the same picture has a new cache key but
// a difference of 0, so it takes over the words too if it looks alike.
bool LiveTextController::applyTurnedFromLast()
{
    // Here image is the item's id, unlike in PictureKey, where it is the cache key of the decoded
    // image.
    if (!lastApplied_ || lastApplied_->image != sheet_->currentImageId())
        return false;
    const int turn = viewer::reducedQuarters(sheet_->rotationQuarters() - lastApplied_->rotation);
    if (!looksAlike(currentLikeness(), rotated(lastApplied_->likeness, turn)))
        return false;
    apply(turnedAnalysis(lastApplied_->analysis, turn));
    return true;
}

void LiveTextController::startAnalysis()
{
    // The turn is part of the key because the kept boxes fit the picture as it was turned for the
    // analysis.
    const QString cacheKey =
        fileStamp_.isEmpty() ? QString() : fileStamp_ + QLatin1Char('|') + QString::number(current_->quarters);
    if (!cacheKey.isEmpty()) {
        if (const auto kept = resultCache().find(cacheKey)) {
            apply(*kept);
            return;
        }
    }
    // Serves both as the stop signal for the worker and, by being set, as the mark that an
    // analysis is running.
    cancel_ = std::make_shared<std::atomic_bool>(false);
    emit isAnalyzingChanged();
    // The returned task is dropped; the coroutine runs on by itself and reports back through its
    // guarded pointer.
    analyse(this, analyzer_, sheet_->fullImage(), current_->quarters, cancel_, generation_, cacheKey);
}

QCoro::Task<> LiveTextController::analyse(QPointer<LiveTextController> self, Analyzer analyzer, QImage picture,
                                          int quarters, std::shared_ptr<std::atomic_bool> cancel, int generation,
                                          QString cacheKey)
{
    const LiveTextResult cancelled{LiveTextResult::Outcome::cancelled, {}, {}};
    // Registered before it is queued, so that the program's end also reaches an analysis still
    // waiting for a thread.
    runningAnalyses().add(cancel);
    QFuture<LiveTextResult> running = analysisPool().run(
        [analyzer, picture, quarters, cancel, cancelled] {
            // Stepping quickly through a list can queue several analyses; those cancelled while
            // waiting end here without touching the picture.
            if (cancel->load())
                return cancelled;
            try {
                // Scaled down before the turn: the turn then moves a fraction of the pixels.
                const QImage prepared = rotated(LiveTextAnalyzer::shared().analysisImage(picture), quarters);
                return analyzer(prepared, *cancel);
            } catch (const std::exception &error) {
                return LiveTextResult{LiveTextResult::Outcome::failed, {}, QString::fromUtf8(error.what())};
            }
        },
        cancelled);
    // The event loop runs during the wait, so the controller may be gone or show another picture.
    // In that case cancel_ must be left alone, as it may already belong to a newer analysis.
    const LiveTextResult result = co_await running;
    if (!self || cancel->load() || self->generation_ != generation)
        co_return;
    self->cancel_.reset();
    emit self->isAnalyzingChanged();
    switch (result.outcome) {
    // Not marked as analysed, so a later refresh() may try this picture again.
    case LiveTextResult::Outcome::cancelled:
        co_return;
    // Marked as analysed to prevent a retry on each signal; the "no text" sent for the new picture
    // stands.
    case LiveTextResult::Outcome::unsupported:
        self->analysed_ = self->current_;
        co_return;
    case LiveTextResult::Outcome::failed:
        std::printf("Live Text: analysis failed: %s\n", qPrintable(result.error));
        std::fflush(stdout);
        self->analysed_ = self->current_;
        self->report(false, std::nullopt, generation);
        co_return;
    case LiveTextResult::Outcome::done:
        if (!cacheKey.isEmpty())
            resultCache().insert(cacheKey, result.analysis);
        self->apply(result.analysis);
        co_return;
    }
}

void LiveTextController::apply(const LiveTextAnalysis &analysis)
{
    // Set before the list changes, so that a refresh() caused by the signals below does not start
    // another analysis.
    analysed_ = current_;
    // Kept for a picture without text as well, which spares it an analysis after a turn.
    lastApplied_ = Applied{sheet_->currentImageId(), analysis, currentLikeness(), sheet_->rotationQuarters()};
    // The list needs no clearing here: newPicture() has emptied it.
    if (!analysis.hasText()) {
        report(false, std::nullopt, generation_);
        return;
    }
    setItems(analysis.items);
    report(true, analysis.text, generation_);
}

// With a generation, the report is dropped if the picture changes before delivery: one queued
// under 5 is lost once generation_ is 6. Without one it is delivered regardless. Using this object
// as the context discards the call if the controller is destroyed first.
void LiveTextController::report(bool hasText, std::optional<QString> text, std::optional<int> generation)
{
    // Never inside the change that caused it: the sheet hears it on the next turn of the loop.
    QMetaObject::invokeMethod(
        this,
        [this, hasText, text = std::move(text), generation] {
            if (generation && *generation != generation_)
                return;
            if (sheet_)
                sheet_->reportLiveText(hasText, text);
            emit reported(hasText, text.value_or(QString()));
        },
        Qt::QueuedConnection);
}

void LiveTextController::cancelRunning()
{
    if (!cancel_)
        return;
    cancel_->store(true);
    // Releasing the flag lets the next analysis start at once, while the old worker still holds
    // its own reference and winds down.
    cancel_.reset();
    emit isAnalyzingChanged();
}

void LiveTextController::setItems(QList<LiveTextItem> items)
{
    if (items.isEmpty() && items_.isEmpty())
        return;
    const bool hadSelection = hasSelection();
    beginResetModel();
    items_ = std::move(items);
    // Selection indexes refer to the old list, so they are dropped within the reset. Both are -1
    // or both are valid rows, which is why hasSelection() tests just the first.
    selectionFirst_ = selectionLast_ = -1;
    endResetModel();
    emit countChanged();
    if (hadSelection)
        emit selectionChanged();
}

// A flat list: rows have no children.
int LiveTextController::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant LiveTextController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const LiveTextItem &item = items_[index.row()];
    switch (role) {
    case BoxXRole:
        return item.box.x();
    case BoxYRole:
        return item.box.y();
    case BoxWidthRole:
        return item.box.width();
    case BoxHeightRole:
        return item.box.height();
    case IsCodeRole:
        return item.kind == LiveTextItem::Kind::code;
    case ItemTextRole:
        return item.text;
    case SelectedRole:
        return isSelected(index.row());
    case IsLinkRole:
        return !linkAt(index.row()).isEmpty();
    default:
        return {};
    }
}

QHash<int, QByteArray> LiveTextController::roleNames() const
{
    return {{BoxXRole, "boxX"},           {BoxYRole, "boxY"},     {BoxWidthRole, "boxWidth"},
            {BoxHeightRole, "boxHeight"}, {IsCodeRole, "isCode"}, {ItemTextRole, "itemText"},
            {SelectedRole, "selected"},   {IsLinkRole, "isLink"}};
}

QString LiveTextController::selectedText() const
{
    if (!hasSelection())
        return {};
    // Both ends belong to the selection, hence the + 1: rows 2 to 4 take 3 items from row 2.
    return joinedLiveText(items_.mid(selectionFirst_, selectionLast_ - selectionFirst_ + 1));
}

// Boxes are scaled to the screen before measuring, so the reach of 4 pixels is the same at any
// zoom. Where boxes are equally near, the earlier item wins.
int LiveTextController::itemAt(double x, double y, double width, double height) const
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < count(); ++i) {
        const double distance = distanceToBox(onScreen(items_[i].box, width, height), x, y);
        if (distance <= kHitSlop && distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Like itemAt() but without a limit on the distance, so a point far from any word still finds one.
int LiveTextController::nearestItem(double x, double y, double width, double height) const
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < count(); ++i) {
        const double distance = distanceToBox(onScreen(items_[i].box, width, height), x, y);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The ends may come in either order: 5 and 2 select rows 2 to 5. An index outside the list leaves
// the selection unchanged.
void LiveTextController::selectRange(int from, int to)
{
    if (from < 0 || to < 0 || from >= count() || to >= count())
        return;
    const int first = std::min(from, to);
    const int last = std::max(from, to);
    if (first == selectionFirst_ && last == selectionLast_)
        return;
    selectionFirst_ = first;
    selectionLast_ = last;
    // Covers all rows, since some may leave the selection while others join it.
    emit dataChanged(index(0), index(count() - 1), {SelectedRole});
    emit selectionChanged();
}

void LiveTextController::clearSelection()
{
    if (!hasSelection())
        return;
    selectionFirst_ = selectionLast_ = -1;
    emit dataChanged(index(0), index(count() - 1), {SelectedRole});
    emit selectionChanged();
}

bool LiveTextController::isSelected(int index) const
{
    return hasSelection() && index >= selectionFirst_ && index <= selectionLast_;
}

void LiveTextController::copySelection()
{
    if (hasSelection())
        ThumbnailCellActions::copyText(selectedText());
}

// A recognised word that reads like an address gives no link, as only codes qualify. The
// surrounding blanks are cut before the test, and the cut text is what is returned.
QString LiveTextController::linkAt(int index) const
{
    if (index < 0 || index >= count() || items_[index].kind != LiveTextItem::Kind::code)
        return {};
    const QString text = items_[index].text.trimmed();
    return isOpenableLink(text) ? text : QString();
}

void LiveTextController::openLink(int index)
{
    const QString link = linkAt(index);
    // Strict parsing makes a malformed address an invalid URL instead of letting Qt repair it into
    // a different one.
    if (!link.isEmpty() && linkOpener_)
        linkOpener_(QUrl(link, QUrl::StrictMode));
}

}  // namespace orvalis
