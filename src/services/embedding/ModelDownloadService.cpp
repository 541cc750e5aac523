/*
 * Brings a fixed list of model files into one folder, file by file, while keeping the observable
 * state of the run current. downloadModel() resets that state, makes the folder and walks the
 * list; for a file that is absent or too small it awaits downloadSingleFile(), which streams the
 * reply and commits it after its checks. Both are coroutines, so other calls can run while they
 * wait: cancelDownload() reaches them through isCancelled_ and by aborting activeReply_,
 * closeNetwork() by deleting the reply. After a wait they must therefore look at the service and
 * the flags again.
 */
#include "services/embedding/ModelDownloadService.hpp"

#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFuture>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>

namespace orvalis {

namespace {

constexpr int requestTimeoutMs = 60 * 1000;
// Limit for one file as a whole, however steady the transfer: 4542792928 bytes within 3600 s need
// about 1.26 MB/s.
constexpr std::chrono::seconds resourceTimeout{3600};
constexpr int64_t installedWeightsMinimum = 1000000000;

// HTTP status of a reply, none when the answer was not HTTP (or there was none).
std::optional<int> httpStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// A missing status passes, so that a failed connection goes on to the reply's own error text. A
// false result thus means that a status exists, which the later *status relies on.
bool isSuccessStatus(const std::optional<int> &status) { return !status || (*status >= 200 && *status <= 299); }

// The body of one file on its way to the target.
struct Transfer {
    explicit Transfer(const QString &target) : file(target) {}
    bool ensureOpen() { return file.device().isOpen() || file.open(&fileError); }
    // Never written through a link that stands in the file's place.
    AtomicFile file;
    QString fileError;
    int64_t received = 0;
    // Set when we aborted the reply ourselves (write failure, resource time-out).
    std::optional<QString> failure;
    // The end of the reply and its destruction both report completion; the promise must be
    // finished by the first alone.
    bool completed = false;
};

QString saveFailure(const QString &name, const QString &description)
{
    return QStringLiteral("Datei %1 konnte nicht gespeichert werden: %2").arg(name, description);
}

}  // namespace

ModelDownloadService::ModelDownloadService(QObject *parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
}

ModelDownloadService::~ModelDownloadService() = default;

ModelDownloadService &ModelDownloadService::shared()
{
    static auto *instance = new ModelDownloadService;
    return *instance;
}

// Deleting the manager deletes its replies too; their destroyed signal ends a waiting
// downloadSingleFile(), which then finds its reply gone. The null pointer makes later fetches
// return false before anything is sent.
void ModelDownloadService::closeNetwork()
{
    delete network_;
    network_ = nullptr;
}

QCoro::Task<bool> ModelDownloadService::downloadModel(QString modelsDir)
{
    // isDownloading_ alone would not do: cancelDownload() clears it at once, while the cancelled
    // run may still be waiting to return. Two runs would then share the flags and activeReply_.
    if (isDownloading_ || runActive_)
        co_return false;

    QPointer<ModelDownloadService> self(this);
    runActive_ = true;
    // Clears runActive_ at each co_return below. It is made after the check above, so a refused
    // call leaves the flag of the running one alone; the QPointer covers a service destroyed
    // during the wait.
    struct RunEnd {
        QPointer<ModelDownloadService> service;
        ~RunEnd()
        {
            if (service)
                service->runActive_ = false;
        }
    } runEnd{self};

    setIsDownloading(true);
    isCancelled_ = false;
    setErrorMessage(std::nullopt);
    setDownloadedBytesTotal(0);
    setOverallProgress(0);
    setCurrentFileIndex(0);
    setCurrentFileName(QString());
    setStatusMessage(QStringLiteral("Vorbereitung des Downloads..."));

    const QString folder = QDir(modelsDir).filePath(QString::fromLatin1(modelFolderName));
    // The models folder lies in the data directory: made below the folder that holds it, never
    // that folder itself (a library moved away is not made again at its old place).
    if (QString error; !makeFolderInDataDirectory(QFileInfo(modelsDir).absolutePath(), folder, &error)) {
        setErrorMessage(QStringLiteral("Konnte Modellordner nicht erstellen: ") + error);
        setIsDownloading(false);
        co_return false;
    }

    int64_t runningBytes = 0;
    for (size_t index = 0; index < requiredFiles.size(); ++index) {
        const SigLIPFileInfo &info = requiredFiles[index];
        const QString name = QString::fromLatin1(info.fileName);
        if (isCancelled_) {
            setIsDownloading(false);
            co_return false;
        }
        setCurrentFileIndex(int(index) + 1);
        setCurrentFileName(name);
        const QString target = QDir(folder).filePath(name);

        const QFileInfo present(target);
        // Size is the only test of content: with 590 bytes expected for config.json, a file of 589
        // is fetched again and one of 600 is kept.
        if (present.isFile() && present.size() >= info.expectedBytes) {
            runningBytes += present.size();
            setDownloadedBytesTotal(runningBytes);
            setOverallProgress(std::min(double(runningBytes) / double(totalDownloadBytes), 1.0));
            continue;
        }

        const QUrl url(baseUrl_ + QLatin1Char('/') + name, QUrl::StrictMode);
        // QUrl accepts a relative address as valid, so scheme and host are asked for separately.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
            setErrorMessage(QStringLiteral("Ungültige Download-URL für ") + name);
            setIsDownloading(false);
            co_return false;
        }
        setStatusMessage(
            QStringLiteral("Lade %1 (%2 von %3)...").arg(name).arg(currentFileIndex_).arg(requiredFiles.size()));

        auto fetching = downloadSingleFile(url.toString(), target, runningBytes);
        const bool fetched = co_await std::move(fetching);
        // The service may have been destroyed during the wait; no member may be touched before
        // this test.
        if (!self)
            co_return false;
        if (!fetched || isCancelled_) {
            // A more exact text from downloadSingleFile() stays. The general one fills in when
            // there is none, as when the network manager is gone; a cancelled run gets no error.
            if (!errorMessage_ && !isCancelled_)
                setErrorMessage(QStringLiteral("Fehler beim Herunterladen von ") + name);
            setIsDownloading(false);
            co_return false;
        }
        runningBytes += info.expectedBytes;
    }

