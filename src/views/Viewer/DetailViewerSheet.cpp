/*
 * Shows one picture or video out of a list, steps through that list and turns pictures. A new item
 * goes from show through itemStart to loadOriginalImage, which puts up a stored preview and then a
 * decode sized to the drawn area; loadSharperImage replaces that when the view needs more pixels.
 * Turns are seen at once and saved after a short delay, several together, and the file is then
 * read again. The work runs in coroutines that carry a load generation or a session number, and
 * results for an earlier one are dropped or handled apart. Nothing is loaded before start has been
 * called.
 */
#include "views/Viewer/DetailViewerSheet.hpp"

#include "app/AppState.hpp"
#include "app/gallery/ThumbnailReads.hpp"
#include "platform/ImageHelpers.hpp"
#include "platform/LiveTextAnalyzer.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"
#include "views/Common/ThumbnailCellActions.hpp"
#include "views/Viewer/ViewerRules.hpp"

#include <QCoro/QCoroSignal>
#include <QWindow>

namespace orvalis {

namespace {

static_assert(viewer::kMinDecodeSide >= LiveTextAnalyzer::kMaxAnalysisSide,
              "the text recognition reads the decoded picture at its own size");

// The arguments are taken by value because the coroutine outlives the call: a reference to the
// caller's string could dangle once it is suspended.
QCoro::Task<std::optional<QImage>> decodeOnWorker(QString path, int maxPixelSize)
{
    auto decoding = runOnWorker([path, maxPixelSize] { return loadOriented(path, maxPixelSize); });
    co_return co_await std::move(decoding);
}

QCoro::Task<QImage> storedThumbnailOnWorker(ImageRecord record, QString dataRoot)
{
    auto loading = runOnWorker([record, dataRoot] { return loadStoredThumbnail(record, dataRoot); });
    co_return co_await std::move(loading);
}

}  // namespace

DetailViewerSheet::DetailViewerSheet(const ImageRecord &image, AppState &state,
                                     std::optional<QList<ImageRecord>> playlist, bool isStandaloneWindow,
                                     std::function<void()> onDismiss, QObject *parent)
    : QObject(parent),
      state_(&state),
      playlist_(std::move(playlist)),
      isStandaloneWindow_(isStandaloneWindow),
      onDismiss_(std::move(onDismiss)),
      decoder_(decodeOnWorker),
      previewLoader_(storedThumbnailOnWorker),
      currentImage_(image)
{
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine.
    // commitRotation therefore holds its own copy of the rotator until the save has ended. When
    // the state is already gone, the turn counts as failed.
    rotator_ = [state = QPointer<AppState>(&state)](ImageRecord record,
                                                    int quarters) -> QCoro::Task<std::optional<ImageRecord>> {
        if (!state)
            co_return std::nullopt;
        auto rotating = state->rotateImage(std::move(record), quarters);
        co_return co_await std::move(rotating);
    };
    // Each turn starts this timer afresh, so only the last one in a quick series lets it run out
    // and the whole series becomes one save.
    commitTimer_.setSingleShot(true);
    commitTimer_.setInterval(viewer::kRotationCommitDelayMs);
    connect(&commitTimer_, &QTimer::timeout, this, &DetailViewerSheet::commitPending);
    connect(&state, &AppState::imagesChanged, this, &DetailViewerSheet::navigationChanged);
    connect(&state, &AppState::imageRotationFinished, this, &DetailViewerSheet::foreignRotationFinished);
}

// A pending turn is saved even when the view never said it left.
DetailViewerSheet::~DetailViewerSheet()
{
    // Must be set before the flush. A QPointer to this object is cleared only in QObject's
    // destructor, which runs after the members are gone, so a save that ends in between is held
    // back by this flag alone.
    destroying_ = true;
    flushPendingRotation();
}

void DetailViewerSheet::start()
{
    if (started_)
        return;
    started_ = true;
    itemStart();
}

QString DetailViewerSheet::sizeText() const { return viewer::sizeText(currentImage_.width, currentImage_.height); }

// The turns the user sees less those already contained in the loaded pixels. After one turn this
// is 1 - 0 = 1; once that turn is saved and the file read again it is 1 - 1 = 0, and the picture
// on screen looks the same.
int DetailViewerSheet::displayQuarters() const { return viewer::reducedQuarters(rotationQuarters_ - loadedQuarters_); }

QImage DetailViewerSheet::displayedImage() const
{
    if (picture().isNull())
        return {};
    return rotated(picture(), displayQuarters());
}

void DetailViewerSheet::setZoomScale(double zoom)
{
    if (zoom == zoomScale_)
        return;
    zoomScale_ = zoom;
    emit zoomScaleChanged();
}

QString DetailViewerSheet::zoomText() const { return viewer::zoomText(zoomScale_); }

void DetailViewerSheet::setLiveTextEnabled(bool enabled)
{
    if (enabled == isLiveTextEnabled_)
        return;
    isLiveTextEnabled_ = enabled;
    emit liveTextChanged();
}

void DetailViewerSheet::setHighlightAllText(bool highlight)
{
    if (highlight == highlightAllText_)
        return;
    highlightAllText_ = highlight;
    emit liveTextChanged();
}

void DetailViewerSheet::reportLiveText(bool hasText, const std::optional<QString> &text)
{
    if (hasText == hasLiveText_ && text == liveTextExtracted_)
        return;
    hasLiveText_ = hasText;
    liveTextExtracted_ = text;
    emit liveTextChanged();
}

void DetailViewerSheet::copyLiveText()
{
    if (liveTextExtracted_ && !liveTextExtracted_->isEmpty())
        ThumbnailCellActions::copyText(*liveTextExtracted_);
}

std::optional<QString> DetailViewerSheet::currentFilePath() const
{
    if (!state_)
        return std::nullopt;
    return mediaFilePath(state_->settings().dataDirectoryPath, currentImage_.filename);
}

// The playlist counts only while it contains the current image; otherwise stepping goes through
// the gallery's images. The list is worked out anew on each call, so an index is valid only for
// the list it was found in.
QList<ImageRecord> DetailViewerSheet::navigationList() const
{
    if (playlist_) {
        for (const ImageRecord &record : *playlist_) {
            if (record.id == currentImage_.id)
                return *playlist_;
        }
    }
    return state_ ? state_->images() : QList<ImageRecord>();
}

// Empty when the current image is in neither list, for instance after it has left the gallery;
// stepping is then off in both directions.
std::optional<int> DetailViewerSheet::currentIndex() const
{
    const QList<ImageRecord> list = navigationList();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == currentImage_.id)
            return i;
    }
    return std::nullopt;
}

