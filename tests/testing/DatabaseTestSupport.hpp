#pragma once

#include "database/DatabaseService.hpp"
#include "testing/TempLibrary.hpp"

#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace orvalis::test {

// Returns start() while another thread holds the library busy, so that the reads it starts
// cannot finish before it returns, and are awaited rather than done at once.
template <typename Start> auto whileLibraryBusy(DatabaseService &db, Start start)
{
    QSemaphore held, release;
    std::thread holder([&] {
        db.inTransactionForTesting([&] {
            held.release();
            release.acquire();
            return 0;
        });
    });
    held.acquire();
    auto started = start();
    release.release();
    holder.join();
    return started;
}

// Reads rows through a connection of its own: each row's columns joined by "|", NULL as "∅".
inline QStringList queryRows(const QString &path, const std::string &sql)
{
    QStringList rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_close_v2(db);
        return rows;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
                columns << (text ? QString::fromUtf8(text) : QStringLiteral("∅"));
            }
            rows << columns.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return rows;
}

inline QString queryValue(const QString &path, const std::string &sql)
{
    const QStringList rows = queryRows(path, sql);
    return rows.isEmpty() ? QString() : rows.first();
}

// Runs statements on a file through a connection of its own (to build old databases).
inline void runRaw(const QString &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char *message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close_v2(db);
}

inline ImageRecord makeImage(const QString &filename)
{
    ImageRecord record;
    record.filename = filename;
    return record;
}

template <typename Fn> DatabaseError::Kind errorKindOf(Fn &&fn)
{
    try {
        fn();
    } catch (const DatabaseError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DatabaseError thrown";
    return DatabaseError::Kind::notFound;
}

// An open library in a temporary folder.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { db.open(path()); }
    QString path() const { return library.file(QStringLiteral("orvalis.db")); }

    int64_t insert(ImageRecord record) { return db.insertImage(record); }
    QStringList rows(const std::string &sql) const { return queryRows(path(), sql); }
    QString value(const std::string &sql) const { return queryValue(path(), sql); }

    TempLibrary library;
    DatabaseService db;
};

}  // namespace orvalis::test
