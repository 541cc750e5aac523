/*
 * Holds the state the rest of the application reads and signals its changes. Setters replace one
 * field and notify: many hand the field and its signal to assign, while others store and emit by
 * themselves, so those signal on each call. The gallery's records live in a list model whose
 * change signal is passed on as this object's own. The selection is spread over a focused record,
 * a set of ids and a cache of records, which are read together to give the selected images.
 */
#include "app/AppState.hpp"

#include "app/SelectionRules.hpp"
#include "app/persons/PersonsOperations.hpp"
#include "database/DatabaseService.hpp"
#include "platform/LibraryFolderWatch.hpp"
#include "platform/LibraryLock.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/export/ExportService.hpp"
#include "services/geo/GeocodingService.hpp"
#include "services/metadata/ExifWriterService.hpp"
#include "support/DataPath.hpp"
#include "support/SerialExecutor.hpp"

namespace orvalis {

// The settings are read from the persisted data directory at once, but the database object is only
// created here, not opened. The undo stack and the image model are children of this object, so Qt
// deletes them with it.
AppState::AppState(QObject *parent)
    : QObject(parent),
      settings_(AppSettings::load(AppSettings::persistedDataDirectory())),
      database_(std::make_shared<DatabaseService>()),
      vectorEngine_(std::make_shared<VectorSearchEngine>()),
      exportService_(std::make_shared<ExportService>()),
      undoManager_(new QUndoStack(this)),
      images_(new ImageListModel(this)),
      inPlaceMetadataWriter_([](const QString &mediaPath, const ImageRecord &record) {
          return ExifWriterService::shared().writeMetadata(mediaPath, record);
      })
{
    // Passes the model's signal on, which is why setImages emits nothing itself.
    connect(images_, &ImageListModel::recordsChanged, this, &AppState::imagesChanged);
}

// Defined here, where PersonsOperations is a complete type, as destroying a unique_ptr to it
// requires.
AppState::~AppState() = default;

GeocodingService &AppState::geocodingService() const { return GeocodingService::shared(); }

void AppState::setExportService(std::shared_ptr<const ExportService> service)
{
    // A null service is ignored, so the one from the constructor or the last valid call stays in
    // use.
    if (service)
        exportService_ = std::move(service);
}
void AppState::setPersons(std::unique_ptr<PersonsOperations> persons) { persons_ = std::move(persons); }

void AppState::setImageSearchSource(const std::optional<ImageRecord> &record)
{
    assign(imageSearchSource_, record, &AppState::imageSearchSourceChanged);
}

void AppState::renewImageSearchRequestID()
{
    // A new id differs from the one before even when the source image is the same, so asking again
    // for the same image still counts as a change.
    imageSearchRequestID_ = QUuid::createUuid();
    emit imageSearchRequestIDChanged();
}

void AppState::setCurrentSection(AppSection section)
{
    assign(currentSection_, section, &AppState::currentSectionChanged);
}

void AppState::setSettings(const AppSettings &settings)
{
    // Replaces the copy in memory and signals without comparing; nothing is written to disk here.
    settings_ = settings;
    emit settingsChanged();
}

void AppState::beginLibraryJob()
{
    // Jobs may overlap, so they are counted and only the first start signals. Two overlapping jobs
    // take the count through 1, 2, 1, 0 and signal twice: at the first start and at the last end.
    if (++runningLibraryJobs_ == 1)
        emit isLibraryJobRunningChanged();
}

void AppState::endLibraryJob()
{
    // The test for a positive count comes first, so an end without a beginning neither takes the
    // count below zero nor signals.
    if (runningLibraryJobs_ > 0 && --runningLibraryJobs_ == 0)
        emit isLibraryJobRunningChanged();
}

void AppState::setIsDatabaseOpen(bool value) { assign(isDatabaseOpen_, value, &AppState::isDatabaseOpenChanged); }
void AppState::setIsIndexingVectors(bool value)
{
    assign(isIndexingVectors_, value, &AppState::isIndexingVectorsChanged);
}
void AppState::setIsVectorEngineReady(bool value)
{
    assign(isVectorEngineReady_, value, &AppState::isVectorEngineReadyChanged);
}
void AppState::setStatusMessage(const QString &message)
{
    // Canonically equivalent texts count as equal.
    if (statusMessage_.normalized(QString::NormalizationForm_C) == message.normalized(QString::NormalizationForm_C))
        return;
    // Reached only for a text that really differs: "é" as one code point and as "e" with a
    // combining accent compare equal, and then the earlier spelling stays.
    statusMessage_ = message;
    emit statusMessageChanged();
}
void AppState::setTotalImageCount(qint64 count) { assign(totalImageCount_, count, &AppState::totalImageCountChanged); }
void AppState::setTrashedCount(qint64 count) { assign(trashedCount_, count, &AppState::trashedCountChanged); }
void AppState::setMissingEmbeddingsCount(qint64 count)
{
    assign(missingEmbeddingsCount_, count, &AppState::missingEmbeddingsCountChanged);
}
void AppState::setShowKeyboardShortcutsSheet(bool value)
{
    assign(showKeyboardShortcutsSheet_, value, &AppState::showKeyboardShortcutsSheetChanged);
}
void AppState::setIsImporting(bool value) { assign(isImporting_, value, &AppState::isImportingChanged); }

void AppState::setImportProgress(const std::optional<ImportProgress> &progress)
{
    importProgress_ = progress;
    emit importProgressChanged();
}

void AppState::setImportPreparationProgress(const std::optional<ImportPreparationProgress> &progress)
{
    importPreparationProgress_ = progress;
    emit importPreparationProgressChanged();
}

void AppState::setLastImportResult(const std::optional<ImportResult> &result)
{
    lastImportResult_ = result;
    emit lastImportResultChanged();
}

void AppState::setImportErrorMessage(const std::optional<QString> &message)
{
    assign(importErrorMessage_, message, &AppState::importErrorMessageChanged);
}

void AppState::setShowPhotosPicker(bool value) { assign(showPhotosPicker_, value, &AppState::showPhotosPickerChanged); }

void AppState::setImages(const QList<ImageRecord> &records) { images_->replaceAll(records); }

void AppState::setSelectedImage(const std::optional<ImageRecord> &record)
{
    assign(selectedImage_, record, &AppState::selectedImageChanged);
    // Clearing the focused record leaves the cache alone, because ids that are still selected may
    // need its records.
    if (!selectedImage_)
        return;
    // The cache is changed in place, so its signal has to be emitted by hand.
    putFocusedRecordIntoCache(selectedImagesCache_, *selectedImage_);
    emit selectedImagesCacheChanged();
}

void AppState::clearSelection()
{
    // The focused record and the id set are stored apart, so both must be emptied; the cache keeps
    // its records.
    setSelectedImage(std::nullopt);
    setSelectedImageIds({});
}

void AppState::setSelectedImageIds(const QSet<int64_t> &ids)
{
    assign(selectedImageIds_, ids, &AppState::selectedImageIdsChanged);
}

void AppState::setSimilarSearchBannerTitle(const std::optional<QString> &title)
{
    assign(similarSearchBannerTitle_, title, &AppState::similarSearchBannerTitleChanged);
}

void AppState::bumpImageMetadataChangeTick()
{
    // Only the change of the number matters: it tells listeners that metadata changed.
    ++imageMetadataChangeTick_;
    emit imageMetadataChangeTickChanged();
}

void AppState::setIsLoadingMore(bool value) { assign(isLoadingMore_, value, &AppState::isLoadingMoreChanged); }
void AppState::setHasMoreImages(bool value) { assign(hasMoreImages_, value, &AppState::hasMoreImagesChanged); }
void AppState::setFilteredTotalCount(qint64 count)
{
    assign(filteredTotalCount_, count, &AppState::filteredTotalCountChanged);
}
void AppState::setTimelineMonthCounts(const QHash<QString, int64_t> &counts)
{
    assign(timelineMonthCounts_, counts, &AppState::timelineMonthCountsChanged);
}
void AppState::setSearchFilter(const SearchFilter &filter)
{
    assign(searchFilter_, filter, &AppState::searchFilterChanged);
}
void AppState::setCollections(const QList<CollectionRecord> &collections)
{
    assign(collections_, collections, &AppState::collectionsChanged);
}
void AppState::setAlbums(const QList<AlbumRecord> &albums) { assign(albums_, albums, &AppState::albumsChanged); }

QList<ImageRecord> AppState::selectedImages() const
{
    return resolveSelectedImages(images(), selectedImageIds_, selectedImagesCache_);
}

QList<AlbumRecord> AppState::manualAlbums() const
{
    QList<AlbumRecord> result;
    for (const AlbumRecord &album : albums_) {
        if (!album.isSmart)
            result.append(album);
    }
    return result;
}

// The qualified name is needed: inside the class the member hides the free function of the same
// name.
bool AppState::isFilterActive() const { return orvalis::isFilterActive(searchFilter_); }

void AppState::updateSelectedImagesCache(const QList<ImageRecord> &records)
{
    // The merged cache is built as a new value first, so assign has both the old and the new one.
    assign(selectedImagesCache_, mergedSelectionCache(selectedImagesCache_, records),
           &AppState::selectedImagesCacheChanged);
}

QString debugDescription(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const DatabaseError *>(&error)) {
        // The enum's value is the index, so these names must keep the order of DatabaseError's
        // kinds, and a new kind needs its entry here. A kind of value 3 with the message x gives
        // notFound("x").
        static const char *const names[] = {"connectionFailed", "executionFailed", "prepareFailed", "notFound",
                                            "backupFailed"};
        return QString::fromLatin1(names[static_cast<int>(db->kind())]) + QStringLiteral("(\"") + db->message() +
               QStringLiteral("\")");
    }
    return QString::fromUtf8(error.what());
}

}  // namespace orvalis