bool DetailViewerSheet::canNavigatePrevious() const
{
    const auto index = currentIndex();
    return index && *index > 0;
}

bool DetailViewerSheet::canNavigateNext() const
{
    const auto index = currentIndex();
    return index && *index + 1 < navigationList().size();
}

void DetailViewerSheet::navigateToPrevious()
{
    const QList<ImageRecord> list = navigationList();
    const auto index = currentIndex();
    if (!index || *index == 0)
        return;
    show(latestRecord(list[*index - 1]));
}

void DetailViewerSheet::navigateToNext()
{
    const QList<ImageRecord> list = navigationList();
    const auto index = currentIndex();
    if (!index || *index + 1 >= list.size())
        return;
    show(latestRecord(list[*index + 1]));
}

// A playlist holds copies of the records that may be older than the gallery's, for example from
// before a turn changed the size. The gallery's record wins, and the given one serves when the
// gallery doesn't have it.
ImageRecord DetailViewerSheet::latestRecord(const ImageRecord &record) const
{
    if (state_) {
        for (const ImageRecord &candidate : state_->images()) {
            if (candidate.id == record.id)
                return candidate;
        }
    }
    return record;
}

void DetailViewerSheet::show(const ImageRecord &record)
{
    // Has to run before the current image changes, because the flush saves the pending turns to
    // currentImage_ and would otherwise turn the wrong file.
    flushPendingRotation();
    emit pauseVideoRequested();
    const bool newItem = record.id != currentImage_.id;
    setCurrentImage(record);
    if (state_) {
        state_->setSelectedImage(record);
        state_->setSelectedImageIds({record.id});
    }
    // The viewer titles its own window, never another one that happens to have the focus.
    if (isStandaloneWindow_ && window_)
        window_->setTitle(record.displayTitle());
    // Showing the same item again only renews its record and the selection; zoom, turns and
    // picture stay. Before start, only the record is set and start loads it later.
    if (newItem && started_)
        itemStart();
}

void DetailViewerSheet::setCurrentImage(const ImageRecord &record)
{
    currentImage_ = record;
    emit currentImageChanged();
    emit navigationChanged();
}

