// Start-up: opening the library, loading the vector index, and switching to another library.

#include "app/AppState.hpp"

#include "app/trash/PermanentDeletion.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "platform/LibraryFolderWatch.hpp"
#include "platform/LibraryLock.hpp"
#include "services/embedding/VectorIndexLoader.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/import/ImportService.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <QFileInfo>
#include <QPointer>

#include <cstdio>
#include <mutex>

namespace orvalis {

// Index loads and clears run one at a time. Each belongs to the library generation it was
// started for; one that finds the generation raised afterwards empties the index again, so an
// older load that finishes last cannot leave the previous library's vectors behind.
struct AppState::VectorLoadControl {
    // Held for the whole of a load or clear, so neither sees an index half filled by the other.
    std::mutex mutex;
    // Atomic because it is raised and compared without the mutex: switching libraries need not
    // wait for a long load to end.
    std::atomic<int64_t> generation{0};
    // Under mutex: the generation whose vectors the index holds; -1 when it was emptied.
    int64_t loadedGeneration = 0;
};

// The control block is shared with the worker jobs, which may outlive the state.
AppState::VectorLoadOwner::VectorLoadOwner() : control(std::make_shared<VectorLoadControl>()) {}
// Raising the generation at the end makes jobs still running find themselves outdated, just as
// after a change of library.
AppState::VectorLoadOwner::~VectorLoadOwner() { ++control->generation; }

int64_t AppState::libraryGeneration() const { return vectorLoads_.control->generation; }

// The returned check holds the control block and not the state, so it can be called from a worker
// and after the state is gone, when it answers false.
std::function<bool()> AppState::libraryStillCurrent() const
{
    return [control = vectorLoads_.control, generation = libraryGeneration()] {
        return control->generation == generation;
    };
}

// Fills the index from the library that is open at the call and gives the number of vectors. No
// value means the library changed before or during the load. Database, engine, control block and
// generation are taken here, on the caller's side, so the job does not touch the state.
QCoro::Task<std::optional<int>> AppState::loadVectorIndexOfLibrary()
{
    const auto control = vectorLoads_.control;
    const int64_t generation = control->generation;
    return runOnWorker([db = database_, engine = vectorEngine_, control, generation]() -> std::optional<int> {
        const std::lock_guard lock(control->mutex);
        // The job may have waited for the mutex while the library was changed; the read is then
        // not begun at all.
        if (control->generation != generation)
            return std::nullopt;
        try {
            loadVectorIndex(*db, *engine, EmbeddingRecord::standardKind());
        } catch (...) {
            // A failed load can leave the index partly filled. Marked as -1, it counts as holding
            // no library's vectors.
            control->loadedGeneration = -1;
            throw;
        }
        // The library can change during the read, as raising the generation needs no mutex. What
        // was just loaded is stale then and is taken out again.
        if (control->generation != generation) {
            engine->loadEmbeddings({});
            control->loadedGeneration = -1;
            return std::nullopt;
        }
        control->loadedGeneration = generation;
        return engine->count();
    });
}

// Brings the state back to having no library: first what is in flight is made outdated, then the
// visible values are emptied. The database is not closed here; callers do that or open another
// one.
void AppState::forgetLoadedLibrary()
{
    const auto control = vectorLoads_.control;
    ++control->generation;
    startOnWorker([engine = vectorEngine_, control] {
        const std::lock_guard lock(control->mutex);
        // Under the mutex this may run after a newer load. If that load was for generation 5 and
        // the current one is 5, the vectors are the new library's and stay; vectors of generation
        // 4 are cleared, and an index already emptied is left alone.
        if (control->loadedGeneration != -1 && control->loadedGeneration != control->generation) {
            engine->loadEmbeddings({});
            control->loadedGeneration = -1;
        }
    });
    // Gallery reads still running for the old library now fail their generation check and drop
    // their rows.
    ++imagesQueryGeneration_;
    setIsDatabaseOpen(false);
    setIsIndexingVectors(false);
    setIsVectorEngineReady(false);
    setSimilarSearchBannerTitle(std::nullopt);
    setSearchFilter(SearchFilter());
    setImageSearchSource(std::nullopt);
    setSelectedImage(std::nullopt);
    setSelectedImageIds({});
    if (!selectedImagesCache_.isEmpty()) {
        selectedImagesCache_.clear();
        emit selectedImagesCacheChanged();
    }
    // The steps to undo refer to items of the library being left.
    undoManager_->clear();
    setImages({});
    setFilteredTotalCount(0);
    setHasMoreImages(true);
    setIsLoadingMore(false);
    setTimelineMonthCounts({});
    setTotalImageCount(0);
    setTrashedCount(0);
    setMissingEmbeddingsCount(0);
    setCollections({});
    setAlbums({});
}

QString AppState::libraryUnavailableMessage(LibraryUnavailability::Reason reason)
{
    switch (reason) {
    case LibraryUnavailability::Reason::openElsewhere:
        // Leaves the switch for the last return, so the function gives a text for a value outside
        // the enumeration as well.
        break;
    case LibraryUnavailability::Reason::movedAway:
        return QStringLiteral("Der Mediathek-Ordner wurde verschoben oder gelöscht.");
    }
    return QStringLiteral("Die Mediathek ist bereits in einem anderen Fenster geöffnet.");
}

void AppState::setLibraryUnavailability(const std::optional<LibraryUnavailability> &value)
{
    assign(libraryUnavailability_, value, &AppState::libraryUnavailabilityChanged);
}

// Claims the library folder for this program and tells whether it may be used. A lock and hold
// that still fit the folder are kept; otherwise both are made anew. A folder locked elsewhere
// gives false, while one that cannot be locked at all is opened with a line on the console.
bool AppState::holdLibrary()
{
    const QString folder = settings_.dataDirectoryPath;
    // A lock counts as kept only if it is really held, belongs to the folder now set, and that
    // folder is still in its place.
    const bool kept = libraryLock_ && libraryLock_->state() == LibraryLock::State::held &&
                      libraryLock_->dataDirectory() == folder && dataDirectoryHold_ && dataDirectoryHold_->inPlace();
    if (!kept) {
        if (libraryWatch_)
            libraryWatch_->stop();
        dataDirectoryHold_.reset();
        // Released before the new lock is made: assigning alone would create the new one while the
        // old one still exists, and for the same folder the two could meet.
        libraryLock_.reset();
        libraryLock_ = std::make_unique<LibraryLock>(folder);
        if (libraryLock_->state() == LibraryLock::State::unavailable)
            std::printf("[AppState] Mediathek ohne Sperre geöffnet: %s: %s\n", folder.toUtf8().constData(),
                        libraryLock_->errorString().toUtf8().constData());
    }
    // The refused lock object stays, but its state keeps it from counting as held, so the next
    // call tries again.
    if (libraryLock_->state() == LibraryLock::State::heldElsewhere) {
        setLibraryUnavailability(LibraryUnavailability{LibraryUnavailability::Reason::openElsewhere, folder});
        return false;
    }
    if (!dataDirectoryHold_) {
        dataDirectoryHold_ = std::make_unique<DataDirectoryHold>(folder);
        // The watch is created once, owned by the state as its parent, and pointed at another
        // folder on later calls.
        if (!libraryWatch_) {
            libraryWatch_ = new LibraryFolderWatch(this);
            connect(libraryWatch_, &LibraryFolderWatch::folderMayHaveMoved, this, &AppState::checkLibraryFolder);
        }
        if (!libraryWatch_->watch(folder))
            std::printf("[AppState] Datenordner wird nicht überwacht: %s\n", folder.toUtf8().constData());
    }
    setLibraryUnavailability(std::nullopt);
    return true;
}

// Gives the reason why nothing may be written, or no value. The folder is checked at this moment
// and not only on the watch's signal, so a move not yet reported is noticed before the write.
std::optional<QString> AppState::libraryWriteRefusal()
{
    checkLibraryFolder();
    if (libraryUnavailability_)
        return libraryUnavailableMessage(libraryUnavailability_->reason);
    return std::nullopt;
}

void AppState::checkLibraryFolder()
{
    // A loss already recorded is not handled twice. Without a hold there is no folder to compare,
    // and one still in place needs nothing.
    if (libraryUnavailability_ || !dataDirectoryHold_ || dataDirectoryHold_->inPlace())
        return;
    const QString folder = settings_.dataDirectoryPath;
    std::printf("[AppState] Datenordner verschoben oder gelöscht, Mediathek geschlossen: %s\n",
                folder.toUtf8().constData());
    // The hold stays: nothing is joined to the old place until another library is opened.
    libraryWatch_->stop();
    // The stop function can be empty when no hot folder watcher was set up.
    if (hotFolderWatcher_.stop)
        hotFolderWatcher_.stop();
    setLibraryUnavailability(LibraryUnavailability{LibraryUnavailability::Reason::movedAway, folder});
    forgetLoadedLibrary();
    // Its files are open descriptors: closing writes what is pending into the moved library,
    // and nothing follows.
    startOnWorker([db = database_] { db->close(); });
    setStatusMessage(QStringLiteral("Mediathek geschlossen: ") +
                     libraryUnavailableMessage(LibraryUnavailability::Reason::movedAway));
}

// Refuses before saving when the library is held elsewhere or its folder has moved. Both kinds of
// failure end in a status message and false.
bool AppState::saveSettings()
{
    if (const std::optional<QString> refusal = libraryWriteRefusal()) {
        setStatusMessage(QStringLiteral("Einstellungen nicht gespeichert: ") + *refusal);
        return false;
    }
    if (!settings_.save()) {
        setStatusMessage(QStringLiteral("Einstellungen konnten nicht gespeichert werden."));
        return false;
    }
    return true;
}

// Opens the library named by the settings, at program start and after a switch. The order matters:
// the old library is forgotten first, the folder must exist before it is locked, and the database
// is opened only under that claim. The index load starts before the counts and the first page, so
// it runs beside them.
QCoro::Task<> AppState::initializeApp()
{
    setStatusMessage(QStringLiteral("Verbinde mit Datenbank..."));
    const QString databasePath = settings_.databaseURL();
    // Empty on the very first run, when there is nothing to forget. The same path again keeps the
    // loaded content.
    if (!libraryDatabasePath_.isEmpty() && libraryDatabasePath_ != databasePath)
        forgetLoadedLibrary();
    libraryDatabasePath_ = databasePath;
    // A first start makes its library folder; one that moved away while held is not made again.
    makeDataDirectory(settings_.dataDirectoryPath);

    const auto db = database_;
    if (!holdLibrary()) {
        // Content can still be loaded here when the path did not change but the claim on the
        // folder was lost.
        if (isDatabaseOpen_)
            forgetLoadedLibrary();
        if (hotFolderWatcher_.stop)
            hotFolderWatcher_.stop();
        auto closing = runOnWorker([db] { db->close(); });
        co_await std::move(closing);
        setIsDatabaseOpen(false);
        setStatusMessage(QStringLiteral("Fehler beim Öffnen: ") +
                         libraryUnavailableMessage(LibraryUnavailability::Reason::openElsewhere));
        co_return;
    }
    // Both clean-ups run in the same job as the opening, so the counts and the first page read
    // later already see their outcome.
    try {
        const QString dataRoot = settings_.dataDirectoryPath;
        auto opening = runOnWorker([db, databasePath, dataRoot] {
            db->open(databasePath);
            // Copies an import left behind when the program ended during the run.
            ImportService::finishInterruptedImports(dataRoot, *db);
            // Files of a permanent deletion that the program ended during.
            permanentDeletion::finishInterruptedDeletions(dataRoot, *db);
        });
        co_await std::move(opening);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Fehler beim Öffnen: ") + localizedDescription(error));
        setIsDatabaseOpen(false);
        co_return;
    }
    // Set before the reloads below, which return at once while the database counts as closed.
    setIsDatabaseOpen(true);
    // The vectors are read meanwhile, on the database's reader connection.
    setIsIndexingVectors(true);
    // Taken directly before the load starts, with no suspension between, so both refer to the same
    // library.
    const int64_t indexGeneration = libraryGeneration();
    auto indexLoading = loadVectorIndexOfLibrary();
    auto counting = runOnWorker([db] { return std::pair(db->countImages(SearchFilter()), db->countTrashedImages()); });
    const auto [total, trashed] = co_await std::move(counting);
    setTotalImageCount(total);
    setTrashedCount(trashed);
    setStatusMessage(QStringLiteral("%1 Bilder geladen").arg(totalImageCount_));

    co_await reloadFirstPage();
    co_await reloadCollectionsAndAlbums();
    // Not awaited: the first page is shown while the vectors load.
    showVectorIndex(std::move(indexLoading), indexGeneration);
    setupFolderWatcher();
}

// Moves to the library at path and opens it. Settings found there are used; otherwise the current
// ones are written to the new folder with only the path changed. The returned path is a hot folder
// whose watching was held back for the user to confirm; without one there is no value.
QCoro::Task<std::optional<QString>> AppState::switchDataDirectory(QString path)
{
    AppSettings next = settings_;
    std::optional<QString> heldHotFolder;
    if (QFileInfo::exists(AppSettings::settingsFileURL(path))) {
        next = AppSettings::load(path);
        // A settings file found in a folder may name any folder to import from: the user says
        // first whether it is to be watched.
        if (next.autoWatchHotFolder && next.hotFolderPath) {
            // Switched off before the start-up below, which sets up the folder watcher from these
            // settings.
            next.autoWatchHotFolder = false;
            heldHotFolder = next.hotFolderPath;
        }
    } else {
        next.dataDirectoryPath = path;
        next.save();
    }
    // Must come before initializeApp, which reads the folder and the database path from settings_
    // and notices the switch by comparing paths.
    setSettings(next);
    AppSettings::persistDataDirectory(path);
    setSelectedImage(std::nullopt);
    setSelectedImageIds({});
    co_await initializeApp();
    co_return heldHotFolder;
}

QCoro::Task<> AppState::loadVectorEmbeddings()
{
    const int64_t generation = libraryGeneration();
    auto loading = loadVectorIndexOfLibrary();
    auto showing = showVectorIndex(std::move(loading), generation);
    co_await std::move(showing);
}

// Waits for a load that was started elsewhere and shows its outcome. The generation is passed in
// because the library may have changed between the start of the load and this call.
QCoro::Task<> AppState::showVectorIndex(QCoro::Task<std::optional<int>> loading, int64_t generation)
{
    // Start-up does not await this load: the state may be gone or on another library when it ends.
    const QPointer<AppState> self(this);
    setIsIndexingVectors(true);
    setStatusMessage(QStringLiteral("Lade KI-Embeddings in den Suchindex..."));
    std::optional<int> count;
    try {
        count = co_await std::move(loading);
    } catch (const std::exception &error) {
        // An outdated load must not touch the flags: forgetting its library has reset them, and
        // they may now describe the next library's load.
        if (!self || libraryGeneration() != generation)
            co_return;
        setIsIndexingVectors(false);
        setIsVectorEngineReady(false);
        setStatusMessage(QStringLiteral("Vektor-Ladefehler: ") + localizedDescription(error));
        co_return;
    }
    // No count means the load was dropped as outdated; the flags are left to whoever raised the
    // generation.
    if (!self || !count)
        co_return;
    if (libraryGeneration() != generation)
        co_return;
    // Searches need only the index; the count of items still without a vector follows.
    setIsIndexingVectors(false);
    setIsVectorEngineReady(true);
    setStatusMessage(QStringLiteral("%1 Bilder | %2 KI-Embeddings bereit").arg(totalImageCount_).arg(*count));
    // Done last because it replaces no status and a search need not wait for it.
    co_await refreshMissingEmbeddingsCount();
}

QCoro::Task<> AppState::refreshMissingEmbeddingsCount()
{
    if (!isDatabaseOpen_)
        co_return;
    const QPointer<AppState> self(this);
    const int64_t generation = libraryGeneration();
    const auto db = database_;
    auto counting = runOnWorker([db] { return db->countImagesWithoutEmbeddings(EmbeddingRecord::standardKind()); });
    const int count = co_await std::move(counting);
    // A count taken from the previous library is dropped, as forgetting that library has already
    // set the value to 0.
    if (self && libraryGeneration() == generation)
        setMissingEmbeddingsCount(count);
}

}  // namespace orvalis
