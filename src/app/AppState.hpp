#pragma once

// The one central state of the application: lives on the main thread, every view binds to it,
// and every library operation runs through it. Service calls run on worker threads and continue
// on the main thread (QCoro); stale results are dropped by the query generation.
//
// Change rule: assigning a field an equal value notifies nobody, except `settings`,
// `importProgress`, `importPreparationProgress` and `lastImportResult`, which always notify.

#include "app/ImageListModel.hpp"
#include "app/ItemProvider.hpp"
#include "app/OperationResult.hpp"
#include "models/AlbumRecord.hpp"
#include "models/AppSection.hpp"
#include "models/AppSettings.hpp"
#include "models/CollectionRecord.hpp"
#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"
#include "models/SemanticSearchResult.hpp"
#include "services/embedding/AutoTagBatchResult.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/import/ImportRequest.hpp"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUndoStack>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis {

class DatabaseService;
class ExportService;
class FolderWatcherService;
class SerialExecutor;
class GeocodingService;

// Progress of copying picked items into the temporary import folder.
struct ImportPreparationProgress {
    int current = 0;
    int total = 0;
    QString currentFilename;
};

class DataDirectoryHold;
class LibraryFolderWatch;
class LibraryLock;
class PersonsOperations;

// Why the library named by the settings cannot be used: another window holds it, or its
// folder was moved, renamed or deleted while it was open. Nothing is read from it or written
// to it then.
struct LibraryUnavailability {
    enum class Reason { openElsewhere, movedAway };
    Reason reason = Reason::openElsewhere;
    // The data directory as it was opened.
    QString path;
    friend bool operator==(const LibraryUnavailability &, const LibraryUnavailability &) = default;
};

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        orvalis::AppSection currentSection READ currentSection WRITE setCurrentSection NOTIFY currentSectionChanged)
    Q_PROPERTY(QString currentSectionTitle READ currentSectionTitle NOTIFY currentSectionChanged)
    Q_PROPERTY(QString imageSearchRequestID READ imageSearchRequestIDText NOTIFY imageSearchRequestIDChanged)
    Q_PROPERTY(bool isDatabaseOpen READ isDatabaseOpen NOTIFY isDatabaseOpenChanged)
    Q_PROPERTY(bool isLibraryUnavailable READ isLibraryUnavailable NOTIFY libraryUnavailabilityChanged)
    Q_PROPERTY(bool isIndexingVectors READ isIndexingVectors NOTIFY isIndexingVectorsChanged)
    Q_PROPERTY(bool isVectorEngineReady READ isVectorEngineReady NOTIFY isVectorEngineReadyChanged)
    Q_PROPERTY(bool isLibraryJobRunning READ isLibraryJobRunning NOTIFY isLibraryJobRunningChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(qint64 totalImageCount READ totalImageCount NOTIFY totalImageCountChanged)
    Q_PROPERTY(qint64 trashedCount READ trashedCount NOTIFY trashedCountChanged)
    Q_PROPERTY(qint64 missingEmbeddingsCount READ missingEmbeddingsCount NOTIFY missingEmbeddingsCountChanged)
    Q_PROPERTY(bool showKeyboardShortcutsSheet READ showKeyboardShortcutsSheet WRITE setShowKeyboardShortcutsSheet
                   NOTIFY showKeyboardShortcutsSheetChanged)
    Q_PROPERTY(bool isImporting READ isImporting WRITE setIsImporting NOTIFY isImportingChanged)
    Q_PROPERTY(QString importErrorMessage READ importErrorMessageText NOTIFY importErrorMessageChanged)
    Q_PROPERTY(bool showPhotosPicker READ showPhotosPicker WRITE setShowPhotosPicker NOTIFY showPhotosPickerChanged)
    Q_PROPERTY(orvalis::ImageListModel *images READ imagesModel CONSTANT)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedImageIdsChanged)
    Q_PROPERTY(
        QString similarSearchBannerTitle READ similarSearchBannerTitleText NOTIFY similarSearchBannerTitleChanged)
    Q_PROPERTY(qint64 imageMetadataChangeTick READ imageMetadataChangeTick NOTIFY imageMetadataChangeTickChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    Q_PROPERTY(bool hasMoreImages READ hasMoreImages WRITE setHasMoreImages NOTIFY hasMoreImagesChanged)
    Q_PROPERTY(qint64 filteredTotalCount READ filteredTotalCount NOTIFY filteredTotalCountChanged)
    Q_PROPERTY(int pageSize READ pageSize CONSTANT)
    Q_PROPERTY(bool isFilterActive READ isFilterActive NOTIFY searchFilterChanged)
    Q_PROPERTY(bool showExportSheet READ showExportSheet WRITE setShowExportSheet NOTIFY showExportSheetChanged)

public:
    static constexpr int kPageSize = 200;

    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    // Fields

    const std::optional<ImageRecord> &imageSearchSource() const { return imageSearchSource_; }
    void setImageSearchSource(const std::optional<ImageRecord> &record);
    QUuid imageSearchRequestID() const { return imageSearchRequestID_; }
    QString imageSearchRequestIDText() const { return imageSearchRequestID_.toString(QUuid::WithoutBraces); }
    void renewImageSearchRequestID();

    AppSection currentSection() const { return currentSection_; }
    void setCurrentSection(AppSection section);
    QString currentSectionTitle() const { return AppSections::rawValue(currentSection_); }

    const AppSettings &settings() const { return settings_; }
    void setSettings(const AppSettings &settings);
    // Writes the settings into their library's settings file, unless the library cannot be
    // used (another window holds it and the file is that window's to write, or its folder
    // moved away): then the status line says why and nothing is written. Returns whether it
    // was written.
    bool saveSettings();

    // The library cannot be used, and why; none while it can (or before one is opened).
    const std::optional<LibraryUnavailability> &libraryUnavailability() const { return libraryUnavailability_; }
    bool isLibraryUnavailable() const { return libraryUnavailability_.has_value(); }
    // The reason as status lines and the main window's notice say it.
    static QString libraryUnavailableMessage(LibraryUnavailability::Reason reason);
    // Why nothing may be written to the library now, or none while it may. The one gate of
    // every write: it looks at the library folder first, so that a move no watch reported (a
    // folder above it renamed) ends the writes as well.
    std::optional<QString> libraryWriteRefusal();
    // Closes the library when its folder is no longer the one opened: the hot folder and every
    // write stop, the database is closed, and the state reports the folder as moved away.
    // Runs on each report of the folder's watch.
    void checkLibraryFolder();

    const std::shared_ptr<DatabaseService> &database() const { return database_; }
    const std::shared_ptr<VectorSearchEngine> &vectorEngine() const { return vectorEngine_; }
    GeocodingService &geocodingService() const;
    // The service of the export runs; the shell hands in the one it builds.
    const std::shared_ptr<const ExportService> &exportService() const { return exportService_; }
    void setExportService(std::shared_ptr<const ExportService> service);
    // The persons screens' operations, handed in by the composition root; none until then.
    PersonsOperations *persons() const { return persons_.get(); }
    void setPersons(std::unique_ptr<PersonsOperations> persons);

    bool isDatabaseOpen() const { return isDatabaseOpen_; }
    void setIsDatabaseOpen(bool value);
    bool isIndexingVectors() const { return isIndexingVectors_; }
    void setIsIndexingVectors(bool value);
    bool isVectorEngineReady() const { return isVectorEngineReady_; }
    void setIsVectorEngineReady(bool value);

    const QString &statusMessage() const { return statusMessage_; }
    void setStatusMessage(const QString &message);

    // Jobs over the whole library that the state does not track itself (tagging, thumbnail
    // runs, backups, a library switch): true while at least one has begun and not ended. The
    // data directory must not change under them.
    bool isLibraryJobRunning() const { return runningLibraryJobs_ > 0; }
    void beginLibraryJob();
    void endLibraryJob();

    QUndoStack *undoManager() const { return undoManager_; }

    qint64 totalImageCount() const { return totalImageCount_; }
    void setTotalImageCount(qint64 count);
    qint64 trashedCount() const { return trashedCount_; }
    void setTrashedCount(qint64 count);
    qint64 missingEmbeddingsCount() const { return missingEmbeddingsCount_; }
    void setMissingEmbeddingsCount(qint64 count);

    bool showKeyboardShortcutsSheet() const { return showKeyboardShortcutsSheet_; }
    void setShowKeyboardShortcutsSheet(bool value);
    bool isImporting() const { return isImporting_; }
    void setIsImporting(bool value);
    const std::optional<ImportProgress> &importProgress() const { return importProgress_; }
    void setImportProgress(const std::optional<ImportProgress> &progress);
    const std::optional<ImportPreparationProgress> &importPreparationProgress() const
    {
        return importPreparationProgress_;
    }
    void setImportPreparationProgress(const std::optional<ImportPreparationProgress> &progress);
    const std::optional<ImportResult> &lastImportResult() const { return lastImportResult_; }
    void setLastImportResult(const std::optional<ImportResult> &result);
    // The status text of a finished user import: "4 Bilder erfolgreich importiert", with
    // " (2 übersprungen)" when files were skipped, or "Keine importierbaren Bilder oder Videos
    // gefunden" when the run found nothing to import or skip.
    static QString importResultSummary(const ImportResult &result);
    const std::optional<QString> &importErrorMessage() const { return importErrorMessage_; }
    QString importErrorMessageText() const { return importErrorMessage_.value_or(QString()); }
    void setImportErrorMessage(const std::optional<QString> &message);
    bool showPhotosPicker() const { return showPhotosPicker_; }
    // Export sheet presented over the main window.
    bool showExportSheet() const { return showExportSheet_; }
    void setShowExportSheet(bool value) { assign(showExportSheet_, value, &AppState::showExportSheetChanged); }
    void setShowPhotosPicker(bool value);

    const QList<ImageRecord> &images() const { return images_->records(); }
    ImageListModel *imagesModel() const { return images_; }
    void setImages(const QList<ImageRecord> &records);

    // The focused record: the one item the inspector, the viewer and the single-item commands act
    // on; it need not be part of the multi-selection (selectedImageIds).
    const std::optional<ImageRecord> &selectedImage() const { return selectedImage_; }
    // Every write, of an equal value too, refreshes the selection cache.
    void setSelectedImage(const std::optional<ImageRecord> &record);

    const QSet<int64_t> &selectedImageIds() const { return selectedImageIds_; }
    void setSelectedImageIds(const QSet<int64_t> &ids);
    // Drops the focused record and the multi-selection.
    void clearSelection();
    int selectedCount() const { return static_cast<int>(selectedImageIds_.size()); }
    Q_INVOKABLE bool isSelected(qint64 id) const { return selectedImageIds_.contains(id); }

    const QList<ImageRecord> &selectedImagesCache() const { return selectedImagesCache_; }

    const std::optional<QString> &similarSearchBannerTitle() const { return similarSearchBannerTitle_; }
    QString similarSearchBannerTitleText() const { return similarSearchBannerTitle_.value_or(QString()); }
    void setSimilarSearchBannerTitle(const std::optional<QString> &title);

    qint64 imageMetadataChangeTick() const { return imageMetadataChangeTick_; }
    void bumpImageMetadataChangeTick();

    bool isLoadingMore() const { return isLoadingMore_; }
    bool hasMoreImages() const { return hasMoreImages_; }
    void setHasMoreImages(bool value);
    qint64 filteredTotalCount() const { return filteredTotalCount_; }
    void setFilteredTotalCount(qint64 count);
    int pageSize() const { return kPageSize; }

    const QHash<QString, int64_t> &timelineMonthCounts() const { return timelineMonthCounts_; }

    const SearchFilter &searchFilter() const { return searchFilter_; }
    void setSearchFilter(const SearchFilter &filter);

    int64_t imagesQueryGeneration() const { return imagesQueryGeneration_; }

    const QList<CollectionRecord> &collections() const { return collections_; }
    const QList<AlbumRecord> &albums() const { return albums_; }

    // Computed values
    QList<ImageRecord> selectedImages() const;
    QList<AlbumRecord> manualAlbums() const;
    bool isFilterActive() const;

    void updateSelectedImagesCache(const QList<ImageRecord> &records);

    // Paging and filter views

    // Reads the first page of the filter anew, with the match count and the month counts, and
    // drops any page read still in flight; nothing while the database is closed.
    QCoro::Task<> reloadFirstPage();
    // Appends the next page unless one is being read or none is left.
    QCoro::Task<> loadMoreImages();
    // Pages forward, at most maxPages pages, until a record of the month is loaded; true when one is.
    QCoro::Task<bool> loadPagesUntilMonth(QString month, int maxPages);
    QCoro::Task<> refreshTimelineMonthCounts();
    QCoro::Task<> showPersonPhotos(QString name);
    QCoro::Task<> resetViewAndShowAll();
    QCoro::Task<> reloadCollectionsAndAlbums();
    // Focuses the record and asks the viewer window manager to show it.
    void openViewerWindow(const ImageRecord &record, const std::optional<QList<ImageRecord>> &playlist = {});

    // Start-up

    // Opens the library the settings name and starts the vector index load in the background,
    // then counts, loads the first page, collections and albums; the index is reported ready
    // only after them.
    QCoro::Task<> initializeApp();
    QCoro::Task<> loadVectorEmbeddings();
    QCoro::Task<> refreshMissingEmbeddingsCount();

    // Edits, marks, tags, albums, locations and deletions give an OperationResult: ok, or not ok
    // with the error's German description (the failure's status text, where there is one, is the
    // operation's prefix followed by that description). An operation with nothing to do (an
    // empty selection or list) succeeds.

    // Record edits
    //
    // Writes a record's metadata into its media file; false when the file type is not handled.
    using InPlaceMetadataWriter = std::function<bool(const QString &mediaPath, const ImageRecord &record)>;
    // Replaces the in-place metadata writer (ExifWriterService by default).
    void setInPlaceMetadataWriter(InPlaceMetadataWriter writer);

    QCoro::Task<OperationResult> updateImageMetadata(ImageRecord record);

    // An edit of one stored record: gets the row as stored now and gives the record to write,
    // or none to leave the row as it is.
    using RecordEdit = std::function<std::optional<ImageRecord>(const ImageRecord &stored)>;
    struct RecordEditResult {
        enum class Outcome { saved, unchanged, missing, failed };
        Outcome outcome = Outcome::saved;
        // The row as stored afterwards (saved and unchanged).
        std::optional<ImageRecord> record;
        // The failure's description (failed).
        QString error;
    };
    // Applies the edit to the newest row of the item and writes the result, with no other write
    // in between; the edits asked for here are written one after another, in order. A written
    // record replaces the loaded, focused and cached copies, and its metadata files are written;
    // an item without a row, or one the edit leaves, writes nothing. A database error is printed
    // as by updateImageMetadata. Sets no status text.
    QCoro::Task<RecordEditResult> editImageMetadata(int64_t id, RecordEdit edit);
    QCoro::Task<> refreshImageRecords(QList<int64_t> ids);

    // Marks
    QCoro::Task<OperationResult> toggleFavorite(ImageRecord record);
    QCoro::Task<OperationResult> setRating(int rating, ImageRecord record);
    QCoro::Task<OperationResult> setColorLabel(std::optional<QString> label, ImageRecord record);
    QCoro::Task<OperationResult> setPickFlag(int flag, ImageRecord record);
    QCoro::Task<OperationResult> batchSetFavorite(bool isFavorite);
    QCoro::Task<OperationResult> batchSetRating(int rating);
    QCoro::Task<OperationResult> batchSetColorLabel(std::optional<QString> label);
    QCoro::Task<OperationResult> batchSetPickFlag(int flag);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

    // Trash and permanent deletion
    // In the trash view only an item in the trash is deleted for good; another one fails.
    QCoro::Task<OperationResult> deleteImage(int64_t id);
    QCoro::Task<OperationResult> deleteSelectedImages();
    QCoro::Task<OperationResult> restoreSelectedImages();
    QCoro::Task<OperationResult> emptyTrash(bool moveToSystemTrash);

    // Tags, descriptions and albums
    QCoro::Task<OperationResult> batchTagSelectedImages(QStringList tags);
    // Adds the tags to the records (each keeps the tags it has), then reads them again.
    QCoro::Task<OperationResult> tagImages(QList<int64_t> ids, QStringList tags);
    QCoro::Task<OperationResult> batchRemoveTagFromSelectedImages(QString tag);
    QCoro::Task<OperationResult> batchUpdateDescriptionForSelectedImages(QString description, bool append);
    QCoro::Task<OperationResult> addSelectedImagesToAlbum(int64_t albumId);
    // One record, as a tile's menu adds it: "Bild zum Album hinzugefügt" on success.
    QCoro::Task<OperationResult> addImageToAlbum(int64_t imageId, int64_t albumId);
    QCoro::Task<OperationResult> createAlbum(int64_t collectionId, QString name, std::optional<QString> description,
                                             QString color, bool isSmart, std::optional<QString> filterJSON);
    QCoro::Task<OperationResult> updateAlbum(int64_t id, std::optional<int64_t> collectionId, QString name,
                                             std::optional<QString> description, QString color, bool isSmart,
                                             std::optional<QString> filterJSON);
    QCoro::Task<OperationResult> updateCollection(int64_t id, QString name, std::optional<QString> description,
                                                  QString color);
    // Create and delete reload the lists after success; a failure sets its status text.
    QCoro::Task<OperationResult> createCollection(QString name, std::optional<QString> description, QString color);
    // The collection's albums and their links go with it; the items stay.
    QCoro::Task<OperationResult> deleteCollection(int64_t id);
    QCoro::Task<OperationResult> deleteAlbum(int64_t id);
    // Sets no status text; an album whose write fails is skipped, and the first such failure is
    // the result.
    QCoro::Task<OperationResult> updateSmartAlbums(QString oldTag, QString newTag);

    // Person exclusion and duplicate cleanup
    QCoro::Task<OperationResult> excludeImages(QList<int64_t> ids, QString personName);
    // Deletes the records for good; returns how many were deleted.
    QCoro::Task<int> batchCleanupDuplicates(QList<ImageRecord> records, bool moveToTrash);

    // Data directory
    //
    // Switches to the library in `path`: its "settings.json" when it has one, else the current
    // settings saved there; remembers the folder for the next launch, forgets everything loaded
    // from the previous library and starts the new one (initializeApp). A hot folder that the
    // adopted settings ask to watch is not watched: the watch is switched off in memory until
    // the user turns it on again, and that folder is the result (none otherwise).
    QCoro::Task<std::optional<QString>> switchDataDirectory(QString path);
    // True, from any thread, while the library open at the time of the call is still the
    // state's library: a job checks it before each write.
    std::function<bool()> libraryStillCurrent() const;

    // Embedding index maintenance
    //
    // Called on the main thread with the 1-based position and the total, before each item.
    using EmbeddingProgress = std::function<void(int current, int total)>;
    // Computes the vector of every item without one; returns how many were computed and saved.
    QCoro::Task<int> indexMissingEmbeddings(EmbeddingProgress progress = {});
    // Computes anew the vectors of the items whose file carries an orientation other than 1.
    QCoro::Task<int> repairOrientationEmbeddings();

    // Search by image and similar images

    // The errors are those of app/ImageSearchError.hpp.
    using CancellationFlag = std::shared_ptr<const std::atomic<bool>>;

    // The query vector: the stored vector of sourceID when there is one, else the image encoded.
    // Throws ImageSearchError::imageUnavailable for a null image, DatabaseError, or the encoder's
    // error.
    QCoro::Task<std::vector<float>> imageSearchVector(QImage image, std::optional<int64_t> sourceID);
    // Hits of the vector index with their records, best first; missing and trashed records are
    // left out. Loads the index first when it is not ready. Throws ImageSearchError::emptyIndex,
    // DatabaseError, or SearchCancelled when `cancelled` is set before the records are read.
    QCoro::Task<QList<SemanticSearchResult>> imageSearchResults(std::vector<float> vector, float threshold, int limit,
                                                                std::optional<int64_t> excludingImageID,
                                                                CancellationFlag cancelled = {});
    // The vector of a text that shifts an image query, from the text tower (the test encoder when
    // one is set); none when the model is missing or the text cannot be encoded.
    QCoro::Task<std::optional<std::vector<float>>> imageSearchModifierVector(QString text);
    // Hands the record to the search-by-image panel.
    void findSimilarImages(const ImageRecord &record);
    // Replaces the gallery page by the images similar to the record, under a banner.
    QCoro::Task<> showSimilarImagesInGallery(ImageRecord record, QString title);
    // Shows exactly these records in the gallery, under the banner, without a page load (one
    // still running is dropped), focuses the first and switches to the gallery.
    void showResultsInGallery(const QList<ImageRecord> &records, const QString &bannerTitle);
    QCoro::Task<> clearSimilarSearchInGallery();
    // Never fail: an empty list stands for any failure.
    QCoro::Task<QList<SemanticSearchResult>> searchByImage(QImage image, float threshold, int limit);
    QCoro::Task<QList<SemanticSearchResult>> searchByImage(QUrl fileURL, float threshold, int limit);

    // Hybrid text search
    //
    // The description to push the query away from, with its weight.
    struct NegativePrompt {
        QString text;
        float weight = 0.5f;
    };
    // Asked once the query's vector is ready, so that edits made meanwhile count; none when no
    // negative description is to be used.
    using NegativePromptReader = std::function<std::optional<NegativePrompt>()>;
    struct TextSearchOutcome {
        QList<SemanticSearchResult> results;
        // The description of the encoder's error; the results are then keyword hits only.
        std::optional<QString> modelError;
    };
    // SigLIPService::encodeText by default.
    using TextEncoder = std::function<QFuture<std::optional<SigLIPService::TextEncoding>>(const QString &text,
                                                                                          const QString &modelsDir)>;
    void setTextEncoderForTesting(TextEncoder encoder) { textEncoder_ = std::move(encoder); }
    // Ranks the index against the trimmed query (pushed away from the negative description when
    // the reader gives one), reads the hits' records in one batch (missing and trashed ones are
    // left out), merges them with the keyword hits of the query (TextSearchRules::merge) and
    // cuts to the limit. Never throws: a failed encode gives keyword hits only with the model
    // error, a failed record read no vector hits, a failed keyword read no keyword hits. Writes
    // nothing into the state.
    QCoro::Task<TextSearchOutcome> hybridTextSearch(QString query, float threshold, int limit,
                                                    NegativePromptReader readNegative = {});

    // Rotation of an item
    //
    // Turns the media file clockwise by quarter turns, stores the new size, turns the face
    // boxes, renews thumbnail and vector. The updated record, or none when the file could not
    // be turned.
    QCoro::Task<std::optional<ImageRecord>> rotateImage(ImageRecord record, int quarters);
    // Whether a rotation of the item has been asked for and has not ended (running or waiting).
    bool isRotatingImage(int64_t id) const { return rotationsInFlight_.value(id) > 0; }

    // Automatic geocoding and location assignment
    //
    // Places every item without coordinates by a place text of its own; returns how many were
    // placed. The progress text goes to the callback on the main thread, once per place.
    using GeocodingProgress = std::function<void(const QString &text)>;
    QCoro::Task<int> runAutomaticGeocoding(GeocodingProgress progress = {});
    // Places the items at the coordinate, named by customName or by reverse geocoding. Fails
    // without a status text while the database is closed.
    QCoro::Task<OperationResult> batchAssignLocation(QList<int64_t> ids, Coordinate coordinate,
                                                     std::optional<QString> customName);
    QCoro::Task<OperationResult> assignLocation(int64_t id, Coordinate coordinate, std::optional<QString> customName);
    // The coordinate of a place text typed by the user; none when the geocoder finds nothing.
    QCoro::Task<std::optional<Coordinate>> geocodePlace(QString place);

    // Library-wide automatic tagging
    //
    // Fraction done and a German text, on the main thread.
    using AutoTagProgress = std::function<void(float fraction, const QString &text)>;
    // Tags the whole library from the stored vectors, reloads the first page and then reports
    // both counts in the status line.
    QCoro::Task<AutoTagBatchResult> autoTagLibrary(float threshold, AutoTagProgress progress = {});

    // QML entry points of the asynchronous operations (fire and forget).
    Q_INVOKABLE void requestReloadFirstPage();
    Q_INVOKABLE void requestLoadMoreImages();
    Q_INVOKABLE void requestResetViewAndShowAll();
    Q_INVOKABLE void requestClearSimilarSearchInGallery();

    // ---- Import queue: user, photo-picker and hot-folder imports, one after another ----

    // Runs one import on a worker thread and calls the handler there; may throw.
    using ImportRunner = std::function<ImportResult(const ImportRequest &, const ImportProgressHandler &)>;
    // Replaces ImportService::shared().importFiles.
    void setImportRunnerForTesting(ImportRunner runner);

    // Starts and stops the hot-folder watch; the state's own FolderWatcherService by default.
    struct HotFolderWatcher {
        // The handler takes the new files (FolderWatcherService::NewFilesHandler).
        std::function<void(const QString &folder,
                           std::function<void(const QList<QUrl> &, const QStringList &)> onNewFiles)>
            start;
        std::function<void()> stop;
    };
    void setHotFolderWatcherForTesting(HotFolderWatcher watcher);

    // True when the hot folder is the data directory, lies inside it or contains it: its
    // watch would import the library's own copies again and again.
    static bool hotFolderOverlapsDataDirectory(const QString &hotFolder, const QString &dataDirectory);

    // Watches the configured hot folder, or stops watching when none is configured or allowed.
    void setupFolderWatcher();
    // Imports files the hot folder reported (undecodable: names it found that are no UTF-8,
    // counted as skipped); returns when this import has ended.
    QCoro::Task<> importFiles(QList<QUrl> urls, QStringList undecodable = {});
    // Queues a user import of files and folders. A temporary folder given here is removed once
    // the import has ended.
    void startUserImport(const QList<QUrl> &urls, const QString &temporaryFolder);
    Q_INVOKABLE void startUserImport(const QList<QUrl> &urls) { startUserImport(urls, QString()); }
    // Copies the picked items into a temporary folder, then imports the copies as a user import.
    void importPhotosProviders(const ItemProviderList &providers);

signals:
    void imageSearchSourceChanged();
    void imageSearchRequestIDChanged();
    void currentSectionChanged();
    void settingsChanged();
    void isDatabaseOpenChanged();
    void libraryUnavailabilityChanged();
    void isIndexingVectorsChanged();
    void isVectorEngineReadyChanged();
    void isLibraryJobRunningChanged();
    void statusMessageChanged();
    void totalImageCountChanged();
    void trashedCountChanged();
    void missingEmbeddingsCountChanged();
    void showKeyboardShortcutsSheetChanged();
    void isImportingChanged();
    void importProgressChanged();
    void importPreparationProgressChanged();
    void lastImportResultChanged();
    void importErrorMessageChanged();
    void showPhotosPickerChanged();
    void showExportSheetChanged();
    void imagesChanged();
    void selectedImageChanged();
    void selectedImageIdsChanged();
    void selectedImagesCacheChanged();
    void similarSearchBannerTitleChanged();
    void imageMetadataChangeTickChanged();
    void isLoadingMoreChanged();
    void hasMoreImagesChanged();
    void filteredTotalCountChanged();
    void timelineMonthCountsChanged();
    void searchFilterChanged();
    void collectionsChanged();
    void albumsChanged();
    // Asked by openViewerWindow(); the viewer window manager shows the record.
    void viewerWindowRequested(const orvalis::ImageRecord &record, const QList<orvalis::ImageRecord> &playlist,
                               bool hasPlaylist);
    // A rotation of this item has ended.
    void imageRotationFinished(qint64 id);

private:
    template <typename T, typename Signal> void assign(T &field, const T &value, Signal signal)
    {
        if (field == value)
            return;
        field = value;
        emit(this->*signal)();
    }
    void setIsLoadingMore(bool value);
    void setTimelineMonthCounts(const QHash<QString, int64_t> &counts);
    void setCollections(const QList<CollectionRecord> &collections);
    void setAlbums(const QList<AlbumRecord> &albums);

    // Record edits
    // Media file of a stored file name; none when the name would leave the data directory.
    std::optional<QString> mediaPathOf(const ImageRecord &record) const;
    void applyLocally(const ImageRecord &record);
    void replaceFirstLoaded(const ImageRecord &record);
    void writeFilesOf(const ImageRecord &record);
    void replaceCached(const ImageRecord &record);
    // Runs the record edits one at a time.
    std::unique_ptr<SerialExecutor> recordEdits_;

    // Marks
    void pruneImagesNoLongerMatchingFilter();
    void registerMarkUndo(const QString &actionName, std::function<void()> handler);
    // Sets one field on the first loaded record of each id and on the focused record.
    void patchMarks(const QList<int64_t> &ids, const std::function<void(ImageRecord &)> &patch);
    // The stored records as they were before a batch write, read by the write when given.
    using StoredRecords = std::shared_ptr<std::vector<ImageRecord>>;
    QCoro::Task<OperationResult> writeColorLabels(QList<int64_t> ids, std::optional<QString> label,
                                                  StoredRecords before = nullptr);
    QCoro::Task<OperationResult> writePickFlags(QList<int64_t> ids, int flag, StoredRecords before = nullptr);

    // Adds each record to the album and reloads the albums; the failure's status text, no
    // success text.
    QCoro::Task<OperationResult> addImagesToAlbum(QList<int64_t> ids, int64_t albumId);

    // Trash and permanent deletion
    // The record of an id for a permanent deletion: loaded first, else read; none without a row.
    // Throws the read's error.
    QCoro::Task<std::optional<ImageRecord>> recordForPermanentDelete(int64_t id);
    // Deletes the rows of ids and, when moveFiles, the records' files, in the order of
    // permanentDeletion; then the records' vectors leave the index. Throws the deletion's error
    // (nothing deleted).
    QCoro::Task<> deletePermanently(std::vector<int64_t> ids, QList<ImageRecord> records, bool moveFiles);
    // The records' vectors leave the index.
    QCoro::Task<> cleanupAfterPermanentDelete(QList<ImageRecord> records);
    // Sets "Löschfehler: " + the error's description and gives the failure.
    OperationResult deleteFailure(const std::exception &error);
    // Takes the ids out of the page, the selection and the focused record.
    void removeFromLoadedState(const QSet<int64_t> &ids, bool clearSelection);

    std::optional<ImageRecord> imageSearchSource_;
    QUuid imageSearchRequestID_ = QUuid::createUuid();
    AppSection currentSection_ = AppSection::gallery;
    AppSettings settings_;
    const std::shared_ptr<DatabaseService> database_;
    const std::shared_ptr<VectorSearchEngine> vectorEngine_;
    std::shared_ptr<const ExportService> exportService_;
    std::unique_ptr<PersonsOperations> persons_;
    bool isDatabaseOpen_ = false;
    bool isIndexingVectors_ = false;
    bool isVectorEngineReady_ = false;
    QString statusMessage_ = QStringLiteral("Bereit");
    int runningLibraryJobs_ = 0;
    QUndoStack *undoManager_ = nullptr;
    qint64 totalImageCount_ = 0;
    qint64 trashedCount_ = 0;
    qint64 missingEmbeddingsCount_ = 0;
    bool showKeyboardShortcutsSheet_ = false;
    bool isImporting_ = false;
    std::optional<ImportProgress> importProgress_;
    std::optional<ImportPreparationProgress> importPreparationProgress_;
    std::optional<ImportResult> lastImportResult_;
    std::optional<QString> importErrorMessage_;
    bool showPhotosPicker_ = false;
    bool showExportSheet_ = false;
    ImageListModel *images_ = nullptr;
    std::optional<ImageRecord> selectedImage_;
    QSet<int64_t> selectedImageIds_;
    QList<ImageRecord> selectedImagesCache_;
    std::optional<QString> similarSearchBannerTitle_;
    qint64 imageMetadataChangeTick_ = 0;
    bool isLoadingMore_ = false;
    bool hasMoreImages_ = true;
    qint64 filteredTotalCount_ = 0;
    QHash<QString, int64_t> timelineMonthCounts_;
    SearchFilter searchFilter_;
    int64_t imagesQueryGeneration_ = 0;
    QList<CollectionRecord> collections_;
    QList<AlbumRecord> albums_;
    InPlaceMetadataWriter inPlaceMetadataWriter_;

    // Start-up, data directory and the vector index
    struct VectorLoadControl;
    // Marks pending vector loads as overtaken when the state goes.
    struct VectorLoadOwner {
        std::shared_ptr<VectorLoadControl> control;
        VectorLoadOwner();
        ~VectorLoadOwner();
    };
    int64_t libraryGeneration() const;
    // Fills the index from the store unless the library changes meanwhile: the index count, or
    // none for a load that was overtaken. Throws DatabaseError.
    QCoro::Task<std::optional<int>> loadVectorIndexOfLibrary();
    // Reports the index of a load started in library generation `generation` ready (or its
    // error) when it ends, unless the library changed.
    QCoro::Task<> showVectorIndex(QCoro::Task<std::optional<int>> loading, int64_t generation);
    // Drops what was loaded from the previous library: index, page, selection, undo, filter.
    void forgetLoadedLibrary();
    VectorLoadOwner vectorLoads_;
    QString libraryDatabasePath_;
    // Takes the lock of the settings' data directory (releasing the one of another folder, or
    // of a folder that moved away, first) unless it is held already, and holds and watches the
    // folder; false when another window holds it.
    bool holdLibrary();
    void setLibraryUnavailability(const std::optional<LibraryUnavailability> &value);
    std::unique_ptr<LibraryLock> libraryLock_;
    // The identity of the open library's folder, kept after it moved away so that nothing is
    // joined to its old place.
    std::unique_ptr<DataDirectoryHold> dataDirectoryHold_;
    LibraryFolderWatch *libraryWatch_ = nullptr;
    // Set: nothing of the settings' library is opened, watched, imported or written here.
    std::optional<LibraryUnavailability> libraryUnavailability_;

    // Embeddings
    // The settings' data directory + "models".
    QString modelsDirectory() const;
    QCoro::Task<bool> saveVector(int64_t id, std::vector<float> vector);
    QCoro::Task<> indexVector(int64_t id, std::vector<float> vector);

    // Search by image
    // The hits of the index as it is, with their records (read in one batch) in order, without
    // missing and trashed ones. With throwOnError a failed read ends the search and the
    // cancellation flag is tested before the read; otherwise a failed read gives no hits.
    QCoro::Task<QList<SemanticSearchResult>> searchLoadedIndex(std::vector<float> query, float threshold, int limit,
                                                               std::optional<int64_t> excludingImageID,
                                                               CancellationFlag cancelled, bool throwOnError);

    // The records of the hits in hit order with the hits' scores, without missing and trashed
    // ones, read in one statement. Throws the read's DatabaseError.
    static QCoro::Task<QList<SemanticSearchResult>> readHitRecords(std::shared_ptr<DatabaseService> db,
                                                                   std::vector<VectorSearchEngine::Hit> hits);
    TextEncoder textEncoder_;

    // Rotation: items whose rotation runs; a further rotation of one waits for it.
    QSet<int64_t> rotatingImageIds_;
    // Rotations asked for and not ended, per item, the waiting ones included.
    QHash<int64_t, int> rotationsInFlight_;

    // ---- Import queue ----
    struct ExtractedItem {
        std::optional<QString> path;
        QString name;
    };
    static QCoro::Task<> enqueueImport(QPointer<AppState> state, std::function<QCoro::Task<>()> operation);
    static QCoro::Task<> performUserImport(QPointer<AppState> state, QList<QUrl> urls, QString temporaryFolder);
    static QCoro::Task<> performHotFolderImport(QPointer<AppState> state, QList<QUrl> urls, QStringList undecodable);
    static QCoro::Task<> preparePhotosImport(QPointer<AppState> state, ItemProviderList providers);
    static QCoro::Task<ExtractedItem> extractFile(std::shared_ptr<const ItemProvider> provider, QString folder);
    static QCoro::Task<> recountAndReload(QPointer<AppState> state);
    static ImportRunner defaultImportRunner();
    ImportRequest importRequest(const QList<QUrl> &urls) const;

    // The most recently queued import; finished once it has ended.
    std::optional<QFuture<void>> importChain_;
    ImportRunner importRunner_ = defaultImportRunner();
    HotFolderWatcher hotFolderWatcher_;
    FolderWatcherService *folderWatcher_ = nullptr;
};

// The error's description for the status line: the store's or the model's German text, a German
// text for memory that ran out, else the message.
QString localizedDescription(const std::exception &error);

// The error's case and message, as printed in developer diagnostics.
QString debugDescription(const std::exception &error);

// The place names that the automatic geocoding looks for in tags and file names, in order.
const QStringList &builtInPlaceNames();
// The place text the automatic geocoding resolves for an item: its location name, else its
// location (both trimmed), else the first built-in name found in a tag, else in the file name
// and title; none when nothing gives one.
std::optional<QString> automaticPlaceKey(const ImageRecord &record);

}  // namespace orvalis
