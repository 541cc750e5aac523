/*
 * Runs the search by image from taking in a picture to publishing the hits. Hand-over, paste, drop
 * and file opening read the picture, decoding on workers where needed, and meet in
 * setQueryImage(), which resets what belonged to the old picture and starts search(). Two counters
 * of validity guard the waits: intakeGeneration_ for pictures still being read and requestID_ for
 * searches. After every co_await the code checks the matching one, and that the controller still
 * exists, before it touches a member. The area shown to the user is derived by content() from the
 * search flags, the error and the hit count.
 */
#include "views/Search/ImageSearchController.hpp"

#include "app/ImageSearchError.hpp"
#include "app/TextSearchRules.hpp"
#include "app/search/SearchResultOperations.hpp"
#include "platform/ImageHelpers.hpp"
#include "models/MediaExtensions.hpp"
#include "platform/ImageIO.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"
#include "support/RegularFile.hpp"
#include "views/Search/ImageSearchCrop.hpp"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace orvalis {

namespace {

const QString kPastedName = QStringLiteral("Eingefügtes Bild");
const QString kDroppedName = QStringLiteral("Gedropptes Bild");
// Qt's own format name for an image object in QMimeData. It does not begin with "image/", so the
// scan for encoded formats passes over it.
const QString kQtImageFormat = QStringLiteral("application/x-qt-image");
const QString kTiffFormat = QStringLiteral("image/tiff");
const QString kPngFormat = QStringLiteral("image/png");

// A picture file read for the query, or why it was refused.
struct PictureFile {
    // At most one of the two is filled. Both stay empty when the file is missing or cannot be
    // decoded, and callers then have no reason to show.
    QImage image;
    QString refusal;
};

// Reads a local picture upright at full size. Only regular files are opened: a FIFO or device
// would block the reader or never end.
PictureFile readPictureFile(const QString &path)
{
    QString error;
    const int fd = openRegularFile(QFile::encodeName(path), O_RDONLY, &error);
    if (fd < 0) {
        // Only a path that exists but is no regular file gets a message. Other failures to open
        // return an empty result.
        if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
            return {{}, QStringLiteral("Das Suchbild ist keine gewöhnliche Datei: ") + QFileInfo(path).fileName()};
        return {};
    }
    ::close(fd);
    // A picture that cannot be decoded becomes a null QImage, which callers test with isNull().
    return {loadOriented(path, 0).value_or(QImage()), {}};
}

// What a pasteboard or drop offers as a picture, read without decoding.
struct ImageOffer {
    // An image object made in this process.
    QImage ready;
    // Encoded bytes of an image type other than TIFF and PNG.
    QByteArray otherBytes;
    // TIFF bytes, else PNG bytes.
    QByteArray tiffOrPng;
    bool isEmpty() const { return ready.isNull() && otherBytes.isEmpty() && tiffOrPng.isEmpty(); }
};

// Copies the bytes out of the QMimeData, so the result can be used after the pasteboard has
// changed or the drop has ended.
ImageOffer imageOffer(const QMimeData *data)
{
    ImageOffer offer;
    bool hasEncoded = false;
    for (const QString &format : data->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        // Set for TIFF and PNG as well: any encoded form is enough to keep the image object from
        // being fetched below.
        hasEncoded = true;
        // The first other format with bytes wins; later ones are not read.
        if (format != kTiffFormat && format != kPngFormat && offer.otherBytes.isEmpty())
            offer.otherBytes = data->data(format);
    }
    offer.tiffOrPng = data->data(kTiffFormat);
    if (offer.tiffOrPng.isEmpty())
        offer.tiffOrPng = data->data(kPngFormat);
    // Another program's image object would be decoded here on the main thread; only one that
    // carries no encoded bytes (made in this process) is taken as it is.
    if (!hasEncoded && data->formats().contains(kQtImageFormat))
        offer.ready = qvariant_cast<QImage>(data->imageData());
    return offer;
}

// "Zwischenablage (" + the time of day with seconds in the user's locale + ")".
QString clipboardName()
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // In Qt's time formats "t" stands for the time zone, which a bare QTime does not have.
    // "HH:mm:ss t" becomes "HH:mm:ss" once the left-over space is trimmed below.
    format.remove(QLatin1Char('t'));
    return QStringLiteral("Zwischenablage (") + QLocale().toString(QTime::currentTime(), format.trimmed()) +
           QLatin1Char(')');
}

}  // namespace