void DetailViewerSheet::itemStart()
{
    // Marks a new visit, even to an item seen before. Saves and waits begun in an earlier visit
    // compare this number and so leave the new counters alone.
    ++session_;
    waitingForSaves_ = false;
    setZoomScale(1.0);
    // The new item is drawn fitted until the view says otherwise.
    magnification_ = 1.0;
    // All three count from the start of this visit: the turns seen on screen, those written to the
    // file, and those contained in the picture now loaded.
    rotationQuarters_ = savedQuarters_ = loadedQuarters_ = 0;
    emit rotationChanged();
    emit displayQuartersChanged();
    hasLiveText_ = false;
    liveTextExtracted_.reset();
    highlightAllText_ = false;
    emit liveTextChanged();
    // A save of this item still running would change the file under the new picture: wait for it.
    if (state_ && state_->isRotatingImage(currentImage_.id) && !currentImage_.isVideo()) {
        ++loadGeneration_;  // drops a decode still under way for the item left
        emit loadGenerationChanged();
        setLoading(true);
        waitingForSaves_ = true;
        waitThenLoad(this, state_, session_, currentImage_.id);
        return;
    }
    loadOriginalImage(true);
}

QCoro::Task<> DetailViewerSheet::waitThenLoad(QPointer<DetailViewerSheet> self, QPointer<AppState> state, int session,
                                              int64_t id)
{
    // The signal comes for other images too, and another save of this one may have begun
    // meanwhile, so the state is asked again after each signal. If the viewer has moved on, the
    // later visit does its own waiting and loading.
    while (state && state->isRotatingImage(id)) {
        auto finished = qCoro(state.data(), &AppState::imageRotationFinished);
        co_await std::move(finished);
        if (!self || self->session_ != session)
            co_return;
    }
    if (self && self->session_ == session) {
        self->waitingForSaves_ = false;
        // The saves have changed the record too (size, update time).
        self->setCurrentImage(self->latestRecord(self->currentImage_));
        self->loadOriginalImage(true);
    }
}

