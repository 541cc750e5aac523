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
#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace orvalis {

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

// Items per month of a filtered set: key "yyyy-MM" or "unknown".
struct MonthCount {
    QString key;
    int64_t count = 0;
    friend bool operator==(const MonthCount &, const MonthCount &) = default;
};

class DatabaseService {
public:
    DatabaseService() = default;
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
    bool imageExists(const QString &filename);
    int64_t insertImage(const ImageRecord &image);
    void updateImage(const ImageRecord &image);
    // Removes the item's album links, its vectors and its row, all or nothing.
    void deleteImage(int64_t id);
    // All or none; throws connectionFailed when closed, even for an empty list.
    void deleteImages(const std::vector<int64_t> &ids);

    // Marks and trash

    // Tags, descriptions and value lists

    // Collections and albums

    // Places and coordinates

    // Faces and persons

    // Embeddings

    // Test seams
    static FilterClauses buildFilterClausesForTesting(const SearchFilter &filter) { return buildFilterClauses(filter); }
    template <typename Body> auto inTransactionForTesting(Body &&body)
    {
        Lock lock(*this);
        return inTransaction(std::forward<Body>(body));
    }
    // Makes every statement step fail with SQLITE_INTERRUPT once it has run about
    // `instructions` virtual-machine steps; 0 switches it off.
    void interruptStepsForTesting(int instructions);

private:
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
    void closeLocked();

    // Runs body inside a savepoint named "ov_sp_" + a random unsigned 32-bit number.
    template <typename Body> auto inTransaction(Body &&body) -> std::invoke_result_t<Body &>
    {
        assertLocked();
        return sqlite::withSavepoint(connection(), randomSavepointName(), body);
    }
    static std::string randomSavepointName();

    static FilterClauses buildFilterClauses(const SearchFilter &filter);
    static void bindFilterParameters(sqlite::Statement &statement, const std::vector<FilterParameter> &params);
    static ImageRecord parseImageRecord(const sqlite::Statement &statement);
    // The 27 columns that parseImageRecord reads, in its order.
    static const char *const imageColumnList;

    mutable std::recursive_mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};
    mutable int lockDepth_ = 0;
    sqlite3 *dbPointer_ = nullptr;
    std::optional<QString> currentURL_;
};

}  // namespace orvalis
