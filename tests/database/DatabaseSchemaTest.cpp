/*
 * Checks how the database service creates, migrates, opens and backs up a library file, and how it
 * behaves when errors, threads or a second connection get in the way. The file comes from the
 * fixture or is prepared with raw SQL; the service works on it, and the schema or the rows are
 * then read back, partly through helpers that take only the path. The last tests depend on a fixed
 * order: the other connection takes the write lock, the service edits, and the results are read
 * only after the other side has committed.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <QFile>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace orvalis::test {
namespace {

using Kind = DatabaseError::Kind;

// In LIKE the underscore stands for any one character, so 'fts_%' drops the shadow tables that
// fts5 creates, such as fts_data, but keeps the table fts itself, which has nothing after its
// three letters.
const std::string kObjects = "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                             "AND name NOT LIKE 'fts_%' ORDER BY type, name;";

TEST_F(DatabaseTest, NewFileGetsTheWholeSchemaAtVersionTwo)
{
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.currentURL(), path());
    EXPECT_EQ(value("PRAGMA user_version;"), "2");
    EXPECT_EQ(value("PRAGMA journal_mode;"), "wal");
    const QStringList objects = rows(kObjects);
    // Only presence is checked: a further table or index does not break the test, but a renamed or
    // dropped one does.
    for (const char *name : {"table:images",
                             "table:embeddings",
                             "table:collections",
                             "table:albums",
                             "table:album_images",
                             "table:faces",
                             "table:face_person_rejections",
                             "table:face_embeddings",
                             "table:face_scans",
                             "table:fts",
                             "trigger:images_ai",
                             "trigger:images_au",
                             "trigger:images_ad",
                             "index:idx_embeddings_image_id",
                             "index:idx_embeddings_unique",
                             "index:idx_images_filename",
                             "index:idx_albums_collection_id",
                             "index:idx_albums_parent_id",
                             "index:idx_album_images_album_id",
                             "index:idx_album_images_image_id",
                             "index:idx_faces_image_id",
                             "index:idx_faces_person_name",
                             "index:idx_images_rating",
                             "index:idx_images_favorite",
                             "index:idx_images_trashed",
                             "index:idx_images_color_label",
                             "index:idx_images_pick_flag"})
        EXPECT_TRUE(objects.contains(QString::fromLatin1(name))) << name;

    const QStringList columns = rows("SELECT name FROM pragma_table_info('images');");
    ASSERT_EQ(columns.size(), 27);
    // mid(23) leaves the last four of the 27 columns. Their order is part of the check, not just
    // their names.
    EXPECT_EQ(columns.mid(23), (QStringList{"created_at", "updated_at", "color_label", "pick_flag"}));
    EXPECT_TRUE(rows("SELECT name FROM pragma_table_info('albums');").contains("filter_json"));
    // SQLite keeps the text of a CREATE statement, so this compares line breaks and indentation
    // too. Even a reformatted statement in the schema fails here.
    EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'fts';"),
              "CREATE VIRTUAL TABLE fts USING fts5(\n    filename, tags, caption, ocr_text, normalized_tags,\n"
              "    content='images', content_rowid='id', tokenize='unicode61 remove_diacritics 2'\n)");
}

TEST_F(DatabaseTest, ReopeningChangesNothing)
{
    // The snapshot includes the SQL text and SQLite's own objects, so a table that was dropped and
    // created again in a different form would show up as well. Both calls to open() come while the
    // service already has this file open.
    const QStringList before = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name;");
    db.open(path());
    db.open(path());
    EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master ORDER BY name;"), before);
    EXPECT_EQ(value("PRAGMA user_version;"), "2");
}

TEST(DatabaseOpen, OldDatabaseIsMigratedAndItsTextIndexRebuilt)
{
    TempLibrary library;
    const QString path = library.file("old.db");
    // An early library: no marks or trash columns (one column name in capitals), albums without
    // the smart columns, a text index that lacks the rows, version 1.
    runRaw(path, R"SQL(
        CREATE TABLE images (id INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT UNIQUE NOT NULL,
            width INTEGER, height INTEGER, colored INTEGER DEFAULT 1, tags TEXT, normalized_tags TEXT,
            information TEXT, ocr_text TEXT, caption TEXT, description TEXT, title TEXT, date TEXT,
            location TEXT, photographer TEXT, source TEXT, latitude REAL, longitude REAL, altitude REAL,
            location_name TEXT, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
            updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, IS_FAVORITE INTEGER DEFAULT 0);
        CREATE TABLE collections (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, description TEXT,
            color TEXT DEFAULT '#3B82F6', created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
            updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
        CREATE TABLE albums (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL,
            parent_album_id INTEGER, name TEXT NOT NULL, description TEXT, color TEXT DEFAULT '#10B981',
            created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
        CREATE VIRTUAL TABLE fts USING fts5(filename, tags, caption, ocr_text, normalized_tags,
            content='images', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
        INSERT INTO images (filename, tags, normalized_tags) VALUES ('a/leuchtturm.jpg', 'Meer', 'meer');
        INSERT INTO images (filename, tags, normalized_tags) VALUES ('a/berg.jpg', 'Alpen', 'alpen');
        PRAGMA user_version = 1;
    )SQL");

    DatabaseService db;
    // open() runs the migration by itself; no other call comes between it and the version check.
    db.open(path);
    EXPECT_EQ(queryValue(path, "PRAGMA user_version;"), "2");
    // SQLite ignores case in column names, so adding is_favorite next to IS_FAVORITE would fail as
    // a duplicate. lower() makes the count see either spelling, and 1 means that the existing
    // column was recognised.
    const QStringList columns = queryRows(path, "SELECT lower(name) FROM pragma_table_info('images');");
    EXPECT_EQ(columns.count("is_favorite"), 1);
    // ALTER TABLE appends new columns at the end, so a migrated table orders them differently from
    // a new one, where created_at and updated_at come just before color_label. Code that reads
    // images by position must therefore name its columns.
    EXPECT_EQ(columns.mid(columns.size() - 4), (QStringList{"rating", "trashed_at", "color_label", "pick_flag"}));
    // Rows that existed before the migration take the defaults of the new columns: 0 for rating
    // and pick flag, NULL, shown as ∅, for the other two.
    EXPECT_EQ(queryRows(path, "SELECT rating, trashed_at, color_label, pick_flag FROM images;"),
              (QStringList{"0|∅|∅|0", "0|∅|∅|0"}));
    const QStringList indexes = queryRows(path, "SELECT name FROM sqlite_master WHERE type = 'index';");
    for (const char *name :
         {"idx_images_rating", "idx_images_trashed", "idx_images_color_label", "idx_images_pick_flag"})
        EXPECT_TRUE(indexes.contains(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(queryRows(path, "SELECT name FROM pragma_table_info('albums');").contains("is_smart"));
    EXPECT_TRUE(queryRows(path, "SELECT name FROM sqlite_master WHERE type = 'trigger';").contains("images_au"));
    // The month counts of the gallery read their index, already grouped, not the table.
    const QString plan = queryRows(path, "EXPLAIN QUERY PLAN SELECT substr(coalesce(date, created_at, ''), 1, 7) "
                                         "AS ym, count(*) FROM images WHERE trashed_at IS NULL GROUP BY ym;")
                             .join(QLatin1Char('\n'));
    // The plan names a TEMP B-TREE when SQLite has to group the rows in a structure of its own
    // because they do not arrive in order.
    EXPECT_TRUE(plan.contains("USING INDEX idx_images_trashed_month") && !plan.contains("TEMP B-TREE"))
        << plan.toStdString();

    // The old file has no triggers, and an fts5 table with external content does not fill itself
    // from that content, so a lookup in the text index can find these rows only after a rebuild.
    // The query is just the beginning of the word "leuchtturm", so prefixes must match too.
    SearchFilter filter;
    filter.query = "leucht";
    const auto found = db.fetchImages(filter, 10, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].filename, "a/leuchtturm.jpg");
    EXPECT_EQ(found[0].pickFlag, 0);
}

TEST(DatabaseOpen, NewerVersionIsNotDowngraded)
{
    TempLibrary library;
    const QString path = library.file("newer.db");
    // The file carries a higher version but no tables. Opening it must still create the schema and
    // leave the 3 alone.
    runRaw(path, "PRAGMA user_version = 3;");
    DatabaseService db;
    db.open(path);
    EXPECT_EQ(queryValue(path, "PRAGMA user_version;"), "3");
    EXPECT_TRUE(queryRows(path, "SELECT name FROM sqlite_master;").contains("images"));
}

TEST(DatabaseOpen, FileThatIsNoDatabaseFailsAndStaysUntouched)
{
    TempLibrary library;
    const QString path = library.file("notes.db");
    // 200 lines of 26 bytes make 5200 bytes, far more than the 100-byte header in which SQLite
    // looks for its signature.
    const QByteArray content = QByteArray("Dies ist keine Datenbank.\n").repeated(200);
    {
        // The block closes the file, which flushes the content to disk before the service opens
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    DatabaseService db;
    try {
        // SQLite reads a file only when a statement needs it, so opening the handle succeeds here
        // and the error comes later. open() must still report it as a connection failure and end
        // up closed, without a current path.
        db.open(path);
        FAIL() << "opened";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::connectionFailed);
        EXPECT_EQ(error.errorDescription(), "Verbindungsfehler: file is not a database");
    }
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.currentURL().has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_FALSE(QFile::exists(path + "-wal"));
}

TEST(DatabaseOpen, MissingFolderFailsAndKeepsTheServiceClosed)
{
    TempLibrary library;
    DatabaseService db;
    try {
        // SQLite creates a missing file but not a missing folder.
        db.open(library.file("fehlt/orvalis.db"));
        FAIL() << "opened";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::connectionFailed);
        // message() is the bare SQLite text; errorDescription() puts the German name of the error
        // kind in front of it.
        EXPECT_EQ(error.message(), "unable to open database file");
    }
    EXPECT_FALSE(db.isOpen());
}

TEST(DatabaseOpen, ClosedServiceRefusesWork)
{
    DatabaseService db;
    try {
        db.execute("SELECT 1;");
        FAIL() << "ran";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::connectionFailed);
        EXPECT_EQ(error.errorDescription(), "Verbindungsfehler: Datenbank nicht geöffnet.");
    }
    // Without an open database this returns quietly, whereas initializeSchemaIfNeeded() throws. An
    // exception here would fail the test.
    db.migrateIfNeeded();
    EXPECT_EQ(errorKindOf([&] { db.initializeSchemaIfNeeded(); }), Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.createBackup("/tmp/never.db"); }), Kind::connectionFailed);
    // Closing a service that was never opened is allowed and changes nothing.
    db.close();
    EXPECT_FALSE(db.currentURL().has_value());
}

TEST(DatabaseError, Descriptions)
{
    EXPECT_EQ(DatabaseError::executionFailed("x").errorDescription(), "SQL-Ausführungsfehler: x");
    EXPECT_EQ(DatabaseError::prepareFailed("x").errorDescription(), "SQL-Vorbereitungsfehler: x");
    EXPECT_EQ(DatabaseError::notFound("x").errorDescription(), "Nicht gefunden: x");
    EXPECT_EQ(DatabaseError::backupFailed("x").errorDescription(), "Backup fehlgeschlagen: x");
    // what() gives a C string, so the macro has to compare the text; EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ(DatabaseError::notOpen().what(), "Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(DatabaseTest, ExecuteKeepsEarlierStatementsAndReportsChanges)
{
    insert(makeImage("a.jpg"));
    insert(makeImage("b.jpg"));
    EXPECT_EQ(db.execute("UPDATE images SET rating = 3;"), 2);
    try {
        // The statements do not share a transaction. The first one is already committed when the
        // second fails on the missing table, so a.jpg keeps its 4 while b.jpg still has the 3 from
        // before.
        db.execute("UPDATE images SET rating = 4 WHERE filename = 'a.jpg'; INSERT INTO nirgends VALUES (1);");
        FAIL() << "ran";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.kind(), Kind::executionFailed);
        EXPECT_EQ(error.message(), "no such table: nirgends");
    }
    EXPECT_EQ(rows("SELECT rating FROM images ORDER BY id;"), (QStringList{"4", "3"}));
}

TEST_F(DatabaseTest, TransactionRollsBackOnErrorAndNests)
{
    // The type has no link to DatabaseError or std::exception, so the rollback must work for
    // whatever the body throws, and the same exception must reach the caller.
    struct BodyError {};
    EXPECT_THROW(db.inTransactionForTesting([&] {
        db.insertImage(makeImage("weg.jpg"));
        throw BodyError{};
    }),
                 BodyError);
    EXPECT_EQ(value("SELECT count(*) FROM images;"), "0");

    // SQLite refuses a BEGIN inside a transaction, so a nested call cannot simply start another
    // one. The inner failure may undo only innen.jpg; once it is caught, the outer body goes on,
    // commits its two images and hands its return value through.
    const int64_t id = db.inTransactionForTesting([&] {
        db.insertImage(makeImage("aussen.jpg"));
        try {
            db.inTransactionForTesting([&] {
                db.insertImage(makeImage("innen.jpg"));
                throw BodyError{};
            });
        } catch (const BodyError &) {
        }
        return db.insertImage(makeImage("zweite.jpg"));
    });
    EXPECT_GT(id, 0);
    EXPECT_EQ(rows("SELECT filename FROM images ORDER BY id;"), (QStringList{"aussen.jpg", "zweite.jpg"}));
}

TEST_F(DatabaseTest, BackupWritesACompleteLibrary)
{
    insert(makeImage("a.jpg"));
    const QString copy = library.file("orvalis_backup_20250101_120000.db");
    // In WAL mode a recent insert may still sit in the -wal file, so copying the main file alone
    // could miss a.jpg. The count of 1 below shows that the backup includes it.
    db.createBackup(copy);
    EXPECT_EQ(queryValue(copy, "PRAGMA user_version;"), "2");
    EXPECT_EQ(queryValue(copy, "PRAGMA integrity_check;"), "ok");
    DatabaseService restored;
    restored.open(copy);
    EXPECT_EQ(restored.countImages(SearchFilter{}), 1);

    try {
        db.createBackup(library.file("fehlt/kopie.db"));
        FAIL() << "written";
    } catch (const DatabaseError &error) {
        // A target that cannot be opened counts as a failed backup, not as a failed connection,
        // since the library itself stays open.
        EXPECT_EQ(error.kind(), Kind::backupFailed);
        EXPECT_EQ(error.message(), "unable to open database file");
    }
}

TEST_F(DatabaseTest, CallsFromSeveralThreadsAreSerialised)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                // The delete relies on the id returned by the insert. If another thread's insert
                // could slip in before that id is read, the wrong row would go. With 4 threads
                // keeping 25 images each, exactly 100 must remain.
                db.deleteImages({db.insertImage(makeImage(QString("t%1_%2_weg.jpg").arg(t).arg(i)))});
                db.insertImage(makeImage(QString("t%1_%2.jpg").arg(t).arg(i)));
                db.countImages(SearchFilter{});
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(db.countImages(SearchFilter{}), 100);
}

// Another connection (a second process, a backup tool) that holds the write lock for a while.
class ForeignWriter {
public:
    // Returns only after the thread has tried to take the lock and run its update. Without that
    // wait, the edits of the test could finish before the lock exists and never meet it.
    ForeignWriter(const QString &path, std::chrono::milliseconds hold)
    {
        std::promise<void> locked;
        auto started = locked.get_future();
        // A promise cannot be copied, so it moves into the lambda, which must be mutable because
        // set_value() changes it. Path and hold time are copied, so the thread does not depend on
        // the constructor's arguments.
        thread_ = std::thread([path, hold, locked = std::move(locked)]() mutable {
            sqlite3 *other = nullptr;
            sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
            // IMMEDIATE takes the write lock at once instead of at the first write. This
            // connection sets no busy timeout, so it fails straight away if the service is
            // writing; create the object only while the service is idle.
            const int begun = sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE images SET information = 'fremd';", nullptr,
                                           nullptr, nullptr);
            EXPECT_EQ(begun, SQLITE_OK) << sqlite3_errmsg(other);
            locked.set_value();
            std::this_thread::sleep_for(hold);
            sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close_v2(other);
        });
        started.wait();
    }
    // Blocks until the thread has committed and closed its connection. Code after the enclosing
    // block therefore sees the foreign update and finds the lock released.
    ~ForeignWriter() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(DatabaseTest, EditsWaitForAnotherWriter)
{
    const int64_t id = insert(makeImage("a.jpg"));
    {
        const ForeignWriter writer(path(), std::chrono::milliseconds(1000));
        // The update needs the write lock, so this call can succeed only after the other
        // connection has committed, about a second later.
        db.setImageRating(id, 4);                         // one statement
        db.batchAddTags({QStringLiteral("Hund")}, {id});  // reads the row before writing it
        db.updateImageLocation(id, 52.5, 13.4, QStringLiteral("Berlin"));
        insert(makeImage("b.jpg"));
    }
    // In SQL, || gives NULL as soon as one part is NULL, so all four values must be set. "fremd"
    // comes from the other connection and must survive the edits made after it.
    EXPECT_EQ(value("SELECT rating || '|' || tags || '|' || location_name || '|' || information FROM images "
                    "WHERE filename = 'a.jpg';"),
              "4|Hund|Berlin|fremd");
    EXPECT_EQ(value("SELECT count(*) FROM images;"), "2");
}

TEST_F(DatabaseTest, WriterHoldingLongerThanTheTimeoutStillFailsTheEdit)
{
    const int64_t id = insert(makeImage("a.jpg"));
    // A timeout of 100 ms against a hold of 1500 ms leaves room for both edits below to give up
    // while the lock is still held.
    db.setBusyTimeoutForTesting(100);
    {
        const ForeignWriter writer(path(), std::chrono::milliseconds(1500));
        try {
            db.setImageRating(id, 4);
            FAIL() << "written";
        } catch (const DatabaseError &error) {
            EXPECT_EQ(error.kind(), Kind::executionFailed);
            EXPECT_EQ(error.message(), "database is locked");
        }
        // The batch must fail in the same way as the single statement, although it reads the row
        // before it writes.
        EXPECT_EQ(errorKindOf([&] { db.batchAddTags({QStringLiteral("Hund")}, {id}); }), Kind::executionFailed);
    }
    // Neither edit may leave a trace. ifnull() is needed because the missing tags would otherwise
    // turn the whole string into NULL and hide the rating.
    EXPECT_EQ(value("SELECT rating || '|' || ifnull(tags, '∅') FROM images;"), "0|∅");
}

}  // namespace
}  // namespace orvalis::test
