/*
 * Drives the comparison of two records. Setting a pair resets the zoom, announces the records and
 * decodes both files on a worker, with a generation counter deciding whether a finished result
 * still belongs to the pair shown. Zoom and pan changes all pass through setZoom. Favourite and
 * rating changes go to the state first and then read the pair again, while keeping the best
 * deletes the loser and asks to close. The coroutines hold guarded pointers, since the model may
 * be destroyed while they wait.
 */
#include "views/Comparison/ComparisonViewerModel.hpp"

#include "app/AppState.hpp"
#include "app/comparison/ComparisonOperations.hpp"
#include "platform/ImageHelpers.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <utility>

namespace orvalis {

namespace {

constexpr int kMaxPixelSize = 4096;

QImage decode(const std::optional<QString> &path)
{
    // A refused path and a failed load both end as a null image, which hasImageA and hasImageB
    // report as no image.
    if (!path)
        return {};
    return loadOriented(*path, kMaxPixelSize).value_or(QImage());
}

}  // namespace

ComparisonViewerModel::ComparisonViewerModel(QObject *parent) : AppStateViewModel(parent) {}

void ComparisonViewerModel::setRecords(const ImageRecord &a, const ImageRecord &b)
{
    a_ = a;
    b_ = b;
    setZoom(1.0, 0, 0, 0, 0);
    emit recordsChanged();
    // Must come after both records are set, because it reads their file names without checking the
    // optionals.
    loadImages();
}

bool ComparisonViewerModel::showSelection()
{
    const QList<ImageRecord> selected = appState() ? appState()->selectedImages() : QList<ImageRecord>();
    if (selected.size() < 2) {
        a_.reset();
        b_.reset();
        // Makes a decode that is still running outdated, so its images are dropped when it
        // finishes.
        ++loadGeneration_;
        emit recordsChanged();
        return false;
    }
    setRecords(selected.at(0), selected.at(1));
    return true;
}

QString ComparisonViewerModel::resolutionA() const
{
    return a_ ? ComparisonRules::resolutionText(*a_).value_or(QString()) : QString();
}

QString ComparisonViewerModel::resolutionB() const
{
    return b_ ? ComparisonRules::resolutionText(*b_).value_or(QString()) : QString();
}

int ComparisonViewerModel::winner() const
{
    // Both optionals are dereferenced below, so content is needed first. Missing content and a tie
    // both give 0.
    if (!hasContent())
        return 0;
    switch (ComparisonRules::higherResolution(*a_, *b_)) {
    case ComparisonRules::Winner::a:
        return 1;
    case ComparisonRules::Winner::b:
        return 2;
    case ComparisonRules::Winner::none:
        break;
    }
    return 0;
}

QString ComparisonViewerModel::keepBestLabel() const
{
    const int best = winner();
    if (best == 0)
        return {};
    return QStringLiteral("Bestes behalten (#%1)").arg(best == 1 ? a_->id : b_->id);
}

void ComparisonViewerModel::loadImages()
{
    const int generation = ++loadGeneration_;
    // The old images go at once, so the previous pair is not shown next to the new records during
    // decoding.
    imageA_ = QImage();
    imageB_ = QImage();
    isLoading_ = true;
    emit imagesChanged();
    const QString root = appState() ? appState()->settings().dataDirectoryPath : QString();
    const auto pathA = mediaFilePath(root, a_->filename);
    const auto pathB = mediaFilePath(root, b_->filename);
    QPointer<ComparisonViewerModel> self(this);
    // The lambda captures nothing and takes parameters instead: parameters live in the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    [](QPointer<ComparisonViewerModel> self, int generation, std::optional<QString> pathA,
       std::optional<QString> pathB) -> QCoro::Task<> {
        // The worker gets copies of the paths and never touches the model. Both files are decoded
        // in one job, so one loading flag serves both sides.
        auto decoding = runOnWorker([pathA, pathB] { return std::make_pair(decode(pathA), decode(pathB)); });
        auto images = co_await std::move(decoding);
        // If a second pair was set meanwhile, the counter has moved from, say, 1 to 2. The result
        // of 1 is then dropped, and loading stays on until 2 finishes.
        if (!self || self->loadGeneration_ != generation)
            co_return;
        self->imageA_ = std::move(images.first);
        self->imageB_ = std::move(images.second);
        self->isLoading_ = false;
        emit self->imagesChanged();
    }(self, generation, pathA, pathB);
}

void ComparisonViewerModel::setZoom(double scale, double panX, double panY, double dragX, double dragY)
{
    // Callers pass all five values together, so a step that changes several of them sends one
    // signal, and one that changes none sends none.
    if (scale == zoomScale_ && panX == panX_ && panY == panY_ && dragX == dragX_ && dragY == dragY_)
        return;
    zoomScale_ = scale;
    panX_ = panX;
    panY_ = panY;
    dragX_ = dragX;
    dragY_ = dragY;
    emit zoomChanged();
}