ImageSearchController::ImageSearchController(QObject *parent)
    : AppStateViewModel(parent),
      results_(new SearchResults({.multiSelection = true, .deletes = true, .albums = true}, this))
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. results_ is a child object, deleted along with the controller that the callback
    // points to.
    results_->setFindSimilar([this](const ImageRecord &record) { findSimilarTask(record); });
    connect(results_, &SearchResults::resultsChanged, this, &ImageSearchController::resultsChanged);
    connect(results_, &SearchResults::selectedCountChanged, this, &ImageSearchController::selectedCountChanged);
}

// Raises the cancel flag so that a running search can stop early. Coroutines still waiting hold a
// QPointer, which is null once the controller is gone.
ImageSearchController::~ImageSearchController() { cancelSearch(); }

AppStateViewModel::Connections ImageSearchController::connectAppState(AppState &state)
{
    // Listens to the request id and not to the source, so a new request for the same record can
    // trigger a hand-over too.
    return {connect(&state, &AppState::imageSearchRequestIDChanged, this, [this] { handOverSource(); })};
}

void ImageSearchController::appStateReplaced()
{
    // The results part gets the new state first, because the hand-over below can end in a search
    // that fills it.
    results_->setAppState(appState());
    // The panel shows the handed-over record each time it is made.
    handOverSource();
}

// Static and free of member access because handOverSource() runs it on a worker. A filename that
// gives no media path yields a null picture.
QImage ImageSearchController::recordPicture(const QString &dataDirectory, const ImageRecord &record)
{
    const auto media = mediaFilePath(dataDirectory, record.filename);
    if (!media)
        return {};
    // A video is never decoded as a picture: its poster stands for it.
    return readPictureFile(record.isVideo() ? thumbnailPathFor(*media) : *media).image;
}

// Fields

QString ImageSearchController::queryName() const { return queryImageFilename_.value_or(kPastedName); }

void ImageSearchController::setShowObjectSelection(bool value)
{
    if (showObjectSelection_ == value)
        return;
    showObjectSelection_ = value;
    emit showObjectSelectionChanged();
}

void ImageSearchController::setSearchError(const std::optional<QString> &error)
{
    if (searchError_ == error)
        return;
    // content() is computed from several fields, so its value is taken before the change and
    // compared afterwards. The other setters that influence it follow the same pattern.
    const QString before = content();
    searchError_ = error;
    emit searchErrorChanged();
    notifyContent(before);
}

void ImageSearchController::setSimilarityThreshold(double value)
{
    // NaN has to be stopped here: it would pass through the clamp and never compare equal to the
    // stored value.
    if (!std::isfinite(value))
        return;
    // Rounds to the nearest step, then clamps: 0.72 / 0.05 is 14.4, so it becomes 0.70, while 0.73
    // gives 14.6 and becomes 0.75. A value of 0.97 is rounded to 0.95 and clamped to 0.90.
    // Narrowing to float removes the tiny error of the multiplication, so the comparison below can
    // be exact.
    const double onGrid = std::round(value / 0.05) * 0.05;
    const float next = std::clamp(float(onGrid), kMinThreshold, kMaxThreshold);
    if (next == similarityThreshold_)
        return;
    similarityThreshold_ = next;
    emit similarityThresholdChanged();
}

QString ImageSearchController::thresholdText() const { return QString::number(similarityThreshold_, 'f', 2); }

void ImageSearchController::setSearchLimit(int limit)
{
    if (limit == searchLimit_ || std::find(kSearchLimits.begin(), kSearchLimits.end(), limit) == kSearchLimits.end())
        return;
    searchLimit_ = limit;
    emit searchLimitChanged();
}

