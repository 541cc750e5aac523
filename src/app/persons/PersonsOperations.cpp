// Construction, the reads of the persons screen's lists, and the face scan.

#include "app/persons/PersonsOperations.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace orvalis {

namespace {

const QString kScanRunningText = QStringLiteral("Die Gesichtserkennung läuft bereits.");

// Runs one read of the store on a worker; a thrown error becomes the failed outcome.
template <typename T, typename Fn>
QCoro::Task<PersonsOperations::Read<T>> readFromStore(std::shared_ptr<DatabaseService> db, Fn fn)
{
    // Starts with an empty value, which is what the caller receives beside the failure when the
    // read throws.
    PersonsOperations::Read<T> read;
    try {
        auto reading = runOnWorker([db, fn = std::move(fn)] { return fn(*db); });
        read.value = co_await std::move(reading);
    } catch (const std::exception &error) {
        read.result = OperationResult::failure(localizedDescription(error));
    }
    co_return read;
}

}  // namespace

PersonsOperations::PersonsOperations(AppState &state, FaceDetectionService &detection,
                                     FaceClusteringService &clustering, QObject *parent)
    : QObject(parent),
      state_(state),
      detection_(detection),
      clustering_(clustering)
{
}

PersonsOperations::~PersonsOperations() = default;

QCoro::Task<PersonsOperations::Read<std::vector<PersonSummary>>> PersonsOperations::namedPersons()
{
    return readFromStore<std::vector<PersonSummary>>(state_.database(),
                                                     [](DatabaseService &db) { return db.fetchNamedPersons(); });
}

QCoro::Task<PersonsOperations::Read<std::vector<FaceOnImage>>> PersonsOperations::unnamedFaces(int limit)
{
    // The limit is captured by value because the lambda runs on the worker after this function has
    // returned its task.
    return readFromStore<std::vector<FaceOnImage>>(state_.database(), [limit](DatabaseService &db) {
        return db.fetchUnnamedFaces(limit);
    });
}

QCoro::Task<PersonsOperations::Read<int>> PersonsOperations::totalFaceCount()
{
    return readFromStore<int>(state_.database(), [](DatabaseService &db) { return db.countTotalFaces(); });
}

// The call is queued on the application object, which lives on the main thread, and not on self,
// which may be gone by the time a worker reports. self is tested when the queued call runs, on the
// thread where the object lives, so it cannot vanish between the test and fn.
void PersonsOperations::postToMain(QPointer<PersonsOperations> self, std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, fn = std::move(fn)] {
            if (self)
                fn();
        },
        Qt::QueuedConnection);
}

// Both fields are set before the signal, so a slot that reads them gets a fraction and a text that
// belong together.
void PersonsOperations::setScanProgress(float progress, const QString &text)
{
    scanProgress_ = progress;
    scanStatusText_ = text;
    emit scanProgressChanged();
}

QCoro::Task<std::optional<PersonsOperations::ScanResult>> PersonsOperations::scan()
{
    // The first test covers a scan started here, the second one started on the service by another
    // caller.
    if (scanning_ || detection_.isScanning()) {
        state_.setStatusMessage(kScanRunningText);
        co_return std::nullopt;
    }
    const QPointer<PersonsOperations> self(this);
    // Set before the first suspension, so a second call on the main thread is already turned away
    // while this one waits for the worker.
    scanning_ = true;
    emit scanningChanged();
    setScanProgress(0.0f, QStringLiteral("Starte Gesichtserkennung..."));

    const auto db = state_.database();
    const QString root = state_.settings().dataDirectoryPath;
    FaceDetectionService *detection = &detection_;
    const FaceDetectionService::Progress progress = [self](float fraction, const QString &text) {
        postToMain(self, [self, fraction, text] {
            // Reports are queued and may arrive after the scan has ended; without this test they
            // would overwrite the progress of a finished scan.
            if (self->scanning_)
                self->setScanProgress(fraction, text);
        });
    };
    // Stays empty both when the scan throws and when the service declines to run; the failure text
    // tells the two apart below.
    std::optional<ScanResult> result;
    QString failure;
    try {
        auto scanning = runOnWorker(
            [detection, db, root, progress] { return detection->scanLibraryForFaces(*db, root, progress); });
        result = co_await std::move(scanning);
    } catch (const std::exception &error) {
        failure = localizedDescription(error);
    }
    // With the object gone, neither its signals nor state_ may be touched, so the result is handed
    // back without a summary.
    if (!self)
        co_return result;
    // Cleared before the signal, so that slots asking isScanning() get false.
    scanning_ = false;
    emit scanningChanged();
    if (!failure.isEmpty())
        state_.setStatusMessage(QStringLiteral("Gesichtserkennung fehlgeschlagen: ") + failure);
    else if (!result)
        state_.setStatusMessage(kScanRunningText);  // the service's own guard: a scan it ran for another caller
    else
        state_.setStatusMessage(QString::number(result->facesFound) + QStringLiteral(" neue Gesichter in ") +
                                QString::number(result->newlyScanned) + QStringLiteral(" Bildern erfasst"));
    // Emitted after success, after an error and when the service declined, but not for a call
    // turned away at the top, which never announced a start.
    emit scanFinished();
    co_return result;
}

}  // namespace orvalis
