#pragma once

// The library database: the one SQLite connection, its schema and every operation of the
// library store.
//
// Thread safety: every public member may be called from any thread. Each call runs whole under
// the service's lock, so calls are serialised and no statement of another caller runs in
// between. Calls block; callers on the main thread wrap them with runOnWorker. A call may call
// other public members of the same service (the lock is re-entrant).
//
// Errors: throwing members throw DatabaseError; the members documented as "never throws" give
// an empty result (or 0) instead and print the reason to standard output.

#include "database/DatabaseError.hpp"
#include "database/SqliteStatement.hpp"
#include "models/AlbumRecord.hpp"
#include "models/CollectionRecord.hpp"
#include "models/EmbeddingRecord.hpp"
#include "models/FaceRecord.hpp"
#include "models/ImageRecord.hpp"
#include "models/MonthCount.hpp"
#include "models/SearchFilter.hpp"
#include "models/TagCount.hpp"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace orvalis {

class ImageTextCache;

// One bound value of the gallery filter's WHERE text.
struct FilterParameter {
    enum class Type { text, int32, int64 };
    Type type = Type::text;
    QString text;
    int64_t number = 0;

    static FilterParameter ofText(QString value) { return {Type::text, std::move(value), 0}; }
    static FilterParameter ofInt(int value) { return {Type::int32, {}, value}; }
    static FilterParameter ofInt64(int64_t value) { return {Type::int64, {}, value}; }
    friend bool operator==(const FilterParameter &, const FilterParameter &) = default;
};

struct FilterClauses {
    QString whereClause;
    std::vector<FilterParameter> params;
};

class DatabaseService {
public:
    // A statement that finds the file locked by another connection (a second process, a backup
    // tool) retries for this long before it fails with "database is locked".
    static constexpr int busyTimeoutMs = 5000;

    DatabaseService();
    ~DatabaseService();
    DatabaseService(const DatabaseService &) = delete;
    DatabaseService &operator=(const DatabaseService &) = delete;

    // Connection, schema and migration

    // Opens (or creates) the file and brings the schema up to date. A file that is no SQLite
    // database throws connectionFailed and is left as it is.
    void open(const QString &path);
    void close();
    bool isOpen() const;
    // The file opened last with success; none before the first open and after close().
    std::optional<QString> currentURL() const;
    // Runs the text unchanged (one or more statements; no rows read); returns the rows changed
    // by the last statement. Only for statements whose text carries no user input.
    int64_t execute(const std::string &sql);
    void initializeSchemaIfNeeded();
    // Quietly does nothing when closed.
    void migrateIfNeeded();
    // Writes a complete copy of the open database to the file (replacing its content).
    void createBackup(const QString &destinationPath);

    // Image queries

    std::vector<ImageRecord> fetchImages(const SearchFilter &filter, int limit, int offset);
    // Never throws: 0 on any failure.
    int countImages(const SearchFilter &filter);
    // Never throws: empty on any failure. Keys in no particular order.
    std::vector<MonthCount> fetchMonthCounts(const SearchFilter &filter);
    std::optional<ImageRecord> fetchImage(int64_t id);
    // The records of the ids in the order given (an id given twice comes twice); ids without a
    // row are left out. One statement, with the ids in its text.
    std::vector<ImageRecord> fetchImagesByIds(const std::vector<int64_t> &ids);
    bool imageExists(const QString &filename);
    int64_t insertImage(const ImageRecord &image);
    void updateImage(const ImageRecord &image);
    // Reads the row, hands it to `edit` and writes the record edit returns (none leaves the row
    // as it is), in one transaction, so no other write comes between the read and the write.
    // Returns the row as stored afterwards; none when there is no row.
    std::optional<ImageRecord> editImage(int64_t id,
                                         const std::function<std::optional<ImageRecord>(const ImageRecord &)> &edit);
    // Writes only width, height and the given update time (a date text) of the row.
    void updateImageDimensions(int64_t id, int width, int height, const QString &updatedAt);
    // Removes the item's album links, its vectors and its row, all or nothing.
    void deleteImage(int64_t id);
    // All or none; throws connectionFailed when closed, even for an empty list.
    void deleteImages(const std::vector<int64_t> &ids);

    // Marks and trash
    // Ids go into the statement text as decimal numbers; empty lists return at once.