    setIsDownloading(false);
    setOverallProgress(1);
    setStatusMessage(QStringLiteral("SigLIP-2 Modell erfolgreich heruntergeladen und bereit!"));
    co_return true;
}

QCoro::Task<bool> ModelDownloadService::downloadSingleFile(QString source, QString target,
                                                           int64_t accumulatedPreviousBytes)
{
    QPointer<ModelDownloadService> self(this);
    const QString name = QFileInfo(target).fileName();

    QNetworkRequest request{QUrl(source)};
    request.setTransferTimeout(requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("User-Agent", userAgent);
    // The length check below needs the bytes as sent, not a decompressed body.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!network_)
        co_return false;
    QNetworkReply *reply = network_->get(request);
    const QPointer<QNetworkReply> replyAlive(reply);
    activeReply_ = reply;

    // Shared because the destroyed handler of the reply can run after the coroutine has returned
    // and still reads completed.
    auto transfer = std::make_shared<Transfer>(target);
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    auto complete = [transfer, done] {
        if (transfer->completed)
            return;
        transfer->completed = true;
        done->finish();
    };

    // Writes what has arrived of a 2xx body; other bodies are dropped.
    auto consume = [reply, transfer, name] {
        // Read even when the data is then thrown away, so that the buffer of a rejected answer
        // does not grow.
        const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
        if (transfer->failure || !isSuccessStatus(httpStatus(reply)))
            return;
        if (!transfer->ensureOpen()) {
            // The reason is stored before abort(), so that it takes precedence over the cancel
            // error the reply reports afterwards.
            transfer->failure = saveFailure(name, transfer->fileError);
            reply->abort();
            return;
        }
        if (transfer->file.device().write(data) != data.size()) {
            transfer->failure = saveFailure(name, transfer->file.device().errorString());
            reply->abort();
            return;
        }
        transfer->received += data.size();
    };
    connect(reply, &QNetworkReply::readyRead, reply, consume);
    // received counts this file alone: with 1619 bytes from the first three files, 20000 of the
    // fourth make 21619. After a cancel nothing is updated, or the status text of cancelDownload()
    // would be overwritten.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, accumulatedPreviousBytes](qint64 received, qint64) {
        if (isCancelled_)
            return;
        setDownloadedBytesTotal(accumulatedPreviousBytes + received);
        setOverallProgress(std::min(double(downloadedBytesTotal_) / double(totalDownloadBytes), 1.0));
        setStatusMessage(
            QStringLiteral("Lade %1: %2 von %3 (%4%)")
                .arg(currentFileName_, formatByteCount(downloadedBytesTotal_), formatByteCount(totalDownloadBytes))
                .arg(int(overallProgress_ * 100)));
    });
    connect(reply, &QNetworkReply::finished, reply, complete);
    // The access manager deletes its replies when it goes; the run must still end.
    connect(reply, &QObject::destroyed, complete);

    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    connect(&resourceTimer, &QTimer::timeout, reply, [reply, transfer] {
        transfer->failure = QStringLiteral("Download-Fehler: Zeitüberschreitung der Übertragung");
        reply->abort();
    });
    resourceTimer.start(resourceTimeout);

    co_await finished;
    if (!self)
        co_return false;
    resourceTimer.stop();
    if (activeReply_ == reply)
        activeReply_ = nullptr;
    // closeNetwork() has deleted the reply during the wait, and everything below needs it.
    if (!replyAlive)
        co_return false;
    // Picks up what came in after the last readyRead, before the length is compared.
    consume();
    // Deletion waits for the event loop, and nothing below suspends, so the reply stays usable to
    // the end.
    reply->deleteLater();

    const std::optional<int> status = httpStatus(reply);
    std::optional<QString> failure = transfer->failure;
    // The order picks the text: our own reason first, then the HTTP status, which Qt also reports
    // as a reply error for codes such as 404, then the remaining reply errors.
    if (!failure && !isSuccessStatus(status)) {
        failure = QStringLiteral("Server antwortete mit HTTP %1 für %2").arg(*status).arg(name);
    } else if (!failure && reply->error() != QNetworkReply::NoError) {
        // A requested cancel is no failure: the partial file is dropped and no error text is set.
        if (reply->error() == QNetworkReply::OperationCanceledError && isCancelled_) {
            transfer->file.cancel();
            co_return false;
        }
        failure = QStringLiteral("Download-Fehler: ") + reply->errorString();
    } else if (!failure) {
        // A connection closed early can look like a finished body: only the full length counts.
        bool hasLength = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&hasLength);
        if (hasLength && announced != transfer->received) {
            failure = QStringLiteral("Download-Fehler: Übertragung unvollständig (%1 von %2 Bytes)")
                          .arg(transfer->received)
                          .arg(announced);
        } else if (!transfer->ensureOpen() || !transfer->file.commit(&transfer->fileError)) {
            failure = saveFailure(name, transfer->fileError);
        }
    }
    if (failure) {
        transfer->file.cancel();
        setErrorMessage(failure);
        co_return false;
    }
    co_return true;
}