void DetailViewerSheet::setLoading(bool loading)
{
    if (loading == isLoading_)
        return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void DetailViewerSheet::loadOriginalImage(bool withPreview)
{
    // Raising the number makes previews and decodes still under way worthless. The saved turns are
    // noted now, together with the read they belong to, because the counter can change before the
    // picture arrives.
    const int generation = ++loadGeneration_;
    emit loadGenerationChanged();
    const int quarters = savedQuarters_;
    const auto path = currentFilePath();
    sharpening_ = false;
    sharpeningFailed_ = false;
    emit pauseVideoRequested();
    if (currentImage_.isVideo()) {
        // A new source each time, so that stepping between videos starts a fresh player.
        videoSource_ = QUrl();
        emit videoSourceChanged();
        videoSource_ = path ? QUrl::fromLocalFile(*path) : QUrl();
        emit videoSourceChanged();
        showPicture(QImage(), QImage(), quarters, generation);
        setLoading(false);
        return;
    }
    if (!videoSource_.isEmpty()) {
        videoSource_ = QUrl();
        emit videoSourceChanged();
    }
    setLoading(true);
    if (!path) {
        // A stored name outside the data directory is never read.
        showPicture(QImage(), QImage(), quarters, generation);
        setLoading(false);
        return;
    }
    // Preview and decode run side by side, and whichever order they end in, the decode wins.
    // Without a preview the picture shown so far stays up until the decode arrives, so the view
    // doesn't go blank in between.
    if (withPreview && previewLoader_ && state_)
        previewAndApply(this, previewLoader_, currentImage_, state_->settings().dataDirectoryPath, generation,
                        quarters);
    decodeBound_ = wantedSide();
    decodeAndApply(this, decoder_, *path, decodeBound_, generation, quarters, false);
}

int DetailViewerSheet::wantedSide() const { return viewer::decodeSide(fittedPixels_, magnification_); }

void DetailViewerSheet::showPicture(QImage decoded, QImage preview, int quarters, int generation)
{
    // Only the first picture of a load sends pictureReset. The decode that follows a preview and
    // any sharper copy have the same generation and replace the picture without it.
    const bool reset = generation != shownGeneration_;
    shownGeneration_ = generation;
    fullImage_ = std::move(decoded);
    previewImage_ = std::move(preview);
    pictureSize_ = viewer::pictureShape(picture().size(), currentImage_.width, currentImage_.height);
    // Changes together with the picture, since displayQuarters is right only when this number
    // belongs to the pixels shown.
    loadedQuarters_ = quarters;
    emit fullImageChanged();
    emit pictureChanged();
    emit rotationChanged();
    emit displayQuartersChanged();
    if (reset)
        emit pictureReset();
}

QCoro::Task<> DetailViewerSheet::previewAndApply(QPointer<DetailViewerSheet> self, PreviewLoader loader,
                                                 ImageRecord record, QString dataRoot, int generation, int quarters)
{
    auto loading = loader(std::move(record), std::move(dataRoot));
    QImage preview = co_await std::move(loading);
    // Only until the picture itself arrives, and only for the load that asked.
    if (!self || preview.isNull() || self->loadGeneration_ != generation || self->decodedGeneration_ == generation)
        co_return;
    self->showPicture(QImage(), std::move(preview), quarters, generation);
}

QCoro::Task<> DetailViewerSheet::decodeAndApply(QPointer<DetailViewerSheet> self, Decoder decoder, QString path,
                                                int bound, int generation, int quarters, bool sharper)
{
    auto decoding = decoder(path, bound);
    std::optional<QImage> picture = co_await std::move(decoding);
    if (!self || self->loadGeneration_ != generation)
        co_return;
    if (sharper) {
        self->sharpening_ = false;
        if (!picture || picture->isNull()) {
            // The copy shown stays; the file is not read again for this load.
            self->sharpeningFailed_ = true;
            self->setLoading(false);
            co_return;
        }
    }
    self->decodedGeneration_ = generation;
    const QImage decoded = picture.value_or(QImage());
    // A longest side below the bound means that nothing was scaled away: with a bound of 4000, a
    // 3000 by 2000 result is the whole picture. A side of exactly 4000 may have been scaled down
    // and doesn't count as whole.
    self->decodedWhole_ = std::max(decoded.width(), decoded.height()) < bound;
    // A failed decode shows the failure, not a thumbnail of what cannot be read.
    self->showPicture(decoded, QImage(), quarters, generation);
    self->setLoading(false);
    // The view may have grown or zoomed during the decode, when setDrawnSize could start nothing.
    // This must follow setLoading(false), because loadSharperImage returns at once while loading.
    self->loadSharperImage();
}

void DetailViewerSheet::setDrawnSize(double fittedPixels, double magnification)
{
    // Both values are kept even when no sharper copy can start now, as the next decode takes its
    // size from them.
    fittedPixels_ = std::max(0.0, fittedPixels);
    magnification_ = magnification;
    loadSharperImage();
}

void DetailViewerSheet::loadSharperImage()
{
    // Only over a decoded picture of the current load, one copy at a time.
    if (isLoading_ || sharpening_ || sharpeningFailed_ || fullImage_.isNull() ||
        decodedGeneration_ != loadGeneration_ || currentImage_.isVideo())
        return;
    const int loaded = std::max(fullImage_.width(), fullImage_.height());
    // The longest loaded side is held against the pixels drawn: a fitted size of 1000 at
    // magnification 3 asks for 3000.
    if (!viewer::needsSharper(loaded, decodedWhole_, fittedPixels_ * magnification_))
        return;
    const auto path = currentFilePath();
    if (!path)
        return;
    sharpening_ = true;
    decodeBound_ = wantedSide();
    setLoading(true);
    // Runs under the current generation instead of a new one, so a later load drops the result.
    // The turns passed are those of the picture being replaced, which keeps its orientation on
    // screen.
    decodeAndApply(this, decoder_, *path, decodeBound_, loadGeneration_, loadedQuarters_, true);
}

void DetailViewerSheet::setRotationQuarters(int quarters)
{
    rotationQuarters_ = viewer::reducedQuarters(quarters);
    emit rotationChanged();
    emit displayQuartersChanged();
}

void DetailViewerSheet::rotate(int quarters)
{
    if (currentImage_.isVideo())
        return;
    setRotationQuarters(rotationQuarters_ + quarters);
    setZoomScale(1.0);
    // Adds up until the timer fires or a flush comes: two quick quarter turns become one save of
    // 2, and four cancel out so that no save is made.
    pendingQuarters_ += quarters;
    emit rotationChanged();
    commitRecord_ = currentImage_;
    commitTimer_.start();
}

void DetailViewerSheet::commitPending()
{
    const int quarters = pendingQuarters_;
    // Cleared before the save starts, so that turns made while it runs are collected for the next
    // one.
    pendingQuarters_ = 0;
    emit rotationChanged();
    startSave(commitRecord_, quarters);
}

void DetailViewerSheet::flushPendingRotation()
{
    // Without the stop, the timer could still fire for turns made before the flush. Callers must
    // flush while currentImage_ is still the item that was turned.
    commitTimer_.stop();
    const int quarters = pendingQuarters_;
    pendingQuarters_ = 0;
    emit rotationChanged();
    if (viewer::reducedQuarters(quarters) == 0)
        return;
    startSave(currentImage_, quarters);
}

void DetailViewerSheet::startSave(const ImageRecord &record, int quarters)
{
    if (viewer::reducedQuarters(quarters) == 0)
        return;
    // An earlier save may have renewed the current record since the turn was noted, so the newer
    // one is used while the item is still shown.
    const ImageRecord target = record.id == currentImage_.id ? currentImage_ : record;
    ++savingCount_;
    // Noted before the save starts, one entry for each save, so that foreignRotationFinished can
    // tell this viewer's own saves from those made elsewhere.
    ownSaveEnds_.append(target.id);
    emit isSavingRotationChanged();
    commitRotation(this, rotator_, target, quarters, session_);
}

QCoro::Task<> DetailViewerSheet::commitRotation(QPointer<DetailViewerSheet> self, Rotator rotator, ImageRecord record,
                                                int quarters, int session)
{
    auto rotating = rotator(record, quarters);
    const std::optional<ImageRecord> result = co_await std::move(rotating);
    if (!self || self->destroying_)
        co_return;
    --self->savingCount_;
    emit self->isSavingRotationChanged();
    // The user has stepped to another item: the save is finished and counted off, but nothing on
    // screen belongs to it.
    if (self->currentImage_.id != record.id)
        co_return;
    if (self->session_ != session) {
        // Shown anew since: its counters know nothing of this save; the file changed all the same.
        if (result) {
            self->setCurrentImage(*result);
            self->loadOriginalImage();
        }
        co_return;
    }
    if (!result) {
        // Takes back only the turns of the failed save. With 3 quarters on screen and a failed
        // save of 2, the one made later remains.
        self->setRotationQuarters(self->rotationQuarters_ - quarters);
        co_return;
    }
    // Must be raised before the reload, which notes this number as the turns contained in the
    // file. With 3 quarters on screen and 2 just saved, the new picture is drawn with 3 - 2 = 1
    // further turn.
    self->savedQuarters_ = viewer::reducedQuarters(self->savedQuarters_ + quarters);
    emit self->rotationChanged();
    self->setCurrentImage(*result);
    self->loadOriginalImage();
}

void DetailViewerSheet::foreignRotationFinished(qint64 id)
{
    // Uses up one entry per signal, so two own saves of the same image are matched one by one.
    // commitRotation does the reload for these.
    if (const qsizetype own = ownSaveEnds_.indexOf(id); own >= 0) {
        ownSaveEnds_.removeAt(own);
        return;
    }
    // Another viewer (or the library) turned the file shown here: show it as it is now.
    if (started_ && id == currentImage_.id && !currentImage_.isVideo() && !waitingForSaves_) {
        if (state_) {
            for (const ImageRecord &candidate : state_->images()) {
                if (candidate.id == id) {
                    setCurrentImage(candidate);
                    break;
                }
            }
        }
        // The saved count is left as it is, so the turn made elsewhere becomes visible and a turn
        // still pending here stays on top of it. While waitThenLoad is waiting this is skipped, as
        // it loads the file itself.
        loadOriginalImage();
    }
}

void DetailViewerSheet::zoomIn()
{
    if (!isVideo() && zoomScale_ < viewer::kMaxZoom)
        setZoomScale(viewer::zoomedIn(zoomScale_));
}

void DetailViewerSheet::zoomOut()
{
    if (!isVideo() && zoomScale_ > viewer::kMinZoom)
        setZoomScale(viewer::zoomedOut(zoomScale_));
}

void DetailViewerSheet::fit()
{
    if (zoomScale_ > viewer::kMinZoom)
        setZoomScale(1.0);
}

void DetailViewerSheet::close()
{
    flushPendingRotation();
    emit pauseVideoRequested();
    // Comes last because the callback may destroy this viewer; no member may be used after it.
    if (isStandaloneWindow_ && onDismiss_)
        onDismiss_();
}

void DetailViewerSheet::disappeared()
{
    emit pauseVideoRequested();
    // Harmless after close: the pending turns are already zero then, so no second save starts.
    flushPendingRotation();
}

}  // namespace orvalis