    void trashImage(int64_t id);
    void trashImages(const std::vector<int64_t> &ids);
    void restoreImage(int64_t id);
    void restoreImages(const std::vector<int64_t> &ids);
    void setImageFavorite(int64_t id, bool isFavorite);
    void batchSetFavorite(const std::vector<int64_t> &ids, bool isFavorite);
    // Rating clamped to 0…5.
    void setImageRating(int64_t id, int rating);
    void batchSetRating(const std::vector<int64_t> &ids, int rating);
    // Stores the sign: -1, 0 or 1.
    void setImagePickFlag(int64_t id, int pickFlag);
    void batchSetPickFlag(const std::vector<int64_t> &ids, int pickFlag);
    // Throws only when closed; a failing statement changes nothing and is not reported.
    void setImageColorLabel(int64_t id, const std::optional<QString> &colorLabel);
    // Never throws.
    void batchSetColorLabel(const std::vector<int64_t> &ids, const std::optional<QString> &colorLabel);
    // Never throws: 0 on any failure.
    int countTrashedImages();

    // Tags, descriptions and value lists
    // Tag entries are compared ignoring letter case (Unicode-aware); tags and normalized_tags are
    // always written together. Each writing call is one savepoint.

    // Never throws. Counts by exact text, highest count first.
    std::vector<TagCount> fetchAllTags();
    void batchAddTags(const QStringList &tags, const std::vector<int64_t> &ids);
    void batchRemoveTag(const QString &tag, const std::vector<int64_t> &ids);
    // Also merges: a rename onto a tag an item already has leaves it once. A new name that
    // differs only in letter case rewrites the entries to its exact text. All or nothing; the
    // number of items changed.
    int renameTag(const QString &oldTag, const QString &newTag);
    // All or nothing.
    void deleteTag(const QString &tag);
    void batchUpdateDescription(const QString &description, bool append, const std::vector<int64_t> &ids);
    // Never throw.
    QStringList fetchAllPhotographers();
    QStringList fetchAllLocations();

    // Collections and albums

    // Never throws.
    std::vector<CollectionRecord> fetchCollections();
    // Never throws. All albums without a collection id.
    std::vector<AlbumRecord> fetchAlbums(std::optional<int64_t> collectionId = std::nullopt);
    int64_t createCollection(const QString &name, const std::optional<QString> &description, const QString &color);
    void updateCollection(int64_t id, const QString &name, const std::optional<QString> &description,
                          const QString &color);
    void deleteCollection(int64_t id);
    int64_t createAlbum(int64_t collectionId, std::optional<int64_t> parentAlbumId, const QString &name,
                        const std::optional<QString> &description, const QString &color, bool isSmart,
                        const std::optional<QString> &filterJSON);
    // Without a collection id the album stays in its collection; the parent is never changed.
    void updateAlbum(int64_t id, std::optional<int64_t> collectionId, const QString &name,
                     const std::optional<QString> &description, const QString &color, bool isSmart,
                     const std::optional<QString> &filterJSON);
    void deleteAlbum(int64_t id);
    void addImageToAlbum(int64_t albumId, int64_t imageId);
    void removeImageFromAlbum(int64_t albumId, int64_t imageId);
    // Never throws.
    QSet<int64_t> fetchAlbumImageIds(int64_t albumId);
    // Never throws. The records carry no smart flag and no filter.
    std::vector<AlbumRecord> fetchAlbumsForImage(int64_t imageId);

    // Places and coordinates

    // Never throw. Order as SQLite returns it.
    std::vector<ImageRecord> fetchGeolocatedImages();
    std::vector<ImageRecord> fetchImagesWithoutCoordinates();
    // Silent when closed or empty; one savepoint ("ov_coords"); no place name keeps the stored one.
    void batchUpdateCoordinates(const std::vector<int64_t> &ids, double latitude, double longitude,
                                const std::optional<QString> &locationName);
    // Throws when closed; no place name clears the stored one.
    void batchUpdateImageLocation(const std::vector<int64_t> &ids, double latitude, double longitude,
                                  const std::optional<QString> &locationName);
    void updateImageLocation(int64_t id, double latitude, double longitude, const std::optional<QString> &locationName);

    // Faces and persons