void ImageSearchController::setTextModifier(const QString &text)
{
    if (textModifier_ == text)
        return;
    // The cached vector stays valid, since it describes the image alone. The new text takes effect
    // when a search next reads it.
    textModifier_ = text;
    emit textModifierChanged();
}

void ImageSearchController::setIsSearching(bool value)
{
    if (isSearching_ == value)
        return;
    const QString before = content();
    isSearching_ = value;
    emit isSearchingChanged();
    notifyContent(before);
}

void ImageSearchController::setHasSearched(bool value)
{
    if (hasSearched_ == value)
        return;
    const QString before = content();
    hasSearched_ = value;
    emit hasSearchedChanged();
    notifyContent(before);
}

void ImageSearchController::setIsDropTargeted(bool value)
{
    if (isDropTargeted_ == value)
        return;
    isDropTargeted_ = value;
    emit isDropTargetedChanged();
}

QString ImageSearchController::content() const
{
    // The order is a ranking: a running search hides an error, and an error hides hits. Without
    // hits, hasSearched_ separates a search that found nothing from a panel not yet used.
    if (isSearching_)
        return QStringLiteral("searching");
    if (searchError_)
        return QStringLiteral("error");
    if (results_->resultCount() > 0)
        return QStringLiteral("results");
    return hasSearched_ ? QStringLiteral("empty") : QStringLiteral("none");
}

void ImageSearchController::notifyContent(const QString &before)
{
    // Many changes do not show: setting hasSearched_ during a search leaves the content at
    // "searching", so no signal is sent.
    if (content() != before)
        emit contentChanged();
}

// Search

void ImageSearchController::cancelSearch()
{
    // The search holds its own shared pointer to the flag, so it still sees the value after the
    // member is reset.
    if (searchCancel_)
        searchCancel_->store(true);
    searchCancel_.reset();
    // The flag asks the work to stop; the new id makes a search that finishes anyway fail its
    // current() check.
    requestID_ = QUuid::createUuid();
    setIsSearching(false);
}

QCoro::Task<> ImageSearchController::search()
{
    if (queryImage_.isNull())
        co_return;
    // Must come before the id is copied, because it renews requestID_. In the other order this
    // search would count as outdated from the start.
    cancelSearch();
    const QUuid request = requestID_;
    setIsSearching(true);
    setHasSearched(true);
    setSearchError(std::nullopt);
    setSearchResults({});

    // The settings are copied before the first wait, so moving the slider during a search affects
    // only the next one. The text modifier is the exception: it is read after the image vector is
    // ready.
    const float threshold = similarityThreshold_;
    const int limit = searchLimit_;
    // Passed on for a cut-out as well, whereas vectorSource below is dropped for it.
    const std::optional<int64_t> excluded = sourceImageID_;
    // A cut-out is encoded from its pixels, never taken from the record's stored vector.
    const std::optional<int64_t> vectorSource = isCropped_ ? std::nullopt : sourceImageID_;
    const std::optional<std::vector<float>> cached = cachedVector_;
    const QImage image = queryImage_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    searchCancel_ = cancelled;

    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    // self is tested first because the controller may have been destroyed during a wait. The
    // lambda refers to locals of the coroutine, so it must not outlive it.
    const auto current = [&] { return self && state && !cancelled->load() && self->requestID_ == request; };
    if (!state)
        co_return;
    try {
        std::vector<float> base;
        // A repeat with another threshold, limit or text skips the encoding. Code that replaces
        // queryImage_ has to reset cachedVector_, or the old picture would be searched again.
        if (cached) {
            base = *cached;
        } else {
            auto vectoring = state->imageSearchVector(image, vectorSource);
            base = co_await std::move(vectoring);
        }
        if (!current())
            co_return;
        // Stored before the text is blended in, so a later search with another modifier starts
        // from the pure image vector.
        cachedVector_ = base;

        std::vector<float> query = base;
        const QString modifier = textModifier_.trimmed();
        if (!modifier.isEmpty()) {
            auto encoding = state->imageSearchModifierVector(modifier);
            const auto text = co_await std::move(encoding);
            if (!current())
                co_return;
            // Without a text vector the search goes on with the image alone.
            if (text)
                query = blendedImageQuery(base, *text, kModifierImageWeight);
        }

        auto searching = state->imageSearchResults(std::move(query), threshold, limit, excluded, cancelled);
        const QList<SemanticSearchResult> hits = co_await std::move(searching);
        if (!current())
            co_return;
        searchCancel_.reset();
        setSearchResults(hits);
        state->updateSelectedImagesCache(recordsOf(hits));
        // Cleared after the hits are in place, so the content goes straight from "searching" to
        // its final value. Clearing it first would briefly show "empty".
        setIsSearching(false);
        state->setStatusMessage(QString::number(hits.size()) + QStringLiteral(" ähnliche Bilder gefunden"));
    } catch (const SearchCancelled &) {
        // Cancelled on purpose (a newer search or a cleared query): nothing to report.
    } catch (const std::exception &error) {
        // A failure of an outdated search is dropped, so it cannot cover the state of the newer
        // one.
        if (!current())
            co_return;
        searchCancel_.reset();
        // Set while isSearching_ is still true, for the same reason as the hits above: the view
        // changes from "searching" to "error" without passing through "empty".
        setSearchError(localizedDescription(error));
        setIsSearching(false);
    }
}