void ComparisonViewerModel::setSyncZoom(bool value)
{
    if (syncZoom_ == value)
        return;
    syncZoom_ = value;
    emit syncZoomChanged();
}

void ComparisonViewerModel::zoomIn() { setZoom(ComparisonRules::zoomedIn(zoomScale_), panX_, panY_, dragX_, dragY_); }

void ComparisonViewerModel::zoomOut()
{
    const double scale = ComparisonRules::zoomedOut(zoomScale_);
    // Back at the smallest scale the pan is dropped, so going from 1.25 to 1.0 also centres the
    // images again.
    if (scale == ComparisonRules::kMinZoom)
        setZoom(scale, 0, 0, 0, 0);
    else
        setZoom(scale, panX_, panY_, dragX_, dragY_);
}

void ComparisonViewerModel::resetZoom() { setZoom(1.0, 0, 0, 0, 0); }

void ComparisonViewerModel::dragChanged(double dx, double dy)
{
    // The drag values are replaced, not added up, because dx and dy already count from the start
    // of the drag. The offset shown is pan plus drag.
    if (zoomScale_ > 1.0)
        setZoom(zoomScale_, panX_, panY_, dx, dy);
}

void ComparisonViewerModel::dragEnded(double dx, double dy)
{
    // Moves the drag into the pan without a jump: pan 10 with drag 5 shows 15, and afterwards pan
    // 15 with drag 0 shows the same.
    if (zoomScale_ > 1.0)
        setZoom(zoomScale_, panX_ + dx, panY_ + dy, 0, 0);
}

std::optional<ImageRecord> *ComparisonViewerModel::side(int index)
{
    // Gives null for an empty side or any index but 0 and 1. The pointer leads into this model, so
    // it must not be used after a wait that the model may not survive.
    if (index == 0 && a_)
        return &a_;
    if (index == 1 && b_)
        return &b_;
    return nullptr;
}

QCoro::Task<> ComparisonViewerModel::refreshRecords()
{
    QPointer<ComparisonViewerModel> self(this);
    if (!appState() || !hasContent())
        co_return;
    QPointer<AppState> state = appState();
    // The ids are kept from before the wait, to tell afterwards whether the same pair is still
    // shown.
    const int64_t idA = a_->id;
    const int64_t idB = b_->id;
    auto reading = ComparisonOperations::of(*state).fetchPair(idA, idB);
    const auto read = co_await std::move(reading);
    if (!read.ok()) {
        // Needs only the state, so the message appears even when the model is already gone.
        if (state)
            state->setStatusMessage(QStringLiteral("Fehler beim Neuladen der Bilder: ") + read.error);
        co_return;
    }
    // Another pair may have been set during the read; writing the result then would put old
    // records under it.
    if (!self || !self->hasContent() || self->a_->id != idA || self->b_->id != idB)
        co_return;
    const auto &fresh = *read.value;
    bool changed = false;
    // A record the read did not find leaves the shown one in place, and an equal one causes no
    // signal. The images are not decoded again.
    if (fresh.first && *fresh.first != *self->a_) {
        self->a_ = fresh.first;
        changed = true;
    }
    if (fresh.second && *fresh.second != *self->b_) {
        self->b_ = fresh.second;
        changed = true;
    }
    if (changed)
        emit self->recordsChanged();
}

QCoro::Task<> ComparisonViewerModel::toggleFavoriteTask(int index)
{
    QPointer<ComparisonViewerModel> self(this);
    const auto *record = side(index);
    if (!appState() || !record)
        co_return;
    auto toggling = appState()->toggleFavorite(**record);
    co_await std::move(toggling);
    if (self) {
        auto refreshing = self->refreshRecords();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> ComparisonViewerModel::tapStarTask(int index, int star)
{
    QPointer<ComparisonViewerModel> self(this);
    const auto *record = side(index);
    if (!appState() || !record)
        co_return;
    // The new value depends on the rating held here: tapping star 3 on a rating of 3 sends 0, on a
    // rating of 2 it sends 3.
    auto rating = appState()->setRating(ComparisonRules::ratingAfterTap((*record)->rating, star), **record);
    co_await std::move(rating);
    if (self) {
        auto refreshing = self->refreshRecords();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> ComparisonViewerModel::keepBestTask()
{
    QPointer<ComparisonViewerModel> self(this);
    const int best = winner();
    // With equal pixel counts there is no loser, so nothing is deleted and no closing is
    // requested.
    if (!appState() || best == 0)
        co_return;
    const int64_t loser = best == 1 ? b_->id : a_->id;
    auto deleting = appState()->deleteImage(loser);
    co_await std::move(deleting);
    if (self)
        emit self->dismissRequested();
}

void ComparisonViewerModel::toggleFavorite(int index) { toggleFavoriteTask(index); }
void ComparisonViewerModel::tapStar(int index, int star) { tapStarTask(index, star); }
void ComparisonViewerModel::keepBest() { keepBestTask(); }
void ComparisonViewerModel::keepBoth() { emit dismissRequested(); }

}  // namespace orvalis