    // Stores the detector's faces of one item, leaving out those that repeat a face stored
    // before the call (overlap above 0.3 of the union, or centres closer than 0.15). All or
    // nothing: throws connectionFailed, prepareFailed or executionFailed.
    void saveFaces(int64_t imageId, const std::vector<FaceRecord> &faces);
    // The readers below never throw: empty (or 0) when closed or on any failure.
    std::vector<FaceRecord> fetchFaces(int64_t imageId);
    std::unordered_set<int64_t> fetchImageIdsWithFaces();
    std::unordered_set<int64_t> fetchFaceScannedImageIds();
    // Items marked twice keep their first mark. Throws connectionFailed or executionFailed.
    void markFacesScanned(const std::vector<int64_t> &imageIds);
    // One batch of the face scan in one transaction: each item's faces as saveFaces stores
    // them, then the scan marks of the items whose faces were stored. An item whose faces
    // cannot be stored is left out (neither faces nor mark); when the marks cannot be written,
    // nothing of the batch stays. Returns the ids stored and marked. Throws connectionFailed
    // or executionFailed (nothing written).
    std::vector<int64_t> saveFaceScanBatch(const std::vector<ScannedImageFaces> &batch);
    // Persons (exact, case-sensitive name) by face count, highest first, each with one of its
    // faces and that face's item; persons whose sample item cannot be read are left out.
    std::vector<PersonSummary> fetchNamedPersons();
    // Unnamed faces by quality, highest first, with their items; faces whose item cannot be
    // read are skipped.
    std::vector<FaceOnImage> fetchUnnamedFaces(int limit);
    // The trimmed name, or no name when it is blank; all faces or none. Nothing when closed;
    // throws executionFailed when the write fails.
    void setPersonName(int64_t faceId, const QString &name);
    void setPersonName(const std::vector<int64_t> &faceIds, const QString &name);
    // Faces named exactly `from` get the trimmed `to` (blank gives the empty text), and the
    // rejections of `from` become rejections of that name, in one transaction. Nothing when
    // closed; throws executionFailed when the write fails.
    void renamePerson(const QString &from, const QString &to);
    // One face with its name and creation time; none when there is no such row.
    std::optional<FaceRecord> fetchFace(int64_t faceId);
    std::vector<int64_t> fetchImageIdsForPerson(const QString &name);
    // Turns the item's face boxes clockwise by quarter turns and drops their vectors; all or
    // nothing. Throws connectionFailed or executionFailed.
    void rotateFaces(int64_t imageId, int byQuarters);
    // Unnames the faces of that exact name on the items and records the rejections; returns
    // how many faces were unnamed. 0 when closed; throws prepareFailed or executionFailed.
    int removePerson(const QString &name, const std::vector<int64_t> &imageIds);
    // Face id → the lower-cased names that face is not.
    std::unordered_map<int64_t, QSet<QString>> fetchPersonRejections();
    std::vector<FaceRecord> fetchFacesWithoutEmbedding(int revision, int limit);
    int64_t countFacesWithoutEmbedding(int revision);
    // Silent when closed; otherwise all or nothing, throwing prepareFailed or executionFailed.
    void saveFaceEmbeddings(const std::vector<FaceVector> &vectors, int revision);
    std::vector<FaceWithVector> fetchFaceEmbeddings(int revision);
    int countTotalFaces();

    // Embeddings

    // Stores the vector for its (image id, kind), replacing an existing one. Throws
    // connectionFailed, prepareFailed or executionFailed (no such item, for example).
    void saveEmbedding(const EmbeddingRecord &record);
    // Every stored vector of that kind; blobs that are no vector are skipped. Throws
    // connectionFailed, prepareFailed, or executionFailed when reading fails part-way.
    std::vector<EmbeddingRecord> fetchAllEmbeddings(const QString &kind);
    // Throws connectionFailed, prepareFailed or executionFailed; nullopt when there is no row
    // or its blob is no vector.
    std::optional<EmbeddingRecord> fetchEmbedding(int64_t imageId, const QString &kind);
    // Items not in the trash without a vector of that kind, ascending. Never throws.
    std::vector<int64_t> fetchImageIdsWithoutEmbeddings(const QString &kind);
    // The same ids; throws connectionFailed, prepareFailed or executionFailed instead.
    std::vector<int64_t> readImageIdsWithoutEmbeddings(const QString &kind);
    // Never throws: 0 on any failure.
    int countImagesWithoutEmbeddings(const QString &kind);
    // countEmbeddingRows and forEachEmbeddingBlob read on a read-only connection of the service's
    // own, so that other statements need not wait for a read as long as the vector index's:
    // they see what was committed when they start, not a write still open on the main
    // connection.
    //
    // How many rows there are of every kind, vectors or not: a bound for one kind's rows,
    // taken from the b-tree's own count without reading a kind or a blob. Throws
    // connectionFailed, prepareFailed or executionFailed.
    int64_t countEmbeddingRows();
    // Hands every row of the kind whose blob is a vector to `visit`, in fetchAllEmbeddings'
    // order, without copying the blob (the bytes are valid only during the call). Throws as
    // fetchAllEmbeddings does.
    void forEachEmbeddingBlob(const QString &kind,
                              const std::function<void(int64_t imageId, std::span<const std::byte> blob)> &visit);