void ImageSearchController::clearQuery()
{
    // Both kinds of running work must end: a search could still deliver hits, and a picture still
    // decoding could bring a query back.
    cancelSearch();
    newIntake();
    if (AppState *state = appState())
        state->setImageSearchSource(std::nullopt);
    originalImage_ = QImage();
    sourceImageID_.reset();
    cachedVector_.reset();
    isCropped_ = false;
    setSearchError(std::nullopt);
    queryImage_ = QImage();
    queryImageFilename_.reset();
    queryImageDimensions_.reset();
    // Sent once all query fields are empty, so bindings do not read a half-cleared query.
    emit queryChanged();
    setSearchResults({});
    setTextModifier(QString());
    // Returns the content to "none" instead of "empty". Threshold and limit keep their values.
    setHasSearched(false);
}

void ImageSearchController::lowerThresholdAndSearch()
{
    setSimilarityThreshold(kLoweredThreshold);
    // The query is unchanged, so a vector already cached is used again and only the comparison is
    // repeated.
    performSearch();
}

void ImageSearchController::useWholeImage()
{
    if (originalImage_.isNull())
        return;
    queryImage_ = originalImage_;
    isCropped_ = false;
    // The cached vector belongs to the cut-out. With isCropped_ off, a library picture is again
    // searched with its record id as the vector source.
    cachedVector_.reset();
    emit queryChanged();
    performSearch();
}

// Intake

void ImageSearchController::setQueryImage(const QImage &image, const std::optional<QString> &filename,
                                          std::optional<int64_t> sourceID)
{
    // Checked before anything is cancelled, so a null picture leaves the current query and its
    // search untouched.
    if (image.isNull())
        return;
    cancelSearch();
    // Makes every picture still being read outdated, including the caller's own intake. Callers
    // therefore check their number before this call and do nothing with it afterwards.
    newIntake();
    if (!sourceID) {
        if (AppState *state = appState())
            state->setImageSearchSource(std::nullopt);
    }
    originalImage_ = image;
    sourceImageID_ = sourceID;
    isCropped_ = false;
    cachedVector_.reset();
    setSearchResults({});
    queryImage_ = image;
    queryImageFilename_ = filename.value_or(kPastedName);
    // The picture's pixels, which is what the "px" names.
    queryImageDimensions_ = QString::number(image.width()) + QStringLiteral(" \u00D7 ") +
                            QString::number(image.height()) + QStringLiteral(" px");
    emit queryChanged();
    performSearch();
}

