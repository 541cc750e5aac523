/*
 * Takes drags over an item and turns each drop into one dropped() signal. handleDrop() passes
 * local file URLs on directly; otherwise imagePayloads() picks the image data and receive() has
 * workers write it into a new folder. The finished handlers and the watchdog timer share a
 * DropState through a shared pointer, and whichever sees the end first calls handOver(). Until
 * then the folder belongs to this item, afterwards to the receiver of the signal.
 */
#include "views/Import/FileDropTarget.hpp"

#include "app/ItemProvider.hpp"
#include "app/TemporaryImportFolder.hpp"
#include "support/Async.hpp"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeData>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <array>

namespace orvalis {

namespace {

struct ImageFormat {
    const char *mimeType;
    const char *extension;
};
// Encoded image data kept byte for byte, in order of preference.
constexpr std::array<ImageFormat, 6> kImageFormats{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/tiff", "tiff"},
    {"image/heic", "heic"},
    {"image/heif", "heif"},
    {"image/webp", "webp"},
}};

QList<QUrl> localFileUrls(const QMimeData *data)
{
    QList<QUrl> files;
    if (!data->hasUrls())
        return files;
    const QList<QUrl> urls = data->urls();
    std::copy_if(urls.cbegin(), urls.cend(), std::back_inserter(files),
                 [](const QUrl &url) { return url.isLocalFile() && !url.toLocalFile().isEmpty(); });
    return files;
}

}  // namespace

FileDropTarget::FileDropTarget(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemAcceptsDrops, true); }

FileDropTarget::~FileDropTarget()
{
    // handOver() takes a drop off the list, so a folder already passed on is left to its new
    // owner.
    for (const auto &drop : std::as_const(pendingDrops_))
        if (!drop->hasNotified)
            removeTemporaryImportFolder(drop->folder);
}

void FileDropTarget::setWatchdogForTesting(int checkMilliseconds, int idleMilliseconds)
{
    // The interval is read when a drop's timer is created, the idle limit at each tick, so the
    // first must be set before the drop.
    watchdogCheckMs_ = checkMilliseconds;
    watchdogIdleMs_ = idleMilliseconds;
}

// URLs of any scheme count here. Whether they are local files is decided only by handleDrop(),
// which can still turn the drop down.
bool FileDropTarget::canAccept(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasUrls() || data->hasImage())
        return true;
    return std::any_of(kImageFormats.cbegin(), kImageFormats.cend(),
                       [data](const ImageFormat &f) { return data->hasFormat(QString::fromLatin1(f.mimeType)); });
}

void FileDropTarget::setTargeted(bool value)
{
    if (isTargeted_ == value)
        return;
    isTargeted_ = value;
    emit isTargetedChanged();
}

void FileDropTarget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!canAccept(event->mimeData())) {
        event->ignore();
        return;
    }
    setTargeted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileDropTarget::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileDropTarget::dragLeaveEvent(QDragLeaveEvent *event)
{
    setTargeted(false);
    event->accept();
}

void FileDropTarget::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the highlight is cleared here, whether or not
    // the drop is taken.
    setTargeted(false);
    if (!handleDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool FileDropTarget::handleDrop(const QMimeData *data)
{
    if (!data)
        return false;
    // Files are preferred to image data offered beside them: the file keeps its metadata.
    const QList<QUrl> files = localFileUrls(data);
    if (!files.isEmpty()) {
        emit dropped(files, QString());
        return true;
    }
    QList<Payload> payloads = imagePayloads(data);
    if (payloads.isEmpty())
        return false;
    receive(std::move(payloads));
    return true;
}

// Returns at most one payload: the first format in the table with non-empty data wins. A source
// offering both JPEG and PNG gives the PNG bytes; a format announced without data is passed over.
QList<FileDropTarget::Payload> FileDropTarget::imagePayloads(const QMimeData *data)
{
    for (const ImageFormat &format : kImageFormats) {
        const QString mimeType = QString::fromLatin1(format.mimeType);
        if (!data->hasFormat(mimeType))
            continue;
        const QByteArray bytes = data->data(mimeType);
        if (!bytes.isEmpty())
            return {Payload{bytes, {}, QString::fromLatin1(format.extension)}};
    }
    // A picture available only in decoded form has no original bytes to keep, so it is encoded as
    // PNG when written.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return {Payload{{}, image, QStringLiteral("png")}};
    }
    return {};
}

void FileDropTarget::receive(QList<Payload> payloads)
{
    auto drop = std::make_shared<DropState>();
    drop->folder = createTemporaryImportFolder(kDropImportFolderPrefix);
    drop->total = static_cast<int>(payloads.size());
    pendingDrops_.append(drop);
    emit progress(0, drop->total, QStringLiteral("Wird vorbereitet..."));
    watch(drop);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        // The paths are chosen without waiting for the earlier writes, so the number keeps names
        // within one drop apart: the second of three ends in "_2", while a single picture gets no
        // number.
        const QString suffix = payloads.size() > 1 ? QLatin1Char('_') + QString::number(i + 1) : QString();
        const QString path = freeFileName(drop->folder, QStringLiteral("Bild_") + stamp + suffix + QLatin1Char('.') +
                                                            payloads[i].extension);
        auto *watcher = new QFutureWatcher<bool>(this);
        // Connected before setFuture() so that a quick write cannot finish unnoticed. The handler
        // runs in this item's thread, so the counters need no lock.
        connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, drop, path] {
            watcher->deleteLater();
            // A failed write counts as delivered too, otherwise the total would not be reached.
            // Only its URL is left out, so dropped() may carry an empty list.
            ++drop->deliveredCount;
            drop->lastActivity = QDateTime::currentDateTimeUtc();
            if (watcher->result())
                drop->collectedURLs.append(QUrl::fromLocalFile(path));
            emit progress(drop->deliveredCount, drop->total, QFileInfo(path).fileName());
            if (drop->deliveredCount >= drop->total)
                handOver(drop);
        });
        // The worker gets copies of the payload and path and does not touch the item. QSaveFile
        // puts the file under its final name only on commit(), so a short or failed write leaves
        // no partial file there.
        watcher->setFuture(startOnWorker([payload = payloads[i], path] {
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            const bool written = payload.image.isNull() ? file.write(payload.bytes) == payload.bytes.size()
                                                        : payload.image.save(&file, "PNG");
            return written && file.commit();
        }));
    }
}

void FileDropTarget::watch(const std::shared_ptr<DropState> &drop)
{
    auto *timer = new QTimer(this);
    timer->setInterval(watchdogCheckMs_);
    // Idle time counts from the drop's creation or its latest delivery. With a check every 5 s and
    // a limit of 30 s, a stalled drop is handed over at the first tick after the limit, about 35 s
    // at the latest.
    connect(timer, &QTimer::timeout, this, [this, timer, drop] {
        if (!drop->hasNotified && drop->lastActivity.msecsTo(QDateTime::currentDateTimeUtc()) >= watchdogIdleMs_)
            handOver(drop);
        // Also ends the timer of a drop that its last write handed over between two ticks.
        if (drop->hasNotified) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void FileDropTarget::handOver(const std::shared_ptr<DropState> &drop)
{
    // Both the last write and the watchdog can get here, and a write may finish after the watchdog
    // gave up; the flag keeps the signal to one per drop.
    if (drop->hasNotified)
        return;
    drop->hasNotified = true;
    pendingDrops_.removeAll(drop);
    emit dropped(drop->collectedURLs, drop->folder);
}

}  // namespace orvalis
