/*
 * Answers thumbnail requests by parsing the record id, then finding the record and loading its
 * image in a pool job. The registration supplies the three functions the job calls. They read a
 * copy of the data directory and the page's file names, guarded by a mutex, which signals from the
 * state keep up to date, so the jobs need not touch the live model for these.
 */
#include "views/Gallery/ThumbnailImageProvider.hpp"

#include "app/AppState.hpp"
#include "app/gallery/ThumbnailReads.hpp"
#include "views/Common/FutureImageResponse.hpp"

#include <QHash>
#include <QMutex>
#include <QQmlEngine>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace orvalis {

// The pool gets half the ideal thread count but at least two threads: 8 gives 4, and 2 gives 2.
ThumbnailImageProvider::ThumbnailImageProvider(RecordLookup lookup, DataRoot dataRoot, Loader loader,
                                               WorkerShutdown &shutdown)
    : lookup_(std::move(lookup)),
      dataRoot_(std::move(dataRoot)),
      loader_(std::move(loader)),
      pool_(std::max(2, QThread::idealThreadCount() / 2), shutdown)
{
}

ThumbnailImageProvider::~ThumbnailImageProvider() = default;

std::optional<int64_t> ThumbnailImageProvider::recordId(const QString &id) { return leadingRowId(id); }

// 300 by 200 gives 300, and 0 by 200 gives 200. An unset size has no positive side and falls back
// to kMaxDimension.
int ThumbnailImageProvider::maxDimensionFor(const QSize &requestedSize)
{
    const int longer = std::max(requestedSize.width(), requestedSize.height());
    return longer > 0 ? longer : kMaxDimension;
}

QQuickImageResponse *ThumbnailImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    auto *response = new FutureImageResponse(cancelled);
    const auto record = recordId(id);
    const int maxDimension = maxDimensionFor(requestedSize);
    // The job holds its own copies of the functions and shares the cancel flag with the response,
    // so it uses no member of the provider. The flag is checked before the lookup and again before
    // the load, the two costly steps; a load that has begun runs to its end.
    response->start(pool_.run(
        [record, cancelled, maxDimension, lookup = lookup_, dataRoot = dataRoot_, loader = loader_]() -> QImage {
            if (!record || *cancelled)
                return {};
            const std::optional<ImageRecord> found = lookup(*record);
            if (!found || *cancelled)
                return {};
            return loader(*found, dataRoot(), maxDimension);
        }));
    return response;
}

void registerThumbnailProvider(QQmlEngine &engine, AppState &state)
{
    struct Shared {
        QMutex mutex;
        QString root;
        // The file name of every record on the loaded page, by id.
        QHash<int64_t, QString> pageFiles;
    };
    auto shared = std::make_shared<Shared>();
    auto readRoot = [shared, &state] {
        QMutexLocker lock(&shared->mutex);
        shared->root = state.settings().dataDirectoryPath;
    };
    auto readPage = [shared, images = state.imagesModel()] {
        // Filled without the lock, so that workers wait only for the swap and not for the whole
        // page to be copied.
        QHash<int64_t, QString> files;
        files.reserve(images->count());
        for (const ImageRecord &record : images->records())
            files.insert(record.id, record.filename);
        QMutexLocker lock(&shared->mutex);
        shared->pageFiles.swap(files);
    };
    // Read once by hand, because the signals connected below report later changes only.
    readRoot();
    readPage();
    QObject::connect(&state, &AppState::settingsChanged, &engine, readRoot);
    QObject::connect(state.imagesModel(), &ImageListModel::recordsChanged, &engine, readPage);

    // A record of the loaded page needs no read of the library: the loader uses only its id and
    // file name.
    auto lookup = [shared, stored = storedRecordReader(state)](int64_t id) -> std::optional<ImageRecord> {
        {
            // The inner block releases the lock before stored(id) runs, so a slow library read
            // does not hold up other lookups.
            QMutexLocker lock(&shared->mutex);
            if (const auto found = shared->pageFiles.constFind(id); found != shared->pageFiles.cend()) {
                ImageRecord record;
                record.id = id;
                record.filename = *found;
                return record;
            }
        }
        return stored(id);
    };
    auto dataRoot = [shared] {
        QMutexLocker lock(&shared->mutex);
        return shared->root;
    };
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("thumbnail"), new ThumbnailImageProvider(lookup, dataRoot, loadThumbnail));
}

}  // namespace orvalis