QCoro::Task<> ImageSearchController::handOverSource()
{
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state || !state->imageSearchSource())
        co_return;
    // Copied because the source may be replaced or cleared during the wait, and the clearQuery()
    // below clears it itself.
    const ImageRecord record = *state->imageSearchSource();
    const int intake = newIntake();
    // The folder is read from the settings here, before the worker starts, so the worker has its
    // own copy and does not touch the state.
    auto reading =
        runOnWorker([folder = state->settings().dataDirectoryPath, record] { return recordPicture(folder, record); });
    const QImage image = co_await std::move(reading);
    if (!self || self->intakeGeneration_ != intake)
        co_return;
    if (!image.isNull()) {
        setQueryImage(image, record.displayTitle(), record.id);
        co_return;
    }
    // Must come before the error is set, since clearing the query also removes the error.
    clearQuery();
    setSearchError(QStringLiteral("Das Originalbild ist nicht verfügbar: ") + record.displayTitle());
}

void ImageSearchController::pasteFromClipboard()
{
    if (const QClipboard *clipboard = QGuiApplication::clipboard())
        paste(clipboard->mimeData());
}

QCoro::Task<> ImageSearchController::paste(const QMimeData *data)
{
    if (!data)
        co_return;
    // Everything is read now: the pasteboard may change while a picture decodes.
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    const ImageOffer offer = imageOffer(data);
    // Counts as a new intake even if the data turns out to hold no picture, so an older one still
    // decoding is dropped either way.
    const int intake = newIntake();
    QPointer<ImageSearchController> self(this);
    const auto stillCurrent = [&] { return self && self->intakeGeneration_ == intake; };

    QString refusal;
    if (!urls.isEmpty()) {
        // Only the first URL is considered. If it yields no picture, the image data offered beside
        // it is tried next.
        const QUrl url = urls.first();
        if (url.isLocalFile()) {
            auto reading = runOnWorker([path = url.toLocalFile()] { return readPictureFile(path); });
            const PictureFile file = co_await std::move(reading);
            if (!stillCurrent())
                co_return;
            if (!file.image.isNull()) {
                setQueryImage(file.image, url.fileName(), std::nullopt);
                co_return;
            }
            refusal = file.refusal;
        } else {
            // Remembered, not reported yet: a web address often comes with image bytes, and those
            // can still succeed below.
            refusal = QStringLiteral("Nur lokale Bilddateien können als Suchbild eingefügt werden.");
        }
    }
    if (!offer.ready.isNull()) {
        setQueryImage(offer.ready, clipboardName(), std::nullopt);
        co_return;
    }
    if (!offer.otherBytes.isEmpty()) {
        // Taken before decoding, so the name carries the time of the paste and not the time the
        // decoding ended.
        const QString name = clipboardName();
        auto decoding = runOnWorker([bytes = offer.otherBytes] { return decodeImageData(bytes); });
        const QImage image = co_await std::move(decoding);
        if (!stillCurrent())
            co_return;
        if (!image.isNull()) {
            setQueryImage(image, name, std::nullopt);
            co_return;
        }
    }
    // Tried last, also when the other format was present but could not be decoded.
    if (!offer.tiffOrPng.isEmpty()) {
        auto decoding = runOnWorker([bytes = offer.tiffOrPng] { return decodeImageData(bytes); });
        const QImage image = co_await std::move(decoding);
        if (!stillCurrent())
            co_return;
        if (!image.isNull()) {
            setQueryImage(image, kPastedName, std::nullopt);
            co_return;
        }
    }
    // Reached only when no source gave a picture. Without a stored reason the paste ends silently
    // and the old query stays.
    if (!refusal.isEmpty()) {
        if (AppState *state = appState())
            state->setStatusMessage(refusal);
    }
}