void ModelDownloadService::cancelDownload()
{
    // Set before abort(), whose finished signal ends the wait in downloadSingleFile(), so that the
    // resumed run sees a cancel and not an error.
    isCancelled_ = true;
    if (QNetworkReply *reply = activeReply_) {
        activeReply_ = nullptr;
        reply->abort();
    }
    // Shown as stopped at once; runActive_ still keeps a new run out until the old one has
    // returned.
    setIsDownloading(false);
    setStatusMessage(QStringLiteral("Download abgebrochen."));
}

// Looks at three of the seven files and takes the weights by a strict bound: exactly 1000000000
// bytes is not enough. downloadModel() asks for more, so it may still fetch files for a folder
// accepted here.
bool ModelDownloadService::isModelInstalled(const QString &modelsDir)
{
    const QDir folder(QDir(modelsDir).filePath(QString::fromLatin1(modelFolderName)));
    const QFileInfo weights(folder.filePath(QStringLiteral("model.safetensors")));
    if (!weights.isFile() || !QFileInfo(folder.filePath(QStringLiteral("tokenizer.json"))).isFile() ||
        !QFileInfo(folder.filePath(QStringLiteral("config.json"))).isFile())
        return false;
    return weights.size() > installedWeightsMinimum;
}

std::optional<QString> ModelDownloadService::installedModelSizeString(const QString &modelsDir)
{
    const QString folder = QDir(modelsDir).filePath(QString::fromLatin1(modelFolderName));
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    int64_t total = 0;
    // Hidden files and subfolders count too, whether or not they belong to the table of required
    // files.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.isFile())
            total += info.size();
    }
    if (total <= 0)
        return std::nullopt;
    return formatByteCount(total);
}

// SI units step by 1000: 4581683547 becomes 4,58 GB.
QString ModelDownloadService::formatByteCount(int64_t bytes)
{
    return QLocale(QLocale::German).formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
}

// As in the setters below, an unchanged value sends no signal, and the member is stored first so
// that a slot reads the new one.
void ModelDownloadService::setIsDownloading(bool value)
{
    if (isDownloading_ == value)
        return;
    isDownloading_ = value;
    emit isDownloadingChanged();
}

void ModelDownloadService::setCurrentFileName(const QString &value)
{
    if (currentFileName_ == value)
        return;
    currentFileName_ = value;
    emit currentFileNameChanged();
}

void ModelDownloadService::setCurrentFileIndex(int value)
{
    if (currentFileIndex_ == value)
        return;
    currentFileIndex_ = value;
    emit currentFileIndexChanged();
}

void ModelDownloadService::setOverallProgress(double value)
{
    if (overallProgress_ == value)
        return;
    overallProgress_ = value;
    emit overallProgressChanged();
}

void ModelDownloadService::setDownloadedBytesTotal(int64_t value)
{
    if (downloadedBytesTotal_ == value)
        return;
    downloadedBytesTotal_ = value;
    emit downloadedBytesTotalChanged();
}

void ModelDownloadService::setStatusMessage(const QString &value)
{
    if (statusMessage_ == value)
        return;
    statusMessage_ = value;
    emit statusMessageChanged();
}

void ModelDownloadService::setErrorMessage(const std::optional<QString> &value)
{
    if (errorMessage_ == value)
        return;
    errorMessage_ = value;
    emit errorMessageChanged();
}

}  // namespace orvalis