    // Test seams
    static FilterClauses buildFilterClausesForTesting(const SearchFilter &filter) { return buildFilterClauses(filter); }
    template <typename Body> auto inTransactionForTesting(Body &&body)
    {
        Lock lock(*this);
        return inTransaction(std::forward<Body>(body));
    }
    // The query plans of the filter's page (of a first page of 200 rows: each statement that
    // fetchImages may run, in turn), count and month count statements, in that order; each a
    // list of the plan's detail lines.
    std::vector<QStringList> queryPlansForTesting(const SearchFilter &filter);
    // How long a statement waits for another connection's lock on the open connection.
    void setBusyTimeoutForTesting(int milliseconds);
    // Makes every statement step fail with SQLITE_INTERRUPT once it has run about
    // `instructions` virtual-machine steps; 0 switches it off.
    void interruptStepsForTesting(int instructions);

private:
    // fetchFaces that throws executionFailed when reading fails.
    std::vector<FaceRecord> readFaces(int64_t imageId);
    // saveFaces' insert of the faces that repeat no stored one, under the lock and inside the
    // caller's savepoint.
    void insertNewFaces(int64_t imageId, const std::vector<FaceRecord> &faces);

    // Holds the service's lock and records the owning thread for assertLocked().
    class Lock {
    public:
        explicit Lock(const DatabaseService &service);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        const DatabaseService &service_;
    };

    // Debug check that the calling thread holds the lock.
    void assertLocked() const;
    // The open connection; throws connectionFailed ("Datenbank nicht geöffnet.") when closed.
    sqlite3 *connection() const;
    // Prepares sql on the open connection; throws prepareFailed with SQLite's message.
    sqlite::Statement prepare(const std::string &sql) const;
    // The same on `db`.
    static sqlite::Statement prepareOn(sqlite3 *db, const std::string &sql);
    // Whether a text query's matches look common enough that the newest rows hold its first
    // page (see pageStatements).
    bool textMatchesLookCommon(const FilterClauses &clauses);
    void closeLocked();

    // Runs body inside a savepoint named "ov_sp_" + a random unsigned 32-bit number.
    template <typename Body> auto inTransaction(Body &&body) -> std::invoke_result_t<Body &>
    {
        assertLocked();
        return sqlite::withSavepoint(connection(), randomSavepointName(), body);
    }
    static std::string randomSavepointName();

    static FilterClauses buildFilterClauses(const SearchFilter &filter);
    // Binds the parameters from position `first` on.
    static void bindFilterParameters(sqlite::Statement &statement, const std::vector<FilterParameter> &params,
                                     int first = 1);
    static ImageRecord parseImageRecord(const sqlite::Statement &statement);
    // Records of "SELECT <image columns> FROM images" + condition; empty on any failure.
    std::vector<ImageRecord> fetchImagesWhere(const char *operation, const std::string &condition);
    // One write statement through execute(); nothing for an empty list.
    void executeForIds(const std::vector<int64_t> &ids, const std::string &head);
    // Writes tags and their lower-case copy (updated_at too when strict). Not strict: a failure
    // is printed and skipped; strict: it is thrown.
    void writeTagsOf(int64_t id, const std::optional<QString> &tags, bool strict);
    // One text column of every row; empty on any failure.
    QStringList fetchTextColumn(const char *operation, const char *sql);
    // The 27 columns that parseImageRecord reads, in its order.
    static const char *const imageColumnList;
    // The month an item is counted under: "yyyy-MM" of its date, else of its import.
    static const char *const monthOfImage;
    // The text whose first 7 characters monthOfImage is.
    static const char *const monthSourceOfImage;

    mutable std::recursive_mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};
    mutable int lockDepth_ = 0;

    sqlite3 *dbPointer_ = nullptr;
    std::optional<QString> currentURL_;
    // The read-only connection to the same file, opened and closed with the main one (under both
    // locks); null where it could not be opened, and the main connection reads instead.
    mutable std::mutex readerMutex_;
    sqlite3 *readerPointer_ = nullptr;
    // Runs read(connection) on the reader under its lock, else on the main connection under
    // the service's lock.
    template <typename Read> auto onReader(Read &&read) -> std::invoke_result_t<Read &, sqlite3 *>
    {
        {
            const std::lock_guard readerLock(readerMutex_);
            if (readerPointer_)
                return read(readerPointer_);
        }
        Lock lock(*this);
        return read(connection());
    }
    void openReaderLocked(const QString &path);
    // The texts text queries search, for the connection's function orvalis_text_match.
    std::unique_ptr<ImageTextCache> textCache_;
};

}  // namespace orvalis