void ImageSearchController::openImagePicker()
{
    QStringList patterns;
    for (const QString &name : importableExtensions()) {
        if (isVideoExtension(name))
            continue;
        // Each extension is listed in lower and upper case, such as "*.png *.PNG", because name
        // filters can be case-sensitive.
        patterns << QStringLiteral("*.") + name << QStringLiteral("*.") + name.toUpper();
    }
    QFileDialog dialog(nullptr, QStringLiteral("Wähle ein Bild für die Ähnlichkeitssuche"),
                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Bilder (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    // A cancelled dialog returns before any intake is started, so the query and pictures still
    // being read are unaffected.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return;
    openImageFile(dialog.selectedUrls().first());
}

void ImageSearchController::openImageFile(const QUrl &url) { openFile(url); }

// The URL is taken by value because the coroutine uses it after the wait, when a caller's
// reference could be gone.
QCoro::Task<> ImageSearchController::openFile(QUrl url)
{
    if (!url.isLocalFile())
        co_return;
    const int intake = newIntake();
    QPointer<ImageSearchController> self(this);
    auto reading = runOnWorker([path = url.toLocalFile()] { return readPictureFile(path); });
    const PictureFile file = co_await std::move(reading);
    if (!self || self->intakeGeneration_ != intake)
        co_return;
    // The running search is cancelled only when a picture arrives. A file that fails leaves the
    // query and its search as they are.
    if (!file.image.isNull())
        setQueryImage(file.image, url.fileName(), std::nullopt);
    else if (!file.refusal.isEmpty() && appState())
        appState()->setStatusMessage(file.refusal);
}

bool ImageSearchController::canAcceptDrop(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasUrls() && data->urls().first().isLocalFile())
        return true;
    // Nothing is decoded here, so acceptance does not promise that the picture can be read.
    return data->hasImage() || !imageOffer(data).isEmpty();
}

bool ImageSearchController::handleDrop(const QMimeData *data)
{
    if (!data)
        return false;
    // A file is preferred to image data beside it, so that it keeps its name.
    if (data->hasUrls() && data->urls().first().isLocalFile()) {
        openFile(data->urls().first());
        return true;
    }
    const ImageOffer offer = imageOffer(data);
    if (!offer.ready.isNull()) {
        setQueryImage(offer.ready, kDroppedName, std::nullopt);
        return true;
    }
    // TIFF or PNG bytes are preferred here, while paste() tries the other format first. Only the
    // chosen bytes are decoded; there is no second attempt.
    const QByteArray bytes = offer.tiffOrPng.isEmpty() ? offer.otherBytes : offer.tiffOrPng;
    if (bytes.isEmpty())
        return false;
    const int intake = newIntake();
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine, while captures would die with the temporary lambda at the end of this statement.
    [](QPointer<ImageSearchController> self, QByteArray bytes, int intake) -> QCoro::Task<> {
        auto decoding = runOnWorker([bytes] { return decodeImageData(bytes); });
        const QImage image = co_await std::move(decoding);
        if (self && self->intakeGeneration_ == intake && !image.isNull())
            self->setQueryImage(image, kDroppedName, std::nullopt);
    }(this, bytes, intake);
    // Means that the drop was taken, not that it could be decoded, which is known only later.
    return true;
}

// Object selection

QRectF ImageSearchController::displayedPictureRect(QSizeF area) const
{
    // Measured on the whole picture, not on queryImage_, so the sheet can be used again after a
    // cut.
    return ImageSearchCrop::displayedRect(QSizeF(originalImage_.size()), area);
}

QRectF ImageSearchController::selectionForDrag(QPointF start, QPointF current, QSizeF displayedSize) const
{
    return ImageSearchCrop::selection(start, current, displayedSize).value_or(QRectF());
}

void ImageSearchController::searchSelection(const QRectF &selection)
{
    if (selection.isNull())
        return;
    // Cuts from originalImage_ each time, so a second selection replaces the first and does not
    // narrow it.
    if (const auto cropped = ImageSearchCrop::crop(originalImage_, selection))
        applyCrop(*cropped);
}

void ImageSearchController::applyCrop(const QImage &cropped)
{
    if (cropped.isNull())
        return;
    queryImage_ = cropped;
    // Has to be set before the search starts, because search() reads it to decide that the pixels
    // must be encoded. sourceImageID_ stays, so the record a cut-out came from is still known.
    isCropped_ = true;
    cachedVector_.reset();
    emit queryChanged();
    setShowObjectSelection(false);
    performSearch();
}

}  // namespace orvalis
